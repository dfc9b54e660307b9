// The page host tests' start: offscreen, the engine without a sandbox or GPU, its graphics as in the program.
#include <gtest/gtest.h>

#include <QApplication>

#include "ui/controls/web/web_host.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
  // As in the program: the engine's shared GL context is made for the first view.
  DeferEngineGraphics();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
