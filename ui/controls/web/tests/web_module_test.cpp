// Tests of the browser engine's module: the program and the page host link none of the engine, the host loads
// it for the first page that needs it, and a module that cannot be used fails such pages and nothing else.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <string>
#include <vector>

#include "common/debug.h"
#include "ui/controls/tests/trace_lines.h"
#include "ui/controls/web/web_host.h"

namespace {

const QRegularExpression kEngineLibrary(QStringLiteral("WebEngine|Quick|Qml|WebChannel"));

QUrl WritePage(const QTemporaryDir& dir, const QString& name, const QByteArray& body) {
  QFile f(dir.filePath(name));
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(body);
  return QUrl::fromLocalFile(f.fileName());
}

// The engine's libraries mapped into this process, one a line.
std::string EngineLibrariesMapped() {
  QFile maps(QStringLiteral("/proc/self/maps"));
  if (!maps.open(QIODevice::ReadOnly)) return "/proc/self/maps unreadable";
  QStringList found;
  for (const QByteArray& line : maps.readAll().split('\n')) {
    const QString path = QString::fromUtf8(line.mid(line.indexOf('/')));
    if (line.contains('/') && kEngineLibrary.match(path).hasMatch() && !found.contains(path)) found << path;
  }
  return found.join('\n').toStdString();
}

QString Ldd(const QString& file) {
  QProcess ldd;
  ldd.start(QStringLiteral("ldd"), {file});
  if (!ldd.waitForFinished(60000)) {
    ldd.kill();
    ldd.waitForFinished();
    return QStringLiteral("ldd did not finish");
  }
  return QString::fromUtf8(ldd.readAllStandardOutput() + ldd.readAllStandardError());
}

// The lines about the engine's module.
std::vector<std::string> ModuleLines() { return TraceLines::With("engine module"); }
// The program and everything it links hold no part of the engine; the module holds it all.
TEST(WebEngineModule, TheProgramLinksNoPartOfTheEngine) {
  const QString program = QStringLiteral(TESSALY_BINARY_DIR "/tessaly");
  ASSERT_TRUE(QFile::exists(program)) << "the program is built with the tests";
  const QString linked = Ldd(program);
  ASSERT_TRUE(linked.contains(QStringLiteral("libQt6Widgets"))) << linked.toStdString();
  for (const QString& line : linked.split('\n'))
    EXPECT_FALSE(kEngineLibrary.match(line).hasMatch()) << line.toStdString();
  const QString module = Ldd(QStringLiteral(TESSALY_WEB_ENGINE_MODULE));
  EXPECT_TRUE(module.contains(QStringLiteral("libQt6WebEngineCore"))) << module.toStdString();
  EXPECT_TRUE(QFile::exists(QStringLiteral(TESSALY_BINARY_DIR "/libtessaly_web_engine.so"))) << "beside the program";
}

// Plain local pages leave the engine unmapped; the first page that needs it loads the module.
TEST(WebEngineModule, TheEngineIsMappedOnlyForAPageThatNeedsIt) {
  QTemporaryDir dir;
  EXPECT_EQ("", EngineLibrariesMapped()) << "the page host links none of the engine";
  QWidget top;
  auto* host = new CWebBrowserHost(&top);
  host->SetPlainLocalPages(true);
  host->resize(300, 60);
  QSignalSpy loads(host, &CWebBrowserHost::downloadComplete);
  host->Navigate(WritePage(dir, "plain.htm", "<html><body>Calls</body></html>"));
  top.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
  ASSERT_TRUE(QTest::qWaitFor([&] { return loads.count() == 1; }, 30000));
  EXPECT_TRUE(loads.last().at(0).toBool());
  EXPECT_EQ("", EngineLibrariesMapped());
  EXPECT_EQ(QString(), host->Title());

  host->Navigate(WritePage(dir, "script.htm", "<html><head><script>document.title = 'Scripted';</script></head></html>"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return host->View() && host->Title() == "Scripted"; }, 30000)) << host->Title().toStdString();
  EXPECT_NE(std::string::npos, EngineLibrariesMapped().find("libQt6WebEngineCore"));
  EXPECT_FALSE(host->View()->inherits("QTextBrowser"));
}

// A module that cannot be used: one log line naming the file and the loader's reason, every page that needs
// the engine a failed load, and plain pages still drawn.
TEST(WebEngineModule, AModuleThatCannotBeUsedFailsOnlyThePagesThatNeedIt) {
  QTemporaryDir dir;
  QFile junk(dir.filePath("junk.so"));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("not a library");
  junk.close();
  Dl_info core{};
  ASSERT_NE(0, dladdr(reinterpret_cast<void*>(&qVersion), &core));
  const struct Case {
    QString path;
    const char* reason;
  } cases[] = {
      {dir.filePath("missing.so"), "No such file or directory"},
      {junk.fileName(), "file too short"},
      {QString::fromLocal8Bit(core.dli_fname), "undefined symbol: TessalyWebEngineModule"},  // a library without the entry
  };
  const QUrl plain = WritePage(dir, "plain.htm", "<html><body>Calls</body></html>");
  const QUrl script = WritePage(dir, "script.htm", "<html><head><script>document.title = 'x';</script></head></html>");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    TraceLines trace;
    SetWebEngineModulePath(c.path);
    QWidget top;
    auto* host = new CWebBrowserHost(&top);
    host->SetPlainLocalPages(true);
    QSignalSpy loads(host, &CWebBrowserHost::downloadComplete);
    host->Navigate(script);
    top.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return loads.count() == 1; }, 30000));
    EXPECT_FALSE(loads.last().at(0).toBool());
    EXPECT_EQ(script, host->LoadedUrl());
    EXPECT_EQ(nullptr, host->View());
    ASSERT_EQ(1u, ModuleLines().size());
    const std::string line = ModuleLines().front();
    EXPECT_NE(std::string::npos, line.find(c.path.toStdString())) << line;
    EXPECT_NE(std::string::npos, line.find(c.reason)) << line;

    // A plain page is drawn; the next engine page fails again, without another line.
    host->Navigate(plain);
    ASSERT_TRUE(QTest::qWaitFor([&] { return loads.count() == 2; }, 30000));
    EXPECT_TRUE(loads.last().at(0).toBool());
    EXPECT_TRUE(host->PlainView()->isVisible());
    host->Navigate(QUrl("http://127.0.0.1:9/status.htm"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return loads.count() == 3; }, 30000));
    EXPECT_FALSE(loads.last().at(0).toBool());
    EXPECT_EQ(QUrl("http://127.0.0.1:9/status.htm"), host->LoadedUrl());
    EXPECT_EQ(1u, ModuleLines().size());

    // The page dialog: about:blank drawn without the engine, then its page, which needs it, failed.
    const QUrl remote("http://127.0.0.1:9/page.htm");
    CWebPageDlg dlg(QStringLiteral("page"), remote);
    QSignalSpy dlgLoads(dlg.Browser(), &CWebBrowserHost::downloadComplete);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlgLoads.count() == 2; }, 30000));
    EXPECT_TRUE(dlgLoads.at(0).at(0).toBool());
    EXPECT_FALSE(dlgLoads.at(1).at(0).toBool());
    EXPECT_EQ(remote, dlg.Browser()->LoadedUrl());
    EXPECT_EQ("", EngineLibrariesMapped());
  }
  SetWebEngineModulePath(QString());
}

}  // namespace
