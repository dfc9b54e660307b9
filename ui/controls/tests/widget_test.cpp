// Widget tests of the skinned controls, offscreen: states drawn from a test skin, owner messages, keys.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QDialog>
#include <QDrag>
#include <QDropEvent>
#include <QMouseEvent>
#include <QDir>
#include <QFile>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleOptionMenuItem>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <csignal>
#include <thread>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/codepage.h"
#include "platform/msgqueue.h"
#include "test_skin.h"
#include "trace_lines.h"
#include "ui/controls/control_messages.h"
#include "ui/controls/flat_combo.h"
#include "ui/controls/links.h"
#include "ui/controls/rich_edit.h"
#include "ui/controls/shaped_button.h"
#include "ui/controls/skin.h"
#include "ui/controls/skin_button.h"
#include "ui/controls/skin_toolbar.h"
#include "ui/controls/statics.h"
#include "ui/controls/styled_button.h"
#include "ui/controls/toolbar_ex.h"
#include "ui/controls/trel_menu.h"

namespace {

const QColor kRed(200, 30, 30), kGreen(30, 160, 60), kBlue(30, 60, 200), kGrey(128, 128, 128);
const QColor kParentBg(10, 220, 230);

void PaintParent(QWidget* w) {
  w->setAutoFillBackground(true);
  QPalette p = w->palette();
  p.setColor(QPalette::Window, kParentBg);
  w->setPalette(p);
}

// ---------------------------------------------------------------------------

TEST(StyledButtonTest, ColourSlotsFollowTheState) {
  MessageOwner owner;
  CStyledButton b(&owner);
  b.resize(80, 24);
  b.SetColor(0, RGB(255, 0, 0));
  b.SetColor(2, RGB(0, 255, 0));
  b.SetColor(4, RGB(0, 0, 255));
  struct Case { bool hover, pressed, focus; QColor want; };
  const Case cases[] = {{false, false, false, QColor(0, 255, 0)},
                        {true, false, false, QColor(255, 0, 0)},
                        {false, true, true, QColor(255, 0, 0)},  // pressed wins over focused
                        {false, false, true, QColor(0, 0, 255)}};
  for (const Case& c : cases) {
    b.SetForcedState(c.hover, c.pressed, c.focus);
    EXPECT_EQ(PixelOf(&b, 40, 12), c.want) << c.hover << c.pressed << c.focus;
  }
}

TEST(StyledButtonTest, SettersAnswerTheirCodes) {
  CStyledButton b;
  b.SetColor(0, RGB(240, 240, 230));
  EXPECT_EQ(b.OffsetColor(0, 30), 0);
  COLORREF c = 0;
  EXPECT_EQ(b.GetColor(0, &c), 0);
  EXPECT_EQ(c, RGB(255, 255, 245));
  EXPECT_EQ(b.OffsetColor(0, -300), 5);
  EXPECT_EQ(b.SetColor(6, 0), 3);
  EXPECT_EQ(b.GetColor(6, &c), 3);
  EXPECT_EQ(b.SetImageAlign(4), 4);
  EXPECT_EQ(b.SetPressShift(2), 6);
  EXPECT_EQ(b.SetBitmapPair(QImage(), 0, QImage(), 0), 1);
}

TEST(StyledButtonTest, DefaultTemplateDrawsTheBlackFrame) {
  QWidget parent;
  CStyledButton b(&parent, CStyledButton::kDefPushButton);
  b.resize(60, 20);
  EXPECT_TRUE(b.IsDefaultButton());
  b.SetFlatLook(false);
  b.SetForcedState(false, false, false);
  EXPECT_EQ(PixelOf(&b, 30, 0), QColor(0, 0, 0));
  CStyledButton plain(&parent);
  plain.resize(60, 20);
  plain.SetFlatLook(false);
  plain.SetForcedState(false, false, false);
  EXPECT_NE(PixelOf(&plain, 30, 0), QColor(0, 0, 0));
}

TEST(StyledButtonTest, DarkerOutImageRestsAndInImageLights) {
  QWidget parent;
  CStyledButton b(&parent);
  b.resize(40, 40);
  ASSERT_EQ(b.SetBitmapPair(TestSkin::Solid(16, 16, QColor(200, 100, 40)), RGB(255, 0, 255), QImage(), 0,
                            CStyledButton::kOutDarker), 0);
  b.SetForcedState(false, false, false);
  EXPECT_EQ(PixelOf(&b, 20, 20), QColor(150, 75, 30));
  b.SetForcedState(true, false, false);
  EXPECT_EQ(PixelOf(&b, 20, 20), QColor(200, 100, 40));
}

TEST(StyledButtonTest, DoubleClickPostsTwoPressToTalkPairs) {
  MessageOwner owner;
  auto* b = new CStyledButton(&owner);
  b->resize(60, 24);
  b->pressToTalk = true;
  owner.show();
  // A double click arrives as down, up, double click, up.
  const QPointF at(10, 10);
  QTest::mousePress(b, Qt::LeftButton, {}, at.toPoint());
  QTest::mouseRelease(b, Qt::LeftButton, {}, at.toPoint());
  QMouseEvent dbl(QEvent::MouseButtonDblClick, at, b->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(b, &dbl);
  QTest::mouseRelease(b, Qt::LeftButton, {}, at.toPoint());
  QCoreApplication::sendPostedEvents();
  std::vector<UINT> order;
  for (const auto& m : owner.messages)
    if (m.msg == WM_PTT_PRESS || m.msg == WM_PTT_RELEASE) order.push_back(m.msg);
  EXPECT_EQ(order, (std::vector<UINT>{WM_PTT_PRESS, WM_PTT_RELEASE, WM_PTT_PRESS, WM_PTT_RELEASE}));
  for (const auto& m : owner.messages) {
    EXPECT_EQ(m.wParam, 0u);
    EXPECT_EQ(m.lParam, 0);
  }
  b->pressToTalk = false;
  owner.messages.clear();
  QTest::mouseClick(b, Qt::LeftButton);
  EXPECT_TRUE(owner.Take(WM_PTT_PRESS).empty());
}

TEST(StyledButtonTest, PressToTalkReachesAPlatformWindowTarget) {
  std::vector<UINT> got;
  HWND target = plat::RegisterWindowTarget([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    got.push_back(msg);
    return 0;
  });
  QWidget parent;
  auto* b = new CStyledButton(&parent);
  b->resize(60, 24);
  b->pressToTalk = true;
  ctl::SetOwnerTarget(b, target);
  parent.show();
  QTest::mouseClick(b, Qt::LeftButton);
  plat::PumpWindowMessages(target);
  EXPECT_EQ(got, (std::vector<UINT>{WM_PTT_PRESS, WM_PTT_RELEASE}));
  plat::UnregisterWindowTarget(target);
}

// ---------------------------------------------------------------------------

TEST(SkinButtonTest, EachStateShowsItsPictureWithMagentaKeyedOut) {
  TestSkin skin;
  QImage normal = TestSkin::Solid(20, 20, kRed);
  normal.setPixelColor(0, 0, QColor(255, 0, 255));
  skin.Write("call.bmp", normal);
  skin.Write("callsel.bmp", TestSkin::Solid(20, 20, kGreen));
  skin.Write("callfocus.bmp", TestSkin::Solid(20, 20, kBlue));
  skin.Write("calldisabled.bmp", TestSkin::Solid(20, 20, kGrey));
  QWidget parent;
  PaintParent(&parent);
  parent.resize(60, 60);
  auto* b = new CSkinButton(&parent);
  b->SetSkinName("call");
  b->EnableHoverTracking(true);
  EXPECT_FALSE(b->ImagesLoaded());  // nothing until the skin-changed message
  WindowMessageEvent skinChanged(WM_SKIN_CHANGED, 0, 0);
  QApplication::sendEvent(b, &skinChanged);
  EXPECT_EQ(skinChanged.result, 1);
  ASSERT_TRUE(b->ImagesLoaded());
  EXPECT_EQ(b->size(), QSize(20, 20));
  b->move(10, 10);
  EXPECT_EQ(PixelOf(&parent, 15, 15), kRed);
  EXPECT_EQ(PixelOf(&parent, 10, 10), kParentBg);  // the magenta pixel shows the parent
  b->SetHovering(true);
  EXPECT_EQ(PixelOf(&parent, 15, 15), kBlue);
  b->setDown(true);
  EXPECT_EQ(PixelOf(&parent, 15, 15), kGreen);
  b->setDown(false);
  b->setEnabled(false);
  EXPECT_EQ(PixelOf(&parent, 15, 15), kGrey);
}

TEST(SkinButtonTest, OnlyTheNormalPictureServesEveryStateAndNoneLeavesItBlank) {
  TestSkin skin;
  skin.Write("mute.bmp", TestSkin::Solid(12, 12, kRed));
  QWidget parent;
  PaintParent(&parent);
  parent.resize(40, 40);
  auto* b = new CSkinButton(&parent);
  b->SetSkinName("mute");
  b->EnableHoverTracking(true);
  b->OnSkinChanged();
  b->SetHovering(true);
  EXPECT_EQ(PixelOf(&parent, 5, 5), kRed);
  b->setDown(true);
  EXPECT_EQ(PixelOf(&parent, 5, 5), kRed);
  b->setEnabled(false);
  EXPECT_EQ(PixelOf(&parent, 5, 5), kRed);

  auto* missing = new CSkinButton(&parent);
  missing->SetSkinName("nosuchpicture");
  missing->OnSkinChanged();
  missing->setGeometry(20, 20, 12, 12);
  EXPECT_FALSE(missing->ImagesLoaded());
  EXPECT_EQ(PixelOf(&parent, 25, 25), kParentBg);
}

TEST(SkinButtonTest, LongSkinNamesMakeLongPaths) {
  const std::string longSkin(120, 's');
  const std::string path = ctl::SkinFilePath(longSkin, std::string(31, 'n') + "disabled.bmp");
  EXPECT_EQ(path, "skin/" + longSkin + "/" + std::string(31, 'n') + "disabled.bmp");
}

// A skin's pictures together hold a bounded number of pixels, each file counted once however often it is read,
// whatever the size of each (a strip wider than 4096 pixels included); a picture that would pass the bound is
// refused with one log line, and the next skin starts afresh.
TEST(SkinPicturesTest, TheWholeSkinIsBoundedNotEachPicture) {
  TestSkin skin;
  TraceLines trace;
  // Half the bound each, small on disk: one colour.
  auto write = [&](const QString& name, int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(kRed);
    EXPECT_TRUE(image.save(skin.Path(name), "PNG"));
    return skin.Path(name);
  };
  const QString strip = write(QStringLiteral("strip.png"), 5000, 32);
  const QString half1 = write(QStringLiteral("half1.png"), 4096, 2048 - 40);
  const QString half2 = write(QStringLiteral("half2.png"), 4096, 2048);
  const QString more = write(QStringLiteral("more.png"), 64, 64);
  EXPECT_EQ(ctl::LoadBitmapFile(strip).size(), QSize(5000, 32));
  EXPECT_EQ(ctl::LoadBitmapFile(half1).size(), QSize(4096, 2048 - 40));
  EXPECT_EQ(ctl::LoadBitmapFile(half2).size(), QSize(4096, 2048));
  EXPECT_LE(ctl::SkinPixelsHeld(), ctl::kSkinPixelBudget);
  // Read again, by another window or through another name of the same file: counted once.
  const qint64 held = ctl::SkinPixelsHeld();
  EXPECT_FALSE(ctl::LoadBitmapFile(half2).isNull());
  EXPECT_FALSE(ctl::LoadBitmapFile(skin.Path(QStringLiteral("skin/test/../test/half2.png"))).isNull());
  EXPECT_EQ(ctl::SkinPixelsHeld(), held);
  // One more picture passes the bound: refused, logged once however often it is asked for.
  EXPECT_TRUE(ctl::LoadBitmapFile(more).isNull());
  EXPECT_TRUE(ctl::LoadBitmapFile(more).isNull());
  EXPECT_EQ(TraceLines::Count("more.png (64 x 64) refused"), 1u);
  EXPECT_EQ(ctl::SkinPixelsHeld(), held);
  // A missing or unreadable file takes nothing.
  EXPECT_TRUE(ctl::LoadBitmapFile(skin.Path(QStringLiteral("none.bmp"))).isNull());
  EXPECT_EQ(ctl::SkinPixelsHeld(), held);
  // Another skin: its pictures are counted from nothing.
  ctl::SetSkinType("other");
  EXPECT_EQ(ctl::SkinPixelsHeld(), 0);
  EXPECT_EQ(ctl::LoadBitmapFile(more).size(), QSize(64, 64));
  ctl::SetSkinType("test");
}

TEST(RoundSkinButtonTest, KeypadPostsItsDigitButNotFromWhiteCorners) {
  TestSkin skin;
  QImage key = TestSkin::Solid(30, 30, kBlue);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) key.setPixelColor(x, y, Qt::white);
  skin.Write("dialkey5.bmp", key);
  skin.WriteIni("[dial_dialog]\r\ncircle_button=1\r\n");
  MessageOwner owner;
  auto* b = new CRoundSkinButton(&owner);
  b->SetKeyCode('5');
  b->SetSkinName("dialkey5");
  b->OnSkinChanged();
  EXPECT_TRUE(b->CircleFlag());
  owner.show();
  QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_TRUE(owner.Take(WM_KEYPAD_DIGIT).empty());
  QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(15, 15));
  const auto digits = owner.Take(WM_KEYPAD_DIGIT);
  ASSERT_EQ(digits.size(), 1u);
  EXPECT_EQ(digits[0].wParam, WPARAM('5'));
  EXPECT_EQ(digits[0].lParam, 0);
}

// A press dragged off the key keeps it pressed until the release, which clicks only over the key; a
// double click is one key, its second press no press.
TEST(RoundSkinButtonTest, ADragOffStaysPressedAndADoubleClickIsOneKey) {
  TestSkin skin;
  skin.Write("dialkey7.bmp", TestSkin::Solid(30, 30, kBlue));
  skin.Write("dialkey7sel.bmp", TestSkin::Solid(30, 30, kGreen));
  MessageOwner owner;
  owner.resize(100, 100);
  auto* b = new CRoundSkinButton(&owner);
  b->SetKeyCode('7');
  b->SetSkinName("dialkey7");
  b->OnSkinChanged();
  owner.show();
  auto move = [&](QPoint at) {
    QMouseEvent m(QEvent::MouseMove, at, b->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(b, &m);
  };
  QTest::mousePress(b, Qt::LeftButton, {}, QPoint(15, 15));
  move(QPoint(60, 60));
  EXPECT_TRUE(b->isDown());
  EXPECT_EQ(PixelOf(&owner, 15, 15), kGreen);
  QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(60, 60));
  EXPECT_FALSE(b->isDown());
  EXPECT_EQ(PixelOf(&owner, 15, 15), kBlue);
  EXPECT_TRUE(owner.Take(WM_KEYPAD_DIGIT).empty());
  // Dragged off and back, the release over the key clicks.
  QTest::mousePress(b, Qt::LeftButton, {}, QPoint(15, 15));
  move(QPoint(60, 60));
  move(QPoint(15, 15));
  QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(15, 15));
  EXPECT_EQ(owner.Take(WM_KEYPAD_DIGIT).size(), 1u);
  owner.messages.clear();
  // A double click arrives as down, up, double click, up.
  const QPointF at(15, 15);
  auto send = [&](QEvent::Type type, Qt::MouseButtons held) {
    QMouseEvent m(type, at, b->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(b, &m);
  };
  send(QEvent::MouseButtonPress, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, Qt::NoButton);
  send(QEvent::MouseButtonDblClick, Qt::LeftButton);
  EXPECT_FALSE(b->isDown());
  send(QEvent::MouseButtonRelease, Qt::NoButton);
  EXPECT_EQ(owner.Take(WM_KEYPAD_DIGIT).size(), 1u);
}

// ---------------------------------------------------------------------------

class ShapedButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    skin.Write("n.bmp", TestSkin::Solid(40, 20, kRed));
    skin.Write("d.bmp", TestSkin::Solid(40, 20, kGreen));
    skin.Write("h.bmp", TestSkin::Solid(40, 20, kBlue));
    QImage mask = TestSkin::Solid(40, 20, Qt::black);
    for (int y = 0; y < 20; ++y) mask.setPixelColor(0, y, Qt::white);
    skin.Write("m.bmp", mask);
  }
  void Dress(CShapedButton* b) {
    b->SetBitmaps(skin.Path("n.bmp"), skin.Path("d.bmp"), skin.Path("h.bmp"), {}, {}, skin.Path("m.bmp"),
                  CShapedButton::kOwnSize);
  }
  TestSkin skin;
};

TEST_F(ShapedButtonTest, StatesAndTheMaskShape) {
  MessageOwner owner;
  auto* b = new CShapedButton(&owner, CShapedButton::kCheck);
  Dress(b);
  EXPECT_EQ(b->size(), QSize(40, 20));
  EXPECT_FALSE(b->mask().contains(QPoint(0, 5)));  // white column: outside the shape
  EXPECT_TRUE(b->mask().contains(QPoint(39, 5)));  // the last column is inside
  EXPECT_EQ(PixelOf(b, 20, 10), kRed);
  b->SetHovering(true);
  EXPECT_EQ(PixelOf(b, 20, 10), kBlue);
  b->SetCheck(true);
  EXPECT_EQ(PixelOf(b, 20, 10), kGreen);
  b->SetCheck(false);
  b->setEnabled(false);
  EXPECT_EQ(PixelOf(b, 20, 10), kRed);  // no disabled picture: the normal one
  // New pictures without a mask keep the shape the last mask gave.
  b->SetBitmaps(skin.Path("h.bmp"), {}, {}, {}, {}, {}, CShapedButton::kOwnSize);
  EXPECT_FALSE(b->mask().contains(QPoint(0, 5)));
  EXPECT_TRUE(b->mask().contains(QPoint(39, 5)));
}

TEST_F(ShapedButtonTest, WithoutANormalPictureEveryRestingLookIsTheFace) {
  QWidget parent;
  QPalette pal = parent.palette();
  pal.setColor(QPalette::Button, QColor(10, 20, 30));
  parent.setPalette(pal);
  auto* b = new CShapedButton(&parent, CShapedButton::kPush);
  b->SetBitmaps({}, skin.Path("d.bmp"), skin.Path("h.bmp"), {}, {}, {}, CShapedButton::kStretch);
  b->resize(40, 20);
  b->SetHovering(true);
  EXPECT_EQ(PixelOf(b, 20, 10), QColor(10, 20, 30));  // not the hover picture
}

TEST_F(ShapedButtonTest, DragOutReleasePostsBothMessagesButDoesNotToggle) {
  MessageOwner owner;
  owner.resize(200, 100);
  auto* b = new CShapedButton(&owner, CShapedButton::kCheck);
  Dress(b);
  b->pressToTalk = true;
  owner.show();
  QTest::mousePress(b, Qt::LeftButton, {}, QPoint(20, 10));
  QTest::mouseMove(b, QPoint(120, 60));
  QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(120, 60));
  EXPECT_FALSE(b->GetCheck());
  EXPECT_FALSE(b->isDown());
  EXPECT_EQ(owner.Take(WM_PTT_PRESS).size(), 1u);
  EXPECT_EQ(owner.Take(WM_PTT_RELEASE).size(), 1u);
  QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(20, 10));
  EXPECT_TRUE(b->GetCheck());
}

// Each space key-down, the held key's repeats included, toggles; a release over the button toggles
// even after the focus (and with it the held mark) was lost during the press.
TEST_F(ShapedButtonTest, SpaceRepeatsAndAReleaseAfterLostFocusToggle) {
  QWidget parent;
  auto* b = new CShapedButton(&parent, CShapedButton::kCheck);
  Dress(b);
  parent.show();
  b->setFocus();
  auto space = [&](bool repeat) {
    QKeyEvent e(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), repeat);
    QApplication::sendEvent(b, &e);
  };
  space(false);
  EXPECT_TRUE(b->GetCheck());
  space(true);
  EXPECT_FALSE(b->GetCheck());
  space(true);
  EXPECT_TRUE(b->GetCheck());
  QTest::keyRelease(b, Qt::Key_Space);
  EXPECT_TRUE(b->GetCheck());
  QTest::mousePress(b, Qt::LeftButton, {}, QPoint(20, 10));
  QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
  QApplication::sendEvent(b, &out);
  QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(20, 10));
  EXPECT_FALSE(b->GetCheck());
}

// Every other control of the group is cleared, a check box included; other groups keep theirs.
TEST_F(ShapedButtonTest, CheckingARadioClearsTheOthersOfItsGroup) {
  QWidget parent;
  auto* a = new CShapedButton(&parent, CShapedButton::kRadio, 1);
  auto* b = new CShapedButton(&parent, CShapedButton::kRadio, 1);
  auto* box = new CShapedButton(&parent, CShapedButton::kCheck, 1);
  auto* other = new CShapedButton(&parent, CShapedButton::kRadio, 2);
  auto* otherBox = new CShapedButton(&parent, CShapedButton::kCheck, 2);
  a->SetCheck(true);
  other->SetCheck(true);
  QCoreApplication::sendPostedEvents();
  box->SetCheck(true);
  otherBox->SetCheck(true);
  b->SetCheck(true);
  QCoreApplication::sendPostedEvents();
  EXPECT_FALSE(a->GetCheck());
  EXPECT_TRUE(b->GetCheck());
  EXPECT_FALSE(box->GetCheck());
  EXPECT_TRUE(other->GetCheck());
  EXPECT_TRUE(otherBox->GetCheck());
}

// The paints a widget gets.
class PaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// The second icon's display and alignment and the shaped caption's colour are seen at the next paint and ask
// for none themselves; a setter told to repaint does.
TEST(ButtonSetterTest, SecondIconAndCaptionColourWaitForTheNextPaint) {
  QWidget top;
  top.resize(200, 100);
  auto* styled = new CStyledButton(&top);
  styled->setGeometry(0, 0, 100, 30);
  auto* shaped = new CShapedButton(&top);
  shaped->setGeometry(0, 40, 100, 30);
  top.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
  PaintCounter counter;
  styled->installEventFilter(&counter);
  shaped->installEventFilter(&counter);
  QCoreApplication::processEvents();
  counter.paints = 0;
  styled->ShowSecondIcon(true);
  EXPECT_EQ(styled->SetSecondIconAlign(1), 0);
  shaped->SetCaptionColor(kRed);
  QCoreApplication::processEvents();
  EXPECT_EQ(counter.paints, 0);
  styled->SetColor(0, RGB(1, 2, 3), true);
  EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }, 5000)) << "a repaint is seen";
}

TEST_F(ShapedButtonTest, TwoPixelEdgesAndTheSpaceBarPushes) {
  QWidget parent;
  QPalette pal = parent.palette();
  const QColor light(250, 250, 250), midlight(220, 220, 220), mid(128, 128, 128), dark(40, 40, 40);
  pal.setColor(QPalette::Light, light);
  pal.setColor(QPalette::Midlight, midlight);
  pal.setColor(QPalette::Mid, mid);
  pal.setColor(QPalette::Dark, dark);
  parent.setPalette(pal);
  auto* b = new CShapedButton(&parent, CShapedButton::kPush);
  b->SetBitmaps(skin.Path("n.bmp"), skin.Path("d.bmp"), {}, {}, {}, {}, CShapedButton::kOwnSize, true);
  b->resize(40, 20);
  parent.show();
  struct Case {
    bool pushed;
    QColor outerTopLeft, innerTopLeft, innerBottomRight, outerBottomRight;
  };
  const Case cases[] = {{false, midlight, light, mid, dark}, {true, mid, dark, midlight, light}};
  for (const Case& c : cases) {
    b->setDown(c.pushed);
    EXPECT_EQ(PixelOf(b, 10, 0), c.outerTopLeft) << c.pushed;
    EXPECT_EQ(PixelOf(b, 10, 1), c.innerTopLeft) << c.pushed;
    EXPECT_EQ(PixelOf(b, 10, 18), c.innerBottomRight) << c.pushed;
    EXPECT_EQ(PixelOf(b, 10, 19), c.outerBottomRight) << c.pushed;
  }
  b->setDown(false);
  b->setFocus();
  QTest::keyPress(b, Qt::Key_Space);
  EXPECT_EQ(PixelOf(b, 20, 10), kGreen);  // pushed from the keyboard: the down picture
  QTest::keyRelease(b, Qt::Key_Space);
  EXPECT_EQ(PixelOf(b, 20, 10), kRed);
}

// ---------------------------------------------------------------------------

// The drop arrow's transparent colours are magenta and the face colour the bar has when it draws.
TEST(SkinToolBarTest, TheDropArrowKeysMagentaAndTheCurrentFace) {
  TestSkin skin;
  QImage arrow(3, 1, QImage::Format_RGB32);
  arrow.setPixelColor(0, 0, QColor(255, 0, 255));
  arrow.setPixelColor(1, 0, QColor(10, 20, 30));
  arrow.setPixelColor(2, 0, QColor(200, 100, 50));
  skin.Write("res/32738.bmp", arrow);
  CSkinToolBar bar;
  QPalette pal = bar.palette();
  pal.setColor(QPalette::Button, QColor(200, 100, 50));
  bar.setPalette(pal);
  const QImage keyed = bar.DropArrow().toImage();
  ASSERT_EQ(keyed.size(), QSize(3, 1));
  EXPECT_EQ(qAlpha(keyed.pixel(0, 0)), 0);
  EXPECT_EQ(keyed.pixelColor(1, 0), QColor(10, 20, 30));
  EXPECT_EQ(qAlpha(keyed.pixel(2, 0)), 0);
}

TEST(SkinToolBarTest, PlainWithoutBackgroundPlatesWithIt) {
  TestSkin skin;
  QWidget parent;
  parent.resize(300, 60);
  auto* bar = new CSkinToolBar(&parent);
  auto* b = bar->AddButton(100, QStringLiteral("Call"), 0);
  bar->resize(300, 34);
  parent.show();
  EXPECT_FALSE(bar->HasBackground());
  skin.Write("bg.bmp", TestSkin::Solid(8, 40, kGreen));
  bar->SetBackgroundBitmapFile(skin.Path("bg.bmp"), 0);
  ASSERT_TRUE(bar->HasBackground());
  EXPECT_EQ(PixelOf(bar, 295, 30), kGreen);
  b->setCheckable(true);
  b->setChecked(true);
  EXPECT_EQ(PixelOf(b, b->width() / 2, b->height() - 3), ctl::ToQColor(bar->CheckedColor));
  b->SetHot(true);  // checked and hot: the hot plate comes last
  EXPECT_EQ(PixelOf(b, b->width() / 2, b->height() - 3), ctl::ToQColor(bar->HotColor));
  bar->SetBackgroundBitmapFile(skin.Path("missing.bmp"), 0);  // a missing file changes nothing
  EXPECT_TRUE(bar->HasBackground());
}

// A dial combo with two numbers in its list, in a window whose messages a recorder takes.
struct DialComboWindow {
  QWidget window;
  MessageOwner* owner = new MessageOwner;
  CDialComboBox* combo = nullptr;
  DialComboWindow() {
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(owner);
    combo = new CDialComboBox(owner);
    combo->addItems({QStringLiteral("13800"), QStringLiteral("13912")});
  }
};

TEST(DialComboTest, EnterDialsOnlyWhenEnabledAndNeverReachesTheDefaultButton) {
  QDialog dlg;
  auto* owner = new MessageOwner;
  auto* layout = new QVBoxLayout(&dlg);
  layout->addWidget(owner);
  auto* combo = new CDialComboBox(owner);
  auto* ok = new QPushButton(QStringLiteral("OK"), &dlg);
  layout->addWidget(ok);
  ok->setDefault(true);
  QSignalSpy okClicked(ok, &QPushButton::clicked);
  bool dialEnabled = true;
  combo->SetDialEnabledQuery([&] { return dialEnabled; });
  dlg.show();
  combo->setFocus();
  QTest::keyClicks(combo->lineEdit(), QStringLiteral("138"));
  EXPECT_EQ(owner->Take(WM_DIAL_NUMBER_CHANGED).size(), 3u);  // one per edit
  QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(owner->Take(WM_CALL_DIAL).size(), 1u);
  dialEnabled = false;
  QTest::keyClick(combo->lineEdit(), Qt::Key_Enter);
  EXPECT_EQ(owner->Take(WM_CALL_DIAL).size(), 1u);
  EXPECT_EQ(okClicked.count(), 0);
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_EQ(combo->currentText(), QStringLiteral("138"));
}

TEST(DialComboTest, TheListsEndIsToldOnceChosenOrCancelled) {
  DialComboWindow w;
  QWidget& window = w.window;
  MessageOwner* owner = w.owner;
  CDialComboBox* combo = w.combo;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto told = [&] {
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return owner->Take(WM_DIAL_NUMBER_CHANGED).size();
  };
  // Chosen with the mouse.
  combo->showPopup();
  QAbstractItemView* view = combo->view();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
  const QRect item = view->visualRect(view->model()->index(1, 0));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
  EXPECT_EQ(combo->currentText(), QStringLiteral("13912"));
  EXPECT_EQ(told(), 1u);
  // Closed without a choice.
  combo->showPopup();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
  QTest::keyClick(view, Qt::Key_Escape);
  EXPECT_FALSE(view->isVisible());
  EXPECT_EQ(told(), 2u);
  // Chosen with the keyboard: the item reached is in the field at once, told when the list closes.
  combo->showPopup();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
  QTest::keyClick(view, Qt::Key_Up);
  EXPECT_EQ(combo->currentText(), QStringLiteral("13800"));
  EXPECT_EQ(told(), 2u);
  QTest::keyClick(view, Qt::Key_F4);
  EXPECT_FALSE(view->isVisible());
  EXPECT_EQ(combo->currentText(), QStringLiteral("13800"));
  EXPECT_EQ(told(), 3u);
}

// Enter with the list open dials the field as it stands, when the dial button allows, and is eaten:
// the list takes it as no choice.
TEST(DialComboTest, EnterWithTheListOpenStillDials) {
  DialComboWindow w;
  QWidget& window = w.window;
  MessageOwner* owner = w.owner;
  CDialComboBox* combo = w.combo;
  combo->setEditText(QStringLiteral("555"));
  bool dialEnabled = true;
  combo->SetDialEnabledQuery([&] { return dialEnabled; });
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QAbstractItemView* view = combo->view();
  for (bool enabled : {true, false}) {
    dialEnabled = enabled;
    combo->showPopup();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
    QCoreApplication::processEvents();
    owner->messages.clear();
    view->setCurrentIndex(view->model()->index(1, 0));
    QTest::keyClick(view, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(owner->Take(WM_CALL_DIAL).size(), enabled ? 1u : 0u) << enabled;
    EXPECT_EQ(combo->currentText(), QStringLiteral("555")) << enabled;
    EXPECT_TRUE(owner->Take(WM_DIAL_NUMBER_CHANGED).empty()) << enabled;
    EXPECT_TRUE(view->isVisible()) << enabled;
    QTest::keyClick(view, Qt::Key_Escape);
    QCoreApplication::processEvents();
  }
  // Moved to an item with the keys, the field shows it and Enter dials it.
  combo->showPopup();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
  dialEnabled = true;
  owner->messages.clear();
  QTest::keyClick(view, Qt::Key_Down);
  EXPECT_EQ(combo->currentText(), QStringLiteral("13912"));
  QTest::keyClick(view, Qt::Key_Return);
  EXPECT_EQ(owner->Take(WM_CALL_DIAL).size(), 1u);
  EXPECT_EQ(combo->currentText(), QStringLiteral("13912"));
}

TEST(FlatComboTest, CompletesFromTheListAndKeepsUnmatchedText) {
  QWidget parent;
  auto* combo = new CCJFlatComboBox(&parent);
  combo->addItems({QStringLiteral("13800"), QStringLiteral("13912")});
  combo->setEditText(QString());
  parent.show();
  QTest::keyClicks(combo->lineEdit(), QStringLiteral("139"));
  EXPECT_EQ(combo->lineEdit()->text(), QStringLiteral("13912"));
  EXPECT_EQ(combo->lineEdit()->selectedText(), QStringLiteral("12"));
  combo->lineEdit()->clear();
  QTest::keyClicks(combo->lineEdit(), QStringLiteral("17"));
  EXPECT_EQ(combo->lineEdit()->text(), QStringLiteral("17"));
  EXPECT_EQ(combo->lineEdit()->cursorPosition(), 2);
  EXPECT_FALSE(combo->lineEdit()->hasSelectedText());
}

TEST(FlatComboTest, CompletesTextOutsideAscii) {
  QWidget parent;
  auto* combo = new CCJFlatComboBox(&parent);
  combo->addItems({QStringLiteral("\u5f20\u4e09\u4e30"), QStringLiteral("\u674e\u56db")});
  combo->setEditText(QString());
  parent.show();
  QInputMethodEvent typed;  // how Chinese text is typed
  typed.setCommitString(QStringLiteral("\u5f20"));
  QCoreApplication::sendEvent(combo->lineEdit(), &typed);
  EXPECT_EQ(combo->lineEdit()->text(), QStringLiteral("\u5f20\u4e09\u4e30"));
  EXPECT_EQ(combo->lineEdit()->selectedText(), QStringLiteral("\u4e09\u4e30"));
}

TEST(FlatComboTest, LooksFlatAwayRaisedWithFocus) {
  QWidget parent;
  auto* combo = new CCJFlatComboBox(&parent, false);
  combo->addItem(QStringLiteral("All calls"));
  combo->move(60, 60);  // away from the pointer
  auto* other = new QLineEdit(&parent);
  parent.show();
  other->setFocus();
  combo->TimerStep();
  EXPECT_EQ(combo->CurrentLook(), CCJFlatComboBox::kFlat);
  combo->setFocus();
  QCoreApplication::processEvents();
  EXPECT_EQ(combo->CurrentLook(), CCJFlatComboBox::kRaised);
}

TEST(DigitEditTest, TakesOnlyDigitsCommaAndBackspace) {
  CDigitEdit e;
  e.show();
  QTest::keyClicks(&e, QStringLiteral("0a"));
  EXPECT_EQ(e.text(), QStringLiteral("0"));
  QTest::keyClicks(&e, QStringLiteral("1,2 x#9"));
  EXPECT_EQ(e.text(), QStringLiteral("01,29"));
  QTest::keyClick(&e, Qt::Key_Backspace);
  EXPECT_EQ(e.text(), QStringLiteral("01,2"));
  // Ctrl+letter gives a control character, which is dropped like any other: no keyboard paste of letters.
  QApplication::clipboard()->setText(QStringLiteral("ab7"));
  QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));  // as X11 gives it
  QApplication::sendEvent(&e, &paste);
  EXPECT_EQ(e.text(), QStringLiteral("01,2"));
  // What an input method commits is typed too: its letters and hanzi are dropped, its digits taken.
  QInputMethodEvent ime;
  ime.setCommitString(QString::fromUtf8("3\xE4\xBD\xA0x,4"));
  QApplication::sendEvent(&e, &ime);
  EXPECT_EQ(e.text(), QStringLiteral("01,23,4"));
}

// ---------------------------------------------------------------------------

TEST(LinkTest, HyperlinkPostsExactlyItsMessage) {
  MessageOwner owner;
  owner.resize(200, 50);
  auto* link = new CHyperLink(&owner);
  link->SetLinkText(QStringLiteral("Service"));
  link->SetClickMessage(2040);
  owner.show();
  QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(2, 2));
  QCoreApplication::sendPostedEvents();
  ASSERT_EQ(owner.messages.size(), 1u);
  EXPECT_EQ(owner.messages[0].msg, 2040u);
  EXPECT_EQ(owner.messages[0].wParam, 0u);
  EXPECT_EQ(owner.messages[0].lParam, 0);
  auto* plain = new CUrlLink(&owner);
  plain->SetURL(QStringLiteral("http://example.org/"));
  plain->show();
  EXPECT_EQ(plain->text(), QStringLiteral("http://example.org/"));  // empty text shows the address
  plain->SetHovering(true);
  QTest::mouseClick(plain, Qt::LeftButton, {}, QPoint(2, 2));
  QCoreApplication::sendPostedEvents();
  EXPECT_FALSE(plain->Hovering());
  EXPECT_EQ(owner.messages.size(), 1u);
}

// Following the link clears the hover state without drawing the link again: under the still pointer it
// keeps the colour it shows; the next paint draws the link's own colour, the next move the hover one.
TEST(LinkTest, FollowingTheLinkDoesNotRepaintIt) {
  struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++paints;
      return false;
    }
  } counter;
  QWidget owner;
  owner.resize(200, 50);
  auto* link = new CUrlLink(&owner);
  link->SetLinkText(QStringLiteral("Service"));
  link->SetColours(RGB(0, 0, 200), RGB(0, 120, 0), RGB(200, 0, 0));
  owner.show();
  QTest::mouseMove(link, QPoint(3, 3));
  QCoreApplication::processEvents();
  ASSERT_TRUE(link->Hovering());
  link->repaint();
  QCoreApplication::processEvents();
  link->installEventFilter(&counter);
  QTest::mousePress(link, Qt::LeftButton, {}, QPoint(3, 3));
  QCoreApplication::processEvents();
  EXPECT_FALSE(link->Hovering());
  EXPECT_EQ(counter.paints, 0);
  EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(200, 0, 0));
  QTest::mouseRelease(link, Qt::LeftButton, {}, QPoint(3, 3));
  link->repaint();
  EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(0, 0, 200));
  QTest::mouseMove(link, QPoint(5, 4));
  QCoreApplication::processEvents();
  EXPECT_TRUE(link->Hovering());
  EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(200, 0, 0));
  link->removeEventFilter(&counter);
}

// A text set later is shown as given, an empty one too: the address stays the tooltip's.
TEST(LinkTest, AnEmptyTextLeavesTheLinkEmpty) {
  QWidget owner;
  owner.resize(300, 50);
  auto* link = new CUrlLink(&owner);
  link->SetLinkText(QStringLiteral("A newer version: 2.1.7"));
  owner.show();
  link->SetLinkText(QString());
  EXPECT_TRUE(link->text().isEmpty()) << link->text().toStdString();
  EXPECT_EQ(0, link->width());
  EXPECT_EQ(QStringLiteral("A newer version: 2.1.7"), link->GetURL());
  link->SetLinkText(QStringLiteral("2.2.0"));
  EXPECT_EQ(QStringLiteral("2.2.0"), link->text());
}

TEST(LinkTest, TheLinkIsFollowedOnceAsTheButtonGoesDownAndOncePerDoubleClick) {
  MessageOwner owner;
  owner.resize(200, 50);
  auto* link = new CHyperLink(&owner);
  link->SetLinkText(QStringLiteral("Service"));
  link->SetClickMessage(2040);
  QSignalSpy clicked(link, &CUrlLink::linkClicked);
  owner.show();
  const QPoint at(2, 2);
  auto send = [&](QEvent::Type type, QPoint where) {
    QMouseEvent e(type, QPointF(where), link->mapToGlobal(QPointF(where)), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(link, &e);
    QCoreApplication::sendPostedEvents();
  };
  send(QEvent::MouseButtonPress, at);
  EXPECT_EQ(owner.Take(2040).size(), 1u);  // before the button comes up
  // Released away from the link: the click already counted.
  send(QEvent::MouseButtonRelease, QPoint(500, 500));
  EXPECT_EQ(owner.Take(2040).size(), 1u);
  // A double click as the window system gives it: press, release, double click, release.
  send(QEvent::MouseButtonPress, at);
  send(QEvent::MouseButtonRelease, at);
  send(QEvent::MouseButtonDblClick, at);
  send(QEvent::MouseButtonRelease, at);
  EXPECT_EQ(owner.Take(2040).size(), 2u);
  EXPECT_EQ(clicked.count(), 2);
}

TEST(LinkTest, AHyperlinkWithoutAMessagePostsMinusOne) {
  MessageOwner owner;
  owner.resize(200, 50);
  auto* link = new CHyperLink(&owner);
  link->SetLinkText(QStringLiteral("Service"));
  owner.show();
  QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(2, 2));
  QCoreApplication::sendPostedEvents();
  ASSERT_EQ(owner.messages.size(), 1u);
  EXPECT_EQ(owner.messages[0].msg, UINT(-1));
}

TEST(LinkTest, TheHandCursorIsTheProgramsResourceWhenItHasOne) {
  TestSkin skin;
  QWidget owner;
  CUrlLink without(&owner);
  EXPECT_EQ(without.GetLinkCursor().shape(), Qt::PointingHandCursor);
  skin.Write(QStringLiteral("res/106.bmp"), TestSkin::Solid(16, 16, kRed));
  CUrlLink with(&owner);
  EXPECT_EQ(with.GetLinkCursor().shape(), Qt::BitmapCursor);
  EXPECT_EQ(with.GetLinkCursor().pixmap().toImage().pixelColor(4, 4), kRed);
}

TEST(LinkTest, FittingKeepsRightAndCentreAnchors) {
  QWidget parent;
  auto* right = new CUrlLink(&parent, Qt::AlignRight | Qt::AlignTop);
  right->setGeometry(10, 10, 300, 40);
  right->SetLinkText(QStringLiteral("go"));
  EXPECT_EQ(right->geometry().right(), 309);
  auto* centre = new CUrlLink(&parent, Qt::AlignHCenter | Qt::AlignTop);
  centre->setGeometry(10, 60, 300, 40);
  centre->SetLinkText(QStringLiteral("middle"));
  EXPECT_NEAR(centre->geometry().center().x(), 160, 1);
  // A plain static keeps its top; one with a centred image shrinks evenly from top and bottom.
  auto* plain = new CUrlLink(&parent);
  plain->setGeometry(10, 110, 300, 40);
  plain->SetLinkText(QStringLiteral("top"));
  EXPECT_EQ(plain->geometry().top(), 110);
  auto* centred = new CUrlLink(&parent, Qt::AlignLeft | Qt::AlignVCenter);
  centred->setGeometry(10, 160, 300, 40);
  centred->SetLinkText(QStringLiteral("middle"));
  EXPECT_NEAR(centred->geometry().center().y(), 180, 1);
}

// ---------------------------------------------------------------------------

TEST(StaticsTest, SplitterStopsAtItsRangeAndReportsTheDeltaFromTheStart) {
  MessageOwner owner;
  owner.resize(400, 200);
  auto* bar = new CSplitterBar(&owner, 77, true);
  bar->setGeometry(100, 0, 5, 200);
  bar->SetRange(60, 150);
  QSignalSpy moved(bar, &CSplitterBar::delta);
  SplitterNotify seen;
  owner.onMessage = [&](UINT msg, LPARAM l) {
    if (msg == WM_NOTIFY) seen = *reinterpret_cast<const SplitterNotify*>(l);
  };
  owner.show();
  QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(2, 50));
  QMouseEvent move(QEvent::MouseMove, QPointF(300, 50), bar->mapToGlobal(QPointF(300, 50)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(bar, &move);
  QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(300, 50));
  const auto notes = owner.Take(WM_NOTIFY);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].wParam, 77u);
  EXPECT_EQ(seen.hdr.hwndFrom, bar);
  EXPECT_EQ(seen.hdr.idFrom, 77u);
  EXPECT_EQ(seen.hdr.code, static_cast<UINT>(SPN_DELTA));
  EXPECT_EQ(seen.delta, 150 - 102);
  ASSERT_EQ(moved.count(), 1);
  EXPECT_EQ(bar->geometry().center().x(), 150);
}

// Created from a rectangle: its shape gives the orientation, and it is cut to the bar's thickness.
TEST(StaticsTest, SplitterFromARectangleTakesItsOrientationFromTheShape) {
  QWidget parent;
  parent.resize(300, 300);
  struct Case {
    QRect rect;
    int orientation;
    QRect geometry;
  } const cases[] = {
      {QRect(100, 10, 20, 200), 1, QRect(100, 10, 5, 200)},
      {QRect(10, 100, 200, 20), 2, QRect(10, 100, 200, 5)},
      {QRect(10, 100, 30, 30), 2, QRect(10, 100, 30, 5)},  // square: horizontal
  };
  for (const Case& c : cases) {
    CSplitterBar bar(WS_VISIBLE, c.rect, &parent, 5);
    EXPECT_EQ(bar.GetOrientation(), c.orientation) << c.rect.width();
    EXPECT_EQ(bar.geometry(), c.geometry) << c.rect.width();
    EXPECT_EQ(bar.id(), 5);
  }
  parent.show();
  CSplitterBar shown(WS_VISIBLE, QRect(0, 0, 5, 50), &parent, 6);
  CSplitterBar hidden(0, QRect(0, 0, 5, 50), &parent, 7);
  EXPECT_TRUE(shown.isVisible());
  EXPECT_FALSE(hidden.isVisible());
}

TEST(StaticsTest, SplitterMovesTheAttachedEdges) {
  QWidget parent;
  auto* pane = new QWidget(&parent);
  struct Case {
    bool width;
    int edge;
    QRect after;
  } const cases[] = {
      {true, 1, QRect(10, 20, 110, 50)},   // right edge +delta
      {true, 2, QRect(0, 20, 110, 50)},    // left edge -delta
      {true, 3, QRect(10, 20, 100, 50)},   // not a width edge
      {false, 3, QRect(10, 20, 100, 60)},  // bottom edge +delta
      {false, 4, QRect(10, 10, 100, 60)},  // top edge -delta
  };
  for (const Case& c : cases) {
    pane->setGeometry(10, 20, 100, 50);
    if (c.width) CSplitterBar::ChangeWidth(pane, 10, c.edge);
    else CSplitterBar::ChangeHeight(pane, 10, c.edge);
    EXPECT_EQ(pane->geometry(), c.after) << c.width << " " << c.edge;
  }
}

TEST(StaticsTest, PaintedStaticShowsTheParentThroughTheKeyColour) {
  TestSkin skin;
  QImage img = TestSkin::Solid(10, 10, kRed);
  for (int i = 0; i < 10; ++i) img.setPixelColor(i, 0, QColor(236, 233, 216));
  skin.Write("status.bmp", img);
  QWidget parent;
  PaintParent(&parent);
  parent.resize(30, 30);
  auto* s = new CPaintedStatic(&parent);
  EXPECT_EQ(s->SetBitmapFile(skin.Path("status.bmp")), 1);
  EXPECT_EQ(s->SetBitmapFile(skin.Path("none.bmp")), 0);
  s->setGeometry(5, 5, 10, 10);
  EXPECT_EQ(PixelOf(&parent, 8, 5), kParentBg);
  EXPECT_EQ(PixelOf(&parent, 8, 8), kRed);
}

TEST(StaticsTest, PictureCaptionEndsInAnEllipsisWithTheWholeTextAsTip) {
  TestSkin skin;
  skin.Write("head.bmp", TestSkin::Solid(32, 32, kBlue));
  CPictureStatic s;
  s.resize(60, 80);
  s.SetPicture(skin.Path("head.bmp"), QStringLiteral("A caption far longer than the control"), true);
  EXPECT_EQ(PixelOf(&s, 30, 10), kBlue);
  EXPECT_EQ(PixelOf(&s, 2, 10), QColor(243, 243, 243));
  EXPECT_TRUE(s.CaptionCut());
  EXPECT_EQ(s.toolTip(), QStringLiteral("A caption far longer than the control"));
  s.SetPicture(skin.Path("head.bmp"), QStringLiteral("Al"), true);
  s.grab();
  EXPECT_FALSE(s.CaptionCut());
  EXPECT_TRUE(s.toolTip().isEmpty());
}

TEST(StaticsTest, TipWindowDrawsItsFramesInTurn) {
  TestSkin skin;
  skin.Write("res/237.bmp", TestSkin::Solid(8, 8, kGrey));
  const std::vector<int>& ids = CTipPainter::Frames();
  for (size_t i = 0; i < ids.size(); ++i) {
    QImage f = TestSkin::Solid(8, 8, QColor(0, 255, 0));
    f.setPixelColor(4, 4, QColor(10 * static_cast<int>(i), 0, 0));
    skin.Write(QStringLiteral("res/%1.bmp").arg(ids[i]), f);
  }
  QWidget parent;
  auto* tip = new CPopupTipWnd(&parent, QPoint(0, 0), 42, 400);
  EXPECT_EQ(tip->size(), QSize(8, 8));
  EXPECT_EQ(tip->GetItemData(), 42u);
  EXPECT_EQ(PixelOf(tip, 0, 0), kGrey);  // the key colour shows the background picture
  for (int i = 1; i <= 13; ++i) {
    tip->Tick();
    EXPECT_EQ(PixelOf(tip, 4, 4), QColor(10 * (i % 12), 0, 0)) << i;
  }
}

TEST(StaticsTest, SkinTabsDrawTheirImages) {
  TestSkin skin;
  CSkinTabCtrl tabs;
  tabs.SetImages(ctl::CutStrip(TestSkin::Solid(48, 23, kRed), 24, 23, RGB(255, 0, 255)));
  tabs.addTab(QStringLiteral("Start"));
  tabs.addTab(QStringLiteral("Dial"));
  tabs.resize(300, tabs.sizeHint().height());
  const QRect r = tabs.tabRect(1);
  EXPECT_EQ(PixelOf(&tabs, r.left() + 10, r.center().y()), kRed);
}

TEST(StaticsTest, SkinTabOutlineAndPicturePlaces) {
  CSkinTabCtrl tabs;
  QPalette pal = tabs.palette();
  pal.setColor(QPalette::Light, QColor(255, 255, 255));
  pal.setColor(QPalette::Mid, QColor(128, 128, 128));
  pal.setColor(QPalette::Button, QColor(212, 208, 200));
  pal.setColor(QPalette::Window, QColor(212, 208, 200));
  tabs.setPalette(pal);
  // Pictures smaller than the tab: each sits at its fixed place, not centred.
  tabs.SetImages(ctl::CutStrip(TestSkin::Solid(32, 15, kRed), 16, 15, RGB(255, 0, 255)));
  tabs.addTab(QStringLiteral("Start"));
  tabs.addTab(QStringLiteral("Dial"));
  tabs.addTab(QStringLiteral("Calls"));
  tabs.setCurrentIndex(0);
  tabs.resize(300, tabs.sizeHint().height());
  ASSERT_GT(tabs.tabRect(1).height(), 15 + 8);
  // An unselected tab: two pixels down, picture at (left + 3, top + 1).
  const QRect u = tabs.tabRect(1).adjusted(0, 2, 0, 0);
  EXPECT_EQ(PixelOf(&tabs, u.left() + 3, u.top() + 1), kRed);
  EXPECT_NE(PixelOf(&tabs, u.left() + 3, u.top()), kRed);
  // The selected tab's outer right edge lies on the next tab's first column; the tab after that
  // shows its own left edge.
  EXPECT_EQ(PixelOf(&tabs, u.left(), u.top() + 3), QColor(64, 64, 64));
  const QRect u2 = tabs.tabRect(2).adjusted(0, 2, 0, 0);
  EXPECT_EQ(PixelOf(&tabs, u2.left(), u2.top() + 3), QColor(255, 255, 255));
  // Its face is the face colour, as the selected tab's.
  EXPECT_EQ(PixelOf(&tabs, u.right() - 4, u.bottom() - 2), QColor(212, 208, 200));
  // Narrowed by one pixel, its right edge is the tab's last column: the dark outer edge there, the
  // shadow just inside it; the top edge stops three pixels short of it.
  const int y = u.center().y();
  EXPECT_EQ(PixelOf(&tabs, u.right(), y), QColor(64, 64, 64));
  EXPECT_EQ(PixelOf(&tabs, u.right() - 1, y), QColor(128, 128, 128));
  EXPECT_EQ(PixelOf(&tabs, u.right() - 2, y), QColor(212, 208, 200));
  EXPECT_EQ(PixelOf(&tabs, u.right() - 3, u.top()), QColor(255, 255, 255));
  EXPECT_NE(PixelOf(&tabs, u.right() - 2, u.top()), QColor(255, 255, 255));
  // The selected tab, two pixels wider to the left: picture at (left + 3, top + 2).
  const QRect s = tabs.tabRect(0).adjusted(-2, 0, 0, 0);
  EXPECT_EQ(PixelOf(&tabs, std::max(0, s.left()) + 3, s.top() + 2), kRed);
  EXPECT_NE(PixelOf(&tabs, std::max(0, s.left()) + 3, s.top() + 1), kRed);
}

// ---------------------------------------------------------------------------

// A picture given as a bitmap is the item's own copy: two menus showing one command with different
// pictures (the status menu and the tray menu) each keep theirs, and the shared list is not touched.
TEST(TrelMenuTest, BitmapItemsKeepTheirOwnPicture) {
  TrelMenu a, b;
  const int before = TrelMenu::SharedImageCount();
  a.AppendBitmapMenu(0, 4712, QStringLiteral("Call"), TestSkin::Solid(16, 15, kRed));
  b.AppendBitmapMenu(0, 4712, QStringLiteral("Call"), TestSkin::Solid(16, 15, kGreen));
  b.InsertBitmapMenu(0, MF_BYPOSITION, 4712, QStringLiteral("First"), TestSkin::Solid(16, 15, kBlue));
  EXPECT_EQ(TrelMenu::SharedImageCount(), before);
  EXPECT_TRUE(TrelMenu::CommandImage(4712).isNull());
  EXPECT_EQ(a.actions().at(0)->icon().pixmap(16, 15).toImage().pixelColor(5, 5), kRed);
  EXPECT_EQ(b.actions().at(0)->icon().pixmap(16, 15).toImage().pixelColor(5, 5), kBlue);
  EXPECT_EQ(b.actions().at(1)->icon().pixmap(16, 15).toImage().pixelColor(5, 5), kGreen);
  a.AppendMenu(0, 4712, QStringLiteral("Again"));  // no picture given and none registered
  EXPECT_TRUE(a.actions().last()->icon().isNull());
}

TEST(TrelMenuTest, MnemonicAndSeparatorHeight) {
  TrelMenu m;
  m.AppendMenu(0, 1, QStringLiteral("Open"));
  m.AppendMenu(0, 2, QStringLiteral("&Call"));
  m.AppendMenu(0, 3, QStringLiteral("&cancel"));
  EXPECT_EQ(TrelMenu::HandleMenuChar(QLatin1Char('C'), &m), 1);
  EXPECT_EQ(TrelMenu::HandleMenuChar(QLatin1Char('x'), &m), -1);
  QSignalSpy triggered(m.actions().at(1), &QAction::triggered);
  m.popup(QPoint(0, 0));
  QTest::keyClick(&m, Qt::Key_C);
  EXPECT_EQ(triggered.count(), 1);
  QStyleOptionMenuItem opt;
  opt.initFrom(&m);
  opt.menuItemType = QStyleOptionMenuItem::Separator;
  const QSize sep = m.style()->sizeFromContents(QStyle::CT_MenuItem, &opt, QSize(), &m);
  EXPECT_EQ(sep.height(), std::max((opt.fontMetrics.height() + 6) / 2, 9));
}

// ---------------------------------------------------------------------------

// Paragraphs end with CR LF in the coded text and in streamed-out plain text; a line end counts two
// characters, and pictures after it and selections keep their places.
TEST(ChatRichEditTest, LineEndsAreCrLfAndPicturesStayInPlace) {
  MessageOwner owner;
  auto* edit = new CChatRichEdit(&owner);
  edit->insertPlainText(QStringLiteral("ab\ncd"));
  edit->InsertImage(TestSkin::Solid(19, 19, kRed), "/:)");
  edit->insertPlainText(QStringLiteral("\n\nx"));
  int expansion = 0;
  EXPECT_EQ(edit->GetTextWithImageCodes(false, &expansion), "ab\r\ncd/:)\r\n\r\nx");
  EXPECT_EQ(expansion, 2);
  EXPECT_EQ(edit->CountTextUnits(nullptr, nullptr), 2 + 2 + 2 + 3 + 2 + 2 + 1);
  struct Case {
    int from, to;
    std::string coded;
  } cases[] = {{0, 2, "ab"}, {1, 4, "b\r\nc"}, {3, 6, "cd/:)"}, {5, 8, "/:)\r\n\r\n"}, {6, 9, "\r\n\r\nx"}};
  for (const Case& c : cases) {
    QTextCursor sel(edit->document());
    sel.setPosition(c.from);
    sel.setPosition(c.to, QTextCursor::KeepAnchor);
    edit->setTextCursor(sel);
    EXPECT_EQ(edit->GetTextWithImageCodes(true, nullptr), c.coded) << c.from << "-" << c.to;
  }
  CFormatRichEdit plain;
  plain.SetContent("one\r\ntwo\nthree");
  std::string out;
  plain.GetContent(&out, false);
  EXPECT_EQ(out, "one\r\ntwo\r\nthree");
  EXPECT_EQ(plain.document()->blockCount(), 3);
}

TEST(ChatRichEditTest, PicturesKeepTheirCodesAndCopyPutsThemOnTheClipboard) {
  MessageOwner owner;
  auto* edit = new CChatRichEdit(&owner);
  edit->insertPlainText(QStringLiteral("hi "));
  edit->InsertImage(TestSkin::Solid(19, 19, kRed), std::string(40, 'q'));
  edit->insertPlainText(QStringLiteral(" ok"));
  int expansion = 0;
  EXPECT_EQ(edit->GetTextWithImageCodes(false, &expansion), "hi " + std::string(31, 'q') + " ok");
  EXPECT_EQ(expansion, 30);
  EXPECT_EQ(edit->CountTextUnits(nullptr, nullptr), 3 + 31 + 3);
  edit->selectAll();
  edit->copy();
  EXPECT_EQ(QApplication::clipboard()->text(), QString::fromStdString("hi " + std::string(31, 'q') + " ok"));
  // Without a picture the control's own copy stands.
  QTextCursor c = edit->textCursor();
  c.setPosition(0);
  c.setPosition(2, QTextCursor::KeepAnchor);
  edit->setTextCursor(c);
  edit->copy();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("hi"));
}

// A chat box whose drop handler the tests call as the viewport hands a drop on.
struct DropEdit : CChatRichEdit {
  using CChatRichEdit::dropEvent;
};

// Drops data just past the end of the box's text.
void DropAtEnd(DropEdit* target, const QMimeData* data) {
  QTextCursor end = target->textCursor();
  end.movePosition(QTextCursor::End);
  QDropEvent drop(target->cursorRect(end).center() + QPointF(20, 0), Qt::CopyAction, data, Qt::LeftButton,
                  Qt::NoModifier);
  target->dropEvent(&drop);
}

// A box alone in a shown owner of the given size.
DropEdit* ShownDropEdit(QWidget* owner, QSize size) {
  auto* edit = new DropEdit;
  edit->setParent(owner);
  owner->resize(size);
  edit->resize(size);
  owner->show();
  return edit;
}

// A drag carries the control's own data, the pictures as pictures, wherever it is dropped: in the box
// it came from, in another chat box (whose own pictures keep theirs), up to a limit; only a cut or
// copy turns a selection with coded pictures into the text with the codes.
TEST(ChatRichEditTest, ADragCarriesThePicturesWhereACopyCarriesTheirCodes) {
  using Edit = DropEdit;
  MessageOwner owner;
  auto* edit = new Edit;
  auto* other = new Edit;
  auto* small = new Edit;
  auto* layout = new QVBoxLayout(&owner);
  for (Edit* e : {edit, other, small}) layout->addWidget(e);
  owner.resize(300, 360);
  owner.show();
  edit->insertPlainText(QStringLiteral("a"));
  edit->InsertImage(TestSkin::Solid(16, 16, kBlue), "/wave");
  edit->insertPlainText(QStringLiteral("b"));
  other->InsertImage(TestSkin::Solid(16, 16, kRed), "/red");
  small->SetTextLimit(2);
  edit->selectAll();

  edit->copy();
  const QMimeData* copied = QApplication::clipboard()->mimeData();
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->text(), QStringLiteral("a/waveb"));
  EXPECT_FALSE(copied->hasHtml());

  // Pressed on the picture inside the selection and moved past the drag distance: the drag starts.
  QTextCursor at = edit->textCursor();
  at.setPosition(1);
  const QPointF press(edit->cursorRect(at).left() + 8, edit->cursorRect(at).center().y());
  const QPointF moved = press + QPointF(QApplication::startDragDistance() + 10, 0);
  QMouseEvent down(QEvent::MouseButtonPress, press, edit->viewport()->mapToGlobal(press), Qt::LeftButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(edit->viewport(), &down);
  QMouseEvent move(QEvent::MouseMove, moved, edit->viewport()->mapToGlobal(moved), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(edit->viewport(), &move);
  const QDrag* drag = edit->viewport()->findChild<QDrag*>();
  ASSERT_NE(drag, nullptr);
  const QMimeData* dragged = drag->mimeData();
  ASSERT_NE(dragged, nullptr);
  EXPECT_FALSE(dragged->text().contains(QStringLiteral("/wave")));
  EXPECT_EQ(dragged->text().remove(QChar::ObjectReplacementCharacter), QStringLiteral("ab"));
  EXPECT_TRUE(dragged->hasHtml());
  EXPECT_TRUE(dragged->html().contains(QStringLiteral("<img")));

  auto dropAtEnd = [&](Edit* target) { DropAtEnd(target, dragged); };
  // The colours of the pictures in a box, in order.
  auto pictures = [](const Edit* e) {
    std::vector<QRgb> colours;
    for (QTextBlock b = e->document()->begin(); b.isValid(); b = b.next())
      for (auto it = b.begin(); !it.atEnd(); ++it)
        if (it.fragment().charFormat().isImageFormat()) {
          const QUrl name(it.fragment().charFormat().toImageFormat().name());
          colours.push_back(e->document()->resource(QTextDocument::ImageResource, name).value<QImage>().pixel(4, 4));
        }
    return colours;
  };
  int expansion = 0;
  dropAtEnd(other);
  EXPECT_EQ(other->GetTextWithImageCodes(false, &expansion), "/reda/waveb");
  EXPECT_EQ(expansion, 3 + 4);
  EXPECT_EQ(pictures(other), (std::vector<QRgb>{QColor(kRed).rgb(), kBlue.rgb()}));
  dropAtEnd(small);
  EXPECT_EQ(small->GetTextWithImageCodes(false, &expansion), "a/wave");
  EXPECT_EQ(pictures(small), (std::vector<QRgb>{kBlue.rgb()}));
  dropAtEnd(edit);
  EXPECT_EQ(edit->GetTextWithImageCodes(false, &expansion), "a/waveba/waveb");
  EXPECT_EQ(expansion, 2 * 4);
  EXPECT_EQ(pictures(edit), (std::vector<QRgb>{kBlue.rgb(), kBlue.rgb()}));
}

TEST(ChatRichEditTest, TextDroppedInIsNotAPaste) {
  // The owner turns codes into pictures near the caret only, unless a paste says where it began.
  MessageOwner owner;
  DropEdit* edit = ShownDropEdit(&owner, QSize(300, 120));
  edit->insertPlainText(QStringLiteral("ab"));
  QMimeData dragged;
  dragged.setText(QStringLiteral("/wave xyz"));
  DropAtEnd(edit, &dragged);
  EXPECT_EQ(edit->toPlainText(), QStringLiteral("ab/wave xyz"));
  EXPECT_EQ(edit->PastePosition(), -1);
}

// Text pasted or dropped right after a picture is text, not copies of the picture.
TEST(ChatRichEditTest, TextThatComesInAfterAPictureStaysText) {
  for (const bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "drop" : "paste");
    MessageOwner owner;
    DropEdit* edit = ShownDropEdit(&owner, QSize(300, 120));
    edit->insertPlainText(QStringLiteral("a"));
    edit->InsertImage(TestSkin::Solid(16, 16, kRed), "/red");
    QMimeData mime;
    mime.setText(QStringLiteral("xy"));
    if (drop) {
      DropAtEnd(edit, &mime);
    } else {
      edit->insertFromMimeDataForTest(&mime);
    }
    int expansion = 0;
    EXPECT_EQ(edit->GetTextWithImageCodes(false, &expansion), "a/redxy");
    EXPECT_EQ(expansion, 3);
  }
}

TEST(ChatRichEditTest, PasteWithinTheLimitGoesToTheOwnerAndSetsTheLimit) {
  MessageOwner owner;
  auto* edit = new CChatRichEdit(&owner);
  edit->insertPlainText(QString(260, QLatin1Char('a')));
  edit->InsertImage(TestSkin::Solid(4, 4, kRed), "/wave");  // 265 characters coded
  QApplication::clipboard()->setText(QStringLiteral("0123456789ABCDEF"));
  owner.answer = 0;
  std::string pasted;
  owner.onMessage = [&](UINT msg, LPARAM lParam) {
    if (msg == WM_CHAT_PASTE) pasted = reinterpret_cast<const char*>(lParam);
  };
  EXPECT_EQ(edit->PasteWithinLimit(), 1);
  ASSERT_EQ(owner.messages.size(), 1u);
  EXPECT_EQ(owner.messages[0].msg, WM_CHAT_PASTE);
  EXPECT_EQ(pasted, "0123456789");  // what still fits
  EXPECT_EQ(edit->TextLimit(), 275 - 4);
  owner.answer = 1;  // an owner that refuses: no limit change, result 0
  EXPECT_EQ(edit->PasteWithinLimit(), 0);
  // The owner put nothing in; typing fills up to the limit and no further.
  QTest::keyClicks(edit, QString(20, QLatin1Char('z')));
  EXPECT_EQ(edit->document()->characterCount() - 1, 275 - 4);
  EXPECT_EQ(edit->PasteWithinLimit(), 1);  // nothing fits: handled
}

// Typing stops only at the control's own limit, whatever length the pictures' codes give the message.
TEST(ChatRichEditTest, TypingStopsAtTheControlsLimitOnly) {
  struct Case {
    int pictures, codeBytes, limit;
    int shown;  // characters in the control after typing "ab"
  };
  const Case cases[] = {
      {30, 11, 100, 32},  // 330 coded characters, far under the control's limit
      {30, 11, 31, 31},
      {30, 11, 30, 30},
      {0, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pictures) + " pictures, limit " + std::to_string(c.limit));
    MessageOwner owner;
    auto* edit = new CChatRichEdit(&owner);
    for (int i = 0; i < c.pictures; ++i)
      edit->InsertImage(TestSkin::Solid(4, 4, kRed), "/" + std::string(static_cast<size_t>(c.codeBytes - 1), 'k'));
    ASSERT_GE(edit->CountTextUnits(nullptr, nullptr), c.pictures * c.codeBytes);
    edit->SetTextLimit(c.limit);
    QTest::keyClicks(edit, QStringLiteral("ab"));
    EXPECT_EQ(edit->document()->characterCount() - 1, c.shown);
  }
}

// A selected four-byte character (an emoji) gives back two characters to a paste, as the length counts it.
TEST(ChatRichEditTest, APasteOverAnEmojiTakesTheTwoCharactersItGivesBack) {
  const QString emoji = QString::fromUcs4(U"\U0001F44D");
  struct Case {
    int before;  // ASCII characters before the selected emoji
    std::string pasted;
  } cases[] = {{272, "012"}, {100, "0123456789"}, {273, "01"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    MessageOwner owner;
    auto* edit = new CChatRichEdit(&owner);
    edit->insertPlainText(QString(c.before, QLatin1Char('a')) + emoji);
    ASSERT_EQ(edit->CountTextUnits(nullptr, nullptr), c.before + 2);
    QTextCursor sel = edit->textCursor();
    sel.movePosition(QTextCursor::End);
    sel.setPosition(c.before, QTextCursor::KeepAnchor);
    edit->setTextCursor(sel);
    owner.answer = 0;
    std::string pasted;
    owner.onMessage = [&](UINT msg, LPARAM lParam) {
      if (msg == WM_CHAT_PASTE) pasted = reinterpret_cast<const char*>(lParam);
    };
    EXPECT_EQ(edit->PasteTextWithinLimit(QStringLiteral("0123456789")), 1);
    EXPECT_EQ(pasted, c.pasted);
    EXPECT_LE(c.before + static_cast<int>(pasted.size()), 275);
  }
}

// A Tab and a line break are characters like any other once the limit is reached.
TEST(ChatRichEditTest, ATabOrALineBreakStopsAtTheLimitToo) {
  struct Case {
    int before;
    QString typed;  // \r: Return, \n: keypad Enter, \v: Shift+Return
    int after;
  } cases[] = {{10, QStringLiteral("x\t"), 10}, {10, QStringLiteral("\t"), 10}, {9, QStringLiteral("\t\t"), 10},
               {10, QStringLiteral("\r\n\v"), 10}, {9, QStringLiteral("\r\r"), 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    MessageOwner owner;
    auto* edit = new CChatRichEdit(&owner);
    edit->insertPlainText(QString(c.before, QLatin1Char('a')));
    edit->SetTextLimit(10);
    for (QChar ch : c.typed) {
      if (ch == u'\t') QTest::keyClick(edit, Qt::Key_Tab);
      else if (ch == u'\r') QTest::keyClick(edit, Qt::Key_Return);
      else if (ch == u'\n') QTest::keyClick(edit, Qt::Key_Enter, Qt::KeypadModifier);
      else if (ch == u'\v') QTest::keyClick(edit, Qt::Key_Return, Qt::ShiftModifier);
      else QTest::keyClicks(edit, QString(ch));
    }
    EXPECT_EQ(edit->document()->characterCount() - 1, c.after);
  }
}

// A picture that cannot go in throws to the caller; a picture file must be a bitmap.
TEST(ChatRichEditTest, APictureThatCannotGoInThrows) {
  TestSkin skin;
  const QString bmp = skin.Write(QStringLiteral("face.bmp"), TestSkin::Solid(6, 6, kRed));
  const QString png = skin.Path(QStringLiteral("face.png"));
  ASSERT_TRUE(TestSkin::Solid(6, 6, kRed).save(png, "PNG"));
  const QString bmpNamedPng = skin.Path(QStringLiteral("bitmap.png"));
  ASSERT_TRUE(QFile::copy(bmp, bmpNamedPng));
  const QString wide = skin.Path(QStringLiteral("wide.bmp"));  // wider than any skin picture may be
  ASSERT_TRUE(TestSkin::Solid(5000, 2, kRed).save(wide, "BMP"));
  struct Case {
    QString path;
    bool inserted;
  } cases[] = {{bmp, true}, {bmpNamedPng, true}, {wide, true}, {png, false}, {skin.Path(QStringLiteral("none.bmp")), false}, {QString(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    MessageOwner owner;
    auto* edit = new CChatRichEdit(&owner);
    edit->insertPlainText(QStringLiteral("x"));
    if (c.inserted) {
      EXPECT_NO_THROW(edit->InsertImageFile(c.path, "/f"));
      EXPECT_EQ(edit->GetTextWithImageCodes(false, nullptr), "x/f");
    } else {
      try {
        edit->InsertImageFile(c.path, "/f");
        ADD_FAILURE() << "no exception";
      } catch (const CChatRichEdit::InsertError& e) {
        EXPECT_EQ(e.status(), CChatRichEdit::InsertError::kNoPicture);
      }
      EXPECT_EQ(edit->GetTextWithImageCodes(false, nullptr), "x");
    }
    EXPECT_EQ(edit->ImageCodeCount(), 1u);  // the code is kept either way
  }
  CChatRichEdit edit;
  EXPECT_THROW(edit.InsertImage(QImage(), std::string()), CChatRichEdit::InsertError);
  EXPECT_EQ(edit.ImageCodeCount(), 0u);
  EXPECT_EQ(edit.document()->characterCount() - 1, 0);
}

// A paste takes at most 1023 bytes of the clipboard's text and never half a double-byte character. The
// selected pictures' long codes leave room for more than those bytes.
TEST(ChatRichEditTest, APasteIsCutAtItsByteBoundOnAWholeCharacter) {
  const QString han(QChar(0x4E2D));  // two bytes in the ANSI code page
  struct Case {
    QString clipboard, pasted;
  } cases[] = {
      {QString(600, han[0]), QString(511, han[0])},                                    // 1022 bytes
      {QLatin1Char('a') + QString(600, han[0]), QLatin1Char('a') + QString(511, han[0])},  // 1023 bytes
      {QString(1100, QLatin1Char('b')), QString(1023, QLatin1Char('b'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pasted.size());
    MessageOwner owner;
    auto* edit = new CChatRichEdit(&owner);
    for (int i = 0; i < 40; ++i) edit->InsertImage(TestSkin::Solid(4, 4, kRed), std::string(31, static_cast<char>('A' + i % 26)));
    edit->selectAll();
    owner.answer = 0;
    std::string pasted;
    owner.onMessage = [&](UINT msg, LPARAM lParam) {
      if (msg == WM_CHAT_PASTE) pasted = reinterpret_cast<const char*>(lParam);
    };
    EXPECT_EQ(edit->PasteTextWithinLimit(c.clipboard), 1);
    EXPECT_LE(pasted.size(), 1023u);
    EXPECT_EQ(QString::fromStdU16String(plat::ToUtf16(pasted, CP_ACP)), c.pasted);
  }
}

TEST(ChatRichEditTest, TheControlsOwnPasteNotesWhereItBeganAndAsksNoOwner) {
  MessageOwner owner;
  auto* edit = new CChatRichEdit(&owner);
  edit->insertPlainText(QString(270, QLatin1Char('a')));
  auto* mime = new QMimeData;
  mime->setText(QStringLiteral("0123456789"));
  edit->insertFromMimeDataForTest(mime);
  delete mime;
  EXPECT_EQ(edit->toPlainText(), QString(270, QLatin1Char('a')) + QStringLiteral("0123456789"));
  EXPECT_EQ(edit->PastePosition(), 270);
  EXPECT_TRUE(owner.Take(WM_CHAT_PASTE).empty());
  auto* other = new CChatRichEdit(&owner);
  // The change notices can be switched off and on.
  EXPECT_EQ(other->NotifyMask(), ENM_CHANGE);
  other->SetNotifyMask(0);
  EXPECT_EQ(other->NotifyMask(), 0u);
}

// The limit holds however the text comes in: a paste, a drop or a text composed in an input method.
TEST(ChatRichEditTest, TheLimitHoldsForEveryWayTextComesIn) {
  const QString given = QStringLiteral("0123456789");
  const struct Case {
    const char* way;
    int limit;
    bool selectTwo;  // the two first characters selected: the text replaces them
    QString shown;
  } cases[] = {
      {"paste", 12, false, QStringLiteral("aaaaaaaa0123")},   {"drop", 12, false, QStringLiteral("aaaaaaaa0123")},
      {"compose", 12, false, QStringLiteral("aaaaaaaa0123")}, {"paste", 12, true, QStringLiteral("012345aaaaaa")},
      {"compose", 12, true, QStringLiteral("012345aaaaaa")},  {"paste", 8, false, QStringLiteral("aaaaaaaa")},
      {"drop", 8, false, QStringLiteral("aaaaaaaa")},         {"compose", 8, false, QStringLiteral("aaaaaaaa")},
      {"paste", 0, false, QStringLiteral("aaaaaaaa0123456789")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.way) + " limit " + std::to_string(c.limit) + (c.selectTwo ? " over a selection" : ""));
    QWidget owner;
    DropEdit* edit = ShownDropEdit(&owner, QSize(300, 100));
    edit->insertPlainText(QString(8, QLatin1Char('a')));
    edit->SetTextLimit(c.limit);
    QTextCursor at = edit->textCursor();
    if (c.selectTwo) {
      at.setPosition(0);
      at.setPosition(2, QTextCursor::KeepAnchor);
    } else {
      at.movePosition(QTextCursor::End);
    }
    edit->setTextCursor(at);
    QMimeData mime;
    mime.setText(given);
    if (std::string(c.way) == "paste") {
      edit->insertFromMimeDataForTest(&mime);
    } else if (std::string(c.way) == "drop") {
      const QPointF end = edit->cursorRect(at).center() + QPointF(20, 0);
      QDropEvent drop(end, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      edit->dropEvent(&drop);
    } else {
      QInputMethodEvent commit;
      commit.setCommitString(given);
      QApplication::sendEvent(edit, &commit);
    }
    EXPECT_EQ(c.shown.toStdString(), edit->toPlainText().toStdString());
  }
}

TEST(FormatRichEditTest, ContentGoesOutAsBytesAndAMissingResourceLeavesItAlone) {
  CFormatRichEdit edit;
  edit.SetContent("plain words");
  std::vector<char> bytes;
  edit.GetContentBytes(&bytes, false);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "plain words");
  edit.GetContentBytes(&bytes, true);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 5), "{\\rtf");
  EXPECT_FALSE(edit.LoadResourceContent(424242));
  EXPECT_EQ(edit.toPlainText(), QStringLiteral("plain words"));
}

TEST(FormatRichEditTest, RtfLoadsFormattedTextAndMixedSelectionsAnswerMinusOne) {
  CFormatRichEdit edit;
  edit.SetContent("{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}plain {\\b bold}\\par next}");
  EXPECT_EQ(edit.toPlainText(), QStringLiteral("plain bold\nnext"));
  edit.selectAll();
  EXPECT_EQ(edit.IsSelectionBold(), -1);
  edit.ToggleSelectionBold();
  EXPECT_EQ(edit.IsSelectionBold(), 1);
  edit.ToggleSelectionBold();
  EXPECT_EQ(edit.IsSelectionBold(), 0);
  edit.SetContent("{rtf is not here");
  EXPECT_EQ(edit.toPlainText(), QStringLiteral("{rtf is not here"));
  std::string rtf;
  edit.selectAll();
  edit.ToggleSelectionItalic();
  edit.GetContent(&rtf, true);
  CFormatRichEdit back;
  back.SetContent(rtf);
  back.selectAll();
  EXPECT_EQ(back.toPlainText(), edit.toPlainText());
  EXPECT_EQ(back.IsSelectionItalic(), 1);
  QString shown;
  CFormatRichEdit::SetMessageBoxHook([&](const QString& t) { shown = t; });
  EXPECT_FALSE(edit.LoadFile(QStringLiteral("/no/such/file.rtf")));
  EXPECT_EQ(shown, QStringLiteral("无效的文件名。"));
  CFormatRichEdit::SetMessageBoxHook(nullptr);
}

// A red picture of the given size as PNG bytes, as an RTF \pngblip carries it (empty when it cannot be made).
QByteArray RedPng(int w, int h) {
  QImage red(w, h, QImage::Format_RGB32);
  red.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!red.save(&buffer, "PNG")) png.clear();
  return png;
}

// Paragraph indents and spacing, sub- and superscript, pictures and table cells come in from RTF and,
// but for the table, go out again as they came.
// What an RTF document brings is bounded: a long run of escaped double-byte text goes in by whole
// characters to the limit, and a picture larger than any the box shows is left out.
TEST(FormatRichEditTest, RtfTextRunsAndPicturesStayWithinTheirBounds) {
  CChatRichEdit edit;
  edit.SetTextLimit(11);
  std::string run;
  for (int i = 0; i < 200000; ++i) run += "\\'c4\\'e3";  // 你 in the code page, 200000 times
  edit.SetContent("{\\rtf1\\ansi a" + run + "}");
  EXPECT_EQ(QStringLiteral("a") + QString(10, QChar(0x4F60)), edit.toPlainText());
  const QByteArray png = RedPng(5000, 1);
  ASSERT_FALSE(png.isEmpty());
  CFormatRichEdit pictures;
  pictures.SetContent("{\\rtf1\\ansi a{\\pict\\pngblip " + png.toHex().toStdString() + "}b}");
  EXPECT_EQ(QStringLiteral("ab"), pictures.toPlainText());
}

TEST(FormatRichEditTest, RtfCarriesIndentsSpacingScriptsPicturesAndCells) {
  const QByteArray png = RedPng(3, 2);
  ASSERT_FALSE(png.isEmpty());
  const std::string hex = png.toHex().toStdString();
  CFormatRichEdit edit;
  const qreal dpi = edit.logicalDpiX();
  const auto px = [dpi](int twips) { return twips * dpi / 1440.0; };
  edit.SetContent("{\\rtf1\\ansi\\pard\\li720\\ri360\\fi-360\\sb120\\sa240 Indented\\par"
                  "\\pard\\sl360\\slmult1 H{\\sub 2}O x{\\super 2}\\nosupersub y\\par"
                  "\\pard\\sl-300 a{\\pict\\pngblip\\picw3\\pich2\\picwgoal600\\pichgoal300 " + hex + "}b\\par"
                  "\\pard{\\*\\shppict{\\pict\\pngblip " + hex + "}}{\\nonshppict{\\pict\\wmetafile8 0100}}"
                  "{\\pict\\wmetafile8 0100}\\par"
                  "\\pard\\trowd\\intbl A\\cell B\\cell\\row C}");
  EXPECT_EQ(QStringLiteral("Indented\nH2O x2y\na\uFFFCb\n\uFFFC\nA\tB\nC"), edit.toPlainText())
      << "one picture for the \\shppict pair, none for a metafile";
  const auto check = [&](const CFormatRichEdit& e, bool withCells) {
    QTextBlock b = e.document()->begin();
    QTextBlockFormat f = b.blockFormat();
    EXPECT_NEAR(px(720), f.leftMargin(), 0.5);
    EXPECT_NEAR(px(360), f.rightMargin(), 0.5);
    EXPECT_NEAR(px(-360), f.textIndent(), 0.5);
    EXPECT_NEAR(px(120), f.topMargin(), 0.5);
    EXPECT_NEAR(px(240), f.bottomMargin(), 0.5);
    b = b.next();
    EXPECT_EQ(QTextBlockFormat::ProportionalHeight, b.blockFormat().lineHeightType());
    EXPECT_EQ(150, b.blockFormat().lineHeight());
    EXPECT_EQ(0, b.blockFormat().leftMargin()) << "\\pard ends the indents";
    const auto scriptAt = [&](int at) {
      QTextCursor c(b);
      c.setPosition(b.position() + at + 1);
      return c.charFormat().verticalAlignment();
    };
    EXPECT_EQ(QTextCharFormat::AlignNormal, scriptAt(0));
    EXPECT_EQ(QTextCharFormat::AlignSubScript, scriptAt(1));
    EXPECT_EQ(QTextCharFormat::AlignSuperScript, scriptAt(5));
    EXPECT_EQ(QTextCharFormat::AlignNormal, scriptAt(6));
    b = b.next();
    EXPECT_EQ(QTextBlockFormat::FixedHeight, b.blockFormat().lineHeightType());
    EXPECT_NEAR(px(300), b.blockFormat().lineHeight(), 0.5);
    QTextCursor c(b);
    c.setPosition(b.position() + 2);
    ASSERT_TRUE(c.charFormat().isImageFormat());
    const QTextImageFormat image = c.charFormat().toImageFormat();
    EXPECT_NEAR(px(600), image.width(), 0.5);
    EXPECT_NEAR(px(300), image.height(), 0.5);
    const QImage shown = e.document()->resource(QTextDocument::ImageResource, QUrl(image.name())).value<QImage>();
    ASSERT_EQ(QSize(3, 2), shown.size());
    EXPECT_EQ(QColor(Qt::red), shown.pixelColor(2, 1));
    if (withCells) EXPECT_EQ(QStringLiteral("A\tB"), b.next().next().text());
  };
  check(edit, true);
  std::string rtf;
  edit.GetContent(&rtf, true);
  CFormatRichEdit back;
  back.SetContent(rtf);
  EXPECT_EQ(edit.toPlainText(), back.toPlainText());
  check(back, false);
}

TEST(FormatRichEditTest, RtfCarriesFaceSizeColourAndAlignment) {
  CFormatRichEdit edit;
  edit.SetContent(
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fnil Arial;}{\\f1\\fnil{\\*\\falt x}Courier New;}}"
      "{\\colortbl ;\\red200\\green30\\blue30;}"
      "\\pard\\qc {\\f1\\fs28\\cf1 red}\\par\\pard plain}");
  EXPECT_EQ(edit.toPlainText(), QStringLiteral("red\nplain"));
  QTextCursor c(edit.document());
  c.setPosition(1);
  edit.setTextCursor(c);
  EXPECT_EQ(edit.GetSelectionFaceName(), QStringLiteral("Courier New"));
  EXPECT_EQ(edit.GetSelectionFontSize(), 14);
  EXPECT_EQ(c.charFormat().foreground().color(), QColor(200, 30, 30));
  EXPECT_EQ(edit.IsParagraphCenter(), 1);
  c.setPosition(6);
  edit.setTextCursor(c);
  EXPECT_EQ(edit.IsParagraphLeft(), 1);
  // What the control writes it reads back the same.
  edit.selectAll();
  edit.SetSelectionColor(RGB(10, 20, 240));
  edit.SetSelectionFontSize(11);
  edit.SetSelectionFaceName(QStringLiteral("Serif"));
  c.setPosition(6);
  edit.setTextCursor(c);
  edit.SetParagraphRight();
  std::string rtf;
  edit.GetContent(&rtf, true);
  CFormatRichEdit back;
  back.SetContent(rtf);
  EXPECT_EQ(back.toPlainText(), edit.toPlainText());
  back.selectAll();
  EXPECT_EQ(back.GetSelectionFontSize(), 11);
  EXPECT_EQ(back.GetSelectionFaceName(), QStringLiteral("Serif"));
  QTextCursor b(back.document());
  b.setPosition(1);
  EXPECT_EQ(b.charFormat().foreground().color(), QColor(10, 20, 240));
  back.setTextCursor(b);
  EXPECT_EQ(back.IsParagraphCenter(), 1);
  b.setPosition(6);
  back.setTextCursor(b);
  EXPECT_EQ(back.IsParagraphRight(), 1);
  // Bullets and protected text too.
  edit.selectAll();
  edit.ToggleParagraphBullet();
  edit.ToggleSelectionProtected();
  edit.GetContent(&rtf, true);
  CFormatRichEdit again;
  again.SetContent(rtf);
  EXPECT_EQ(again.toPlainText(), edit.toPlainText());
  again.selectAll();
  EXPECT_EQ(again.IsParagraphBulleted(), 1);
  EXPECT_EQ(again.IsSelectionProtected(), 1);
  edit.ToggleParagraphBullet();
  edit.GetContent(&rtf, true);
  again.SetContent(rtf);
  again.selectAll();
  EXPECT_EQ(again.IsParagraphBulleted(), 0);
}

// A bullet puts the paragraph's text 160 twips (a ninth of an inch) right of where it stood, at the
// control's resolution, and so does a bulleted paragraph read from RTF; taking the bullet off puts it back.
TEST(FormatRichEditTest, ABulletIndentsByOneHundredSixtyTwips) {
  CFormatRichEdit edit;
  edit.resize(300, 200);
  edit.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
  edit.SetContent("first\nsecond");
  const double offset = 160.0 * edit.logicalDpiX() / 1440.0;
  // Where the block's first line begins, in document coordinates.
  auto textX = [](const CFormatRichEdit& e, int block) -> double {
    QApplication::processEvents();  // laid out
    const QTextBlock b = e.document()->findBlockByNumber(block);
    if (!b.layout() || b.layout()->lineCount() < 1) {
      ADD_FAILURE() << "block " << block << " not laid out";
      return -1000;
    }
    return b.layout()->lineAt(0).x() + e.document()->documentLayout()->blockBoundingRect(b).x();
  };
  const double plain = textX(edit, 0);
  QTextCursor c(edit.document());
  edit.setTextCursor(c);
  edit.ToggleParagraphBullet();
  ASSERT_EQ(edit.IsParagraphBulleted(), 1);
  EXPECT_NEAR(textX(edit, 0) - plain, offset, 0.05);
  EXPECT_NEAR(textX(edit, 1), plain, 0.05);
  std::string rtf;
  edit.GetContent(&rtf, true);
  CFormatRichEdit back;
  back.resize(300, 200);
  back.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&back));
  back.SetContent(rtf);
  EXPECT_NEAR(textX(back, 0) - textX(back, 1), offset, 0.05);
  edit.ToggleParagraphBullet();
  EXPECT_NEAR(textX(edit, 0), plain, 0.05);
}

// A bullet keeps the first paragraph's start and its offset (160 twips where it had none) for every
// paragraph of the selection; taking it off sets the offset to 0.
TEST(FormatRichEditTest, ABulletKeepsTheParagraphsOffset) {
  auto textX = [](const CFormatRichEdit& e, int block) -> double {
    QApplication::processEvents();
    const QTextBlock b = e.document()->findBlockByNumber(block);
    if (!b.layout() || b.layout()->lineCount() < 1) {
      ADD_FAILURE() << "block " << block << " not laid out";
      return -1000;
    }
    return b.layout()->lineAt(0).x() + e.document()->documentLayout()->blockBoundingRect(b).x();
  };
  struct Case {
    const char* paragraphs;  // RTF paragraph words of the first paragraph; the second is plain
    int textOn0, textOn1;    // twips right of a plain paragraph where the texts stand with the bullet
    int textOff0, textOff1;  // and after it is taken off again
  } cases[] = {
      {"", 160, 160, 0, 0},
      {"\\li720\\fi-360", 720, 720, 360, 360},
      {"\\li300", 460, 460, 300, 300},
      {"\\li400\\fi-100", 400, 400, 300, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paragraphs);
    CFormatRichEdit edit;
    edit.resize(400, 200);
    edit.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
    edit.SetContent("plain");
    const double plain = textX(edit, 0);
    const double twip = edit.logicalDpiX() / 1440.0;
    edit.SetContent(std::string("{\\rtf1\\ansi \\pard") + c.paragraphs + " one\\par\\pard two}");
    ASSERT_EQ(edit.document()->blockCount(), 2);
    edit.selectAll();
    edit.ToggleParagraphBullet();
    ASSERT_EQ(edit.IsParagraphBulleted(), 1);
    EXPECT_NEAR(textX(edit, 0) - plain, c.textOn0 * twip, 0.6);
    EXPECT_NEAR(textX(edit, 1) - plain, c.textOn1 * twip, 0.6);
    // Saved and read back, the bullets stand where they stood.
    std::string rtf;
    edit.GetContent(&rtf, true);
    CFormatRichEdit back;
    back.resize(400, 200);
    back.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&back));
    back.SetContent(rtf);
    back.selectAll();
    EXPECT_EQ(back.IsParagraphBulleted(), 1);
    EXPECT_NEAR(textX(back, 0) - plain, c.textOn0 * twip, 0.6);
    EXPECT_NEAR(textX(back, 1) - plain, c.textOn1 * twip, 0.6);
    edit.ToggleParagraphBullet();
    ASSERT_EQ(edit.IsParagraphBulleted(), 0);
    EXPECT_NEAR(textX(edit, 0) - plain, c.textOff0 * twip, 0.6);
    EXPECT_NEAR(textX(edit, 1) - plain, c.textOff1 * twip, 0.6);
  }
}

TEST(FormatRichEditTest, AFailedSaveKeepsTheOldFileAndSaysSo) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("note.txt"));
  {
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("the old note");
  }
  CFormatRichEdit edit;
  edit.SetContent(std::string(64 * 1024, 'x'));
  QString shown;
  CFormatRichEdit::SetMessageBoxHook([&](const QString& t) { shown = t; });
  // Files may grow to 4 KB only: the write fails part of the way.
  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool saved = edit.SaveFile(path, false);
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, oldHandler);
  CFormatRichEdit::SetMessageBoxHook(nullptr);
  EXPECT_FALSE(saved);
  EXPECT_EQ(shown, QStringLiteral("保存文档失败。"));
  QFile back(path);
  ASSERT_TRUE(back.open(QIODevice::ReadOnly));
  EXPECT_EQ(back.readAll(), QByteArray("the old note"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("note.txt")});
  // Room enough: the new content replaces it.
  edit.SetContent("new text");
  EXPECT_TRUE(edit.SaveFile(path, false));
  back.close();
  ASSERT_TRUE(back.open(QIODevice::ReadOnly));
  EXPECT_EQ(back.readAll(), QByteArray("new text"));
}

// A file of any size streams in by pieces and the control keeps what its text limit holds; a huge
// (sparse) file loads at once, as only that much is ever read.
TEST(FormatRichEditTest, ALargeFileKeepsWhatTheTextLimitHolds) {
  QTemporaryDir dir;
  const auto write = [&](const QString& name, const QByteArray& head, qint64 size, char fill) {
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(head);
    if (fill) f.write(QByteArray(static_cast<qsizetype>(size - head.size()), fill));
    else EXPECT_TRUE(f.resize(size));  // a hole of zeros
    return path;
  };
  const qint64 mib = 1 << 20;
  const struct Case {
    const char* name;
    QByteArray head;
    qint64 size;
    char fill;
    int chatLimit;  // 0: the plain control
    int kept;
    QChar last;
  } cases[] = {
      {"small.txt", "", 300, 'a', 0, 300, u'a'},
      {"big.txt", "", mib + 1, 'a', 0, CFormatRichEdit::kDefaultTextLimit, u'a'},
      {"big.rtf", "{\\rtf1\\ansi {\\b ", 2 * mib, 'b', 0, CFormatRichEdit::kDefaultTextLimit, u'b'},
      {"huge.txt", "x", 4096 * mib, 0, 0, CFormatRichEdit::kDefaultTextLimit, QChar(0)},
      {"huge.rtf", "{\\rtf1 yy", 4096 * mib, 0, 0, CFormatRichEdit::kDefaultTextLimit, QChar(0)},
      {"limited.txt", "", mib, 'c', 10, 10, u'c'},
      {"limited.rtf", "{\\rtf1 ", mib, 'd', 10, 10, u'd'},
  };
  QString shown;
  CFormatRichEdit::SetMessageBoxHook([&](const QString& t) { shown = t; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CFormatRichEdit> edit;
    if (c.chatLimit) {
      auto* chat = new CChatRichEdit;
      chat->SetTextLimit(c.chatLimit);
      edit.reset(chat);
    } else {
      edit = std::make_unique<CFormatRichEdit>();
    }
    edit->SetContent("replaced");
    EXPECT_TRUE(edit->LoadFile(write(QString::fromLatin1(c.name), c.head, c.size, c.fill)));
    const QString text = edit->toPlainText();
    EXPECT_EQ(c.kept, text.size());
    EXPECT_EQ(c.last, text.back());
    EXPECT_FALSE(text.contains(QStringLiteral("replaced")));
  }
  EXPECT_TRUE(shown.isEmpty());
  CFormatRichEdit::SetMessageBoxHook(nullptr);
}

// A path that is no regular file is refused at once with the open message, the content kept: a FIFO
// without a writer would hold the program, a device would load what it gives.
TEST(FormatRichEditTest, LoadFileRefusesWhatIsNoRegularFileWithoutWaiting) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath(QStringLiteral("pipe.rtf"));
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  // A writer waits for the FIFO to be opened, so a control that opened it would read its text.
  std::thread writer([path = QFile::encodeName(fifo).toStdString()] {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    ssize_t ignored = ::write(fd, "from the pipe", 13);
    (void)ignored;
    ::close(fd);
  });
  CFormatRichEdit edit;
  QString shown;
  CFormatRichEdit::SetMessageBoxHook([&](const QString& t) { shown = t; });
  for (const QString& path : {fifo, QStringLiteral("/dev/null")}) {
    SCOPED_TRACE(path.toStdString());
    edit.SetContent("kept");
    shown.clear();
    EXPECT_FALSE(edit.LoadFile(path));
    EXPECT_EQ(shown, QStringLiteral("打开文档失败。"));
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("kept"));
  }
  CFormatRichEdit::SetMessageBoxHook(nullptr);
  // Let a writer still waiting go: opened for reading and writing, the FIFO opens at once and takes its text.
  const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  writer.join();
  if (reader >= 0) ::close(reader);
}

TEST(FormatRichEditTest, FileMessagesComeInTheLanguageGiven) {
  QString shown;
  CFormatRichEdit::SetMessageBoxHook([&](const QString& t) { shown = t; });
  CFormatRichEdit edit;
  CFormatRichEdit::SetFileMessageText(CFormatRichEdit::kInvalidFileNameText, QStringLiteral("Invalid filename."));
  EXPECT_FALSE(edit.LoadFile(QString()));
  EXPECT_EQ(shown, QStringLiteral("Invalid filename."));
  CFormatRichEdit::SetFileMessageText(CFormatRichEdit::kInvalidFileNameText, QString());
  EXPECT_FALSE(edit.LoadFile(QString()));
  EXPECT_EQ(shown, QStringLiteral("无效的文件名。"));
  CFormatRichEdit::SetMessageBoxHook(nullptr);
}

TEST(FormatRichEditTest, WordWrapWidthIsInTwips) {
  CFormatRichEdit edit;
  struct Case {
    bool wrap;
    int width;
    QTextEdit::LineWrapMode mode;
    int pixels;  // for a fixed width: at the control's resolution
  };
  const int inch = edit.logicalDpiX();
  for (const Case& c : {Case{true, 0, QTextEdit::WidgetWidth, 0}, Case{false, 0, QTextEdit::NoWrap, 0},
                        Case{true, 1, QTextEdit::NoWrap, 0}, Case{true, 1440, QTextEdit::FixedPixelWidth, inch},
                        Case{false, 2880, QTextEdit::FixedPixelWidth, 2 * inch}}) {
    edit.SetWordWrap(c.wrap, c.width);
    EXPECT_EQ(edit.lineWrapMode(), c.mode) << c.wrap << " " << c.width;
    if (c.mode == QTextEdit::FixedPixelWidth) EXPECT_EQ(edit.lineWrapColumnOrWidth(), c.pixels) << c.width;
  }
}

// ---------------------------------------------------------------------------

TEST(ToolBarExTest, SavedStateRoundTripsAndAShortBlockIsRefused) {
  CToolBarEx bar;
  std::vector<ctl::TBBUTTON> buttons(3);
  buttons[0] = {0, 32822, ctl::TBSTATE_ENABLED, 0, {0, 0}, 0, -1};
  buttons[1] = {8, 0, 0, ctl::TBSTYLE_SEP, {0, 0}, 0, -1};
  buttons[2] = {1, 32823, ctl::TBSTATE_ENABLED, 0, {0, 0}, 0, -1};
  bar.SetButtons(buttons);
  bar.SetButtonSet();
  bar.SetTextOptions(2);
  bar.SetIconOptions(1);
  const auto block = bar.SaveState();
  EXPECT_FALSE(bar.RestoreState(std::vector<uint8_t>(block.begin(), block.begin() + 7)));
  EXPECT_EQ(bar.Buttons().size(), 3u);
  EXPECT_TRUE(bar.RestoreState(std::vector<uint8_t>(block.begin(), block.begin() + 8)));
  EXPECT_TRUE(bar.Buttons().empty());
  EXPECT_EQ(bar.TextOption(), 2);
  EXPECT_EQ(bar.IconOption(), 1);
  EXPECT_TRUE(bar.RestoreState(block));
  EXPECT_EQ(bar.Buttons().size(), 3u);
  // The block's records come back as saved, also a button of a command the set never held.
  std::vector<ctl::TBBUTTON> other = buttons;
  other.insert(other.begin() + 1, {2, 40000, ctl::TBSTATE_ENABLED, 0, {0, 0}, 0, -1});
  EXPECT_TRUE(bar.RestoreState(ctl::SaveToolbarBlock(1, 2, other)));
  ASSERT_EQ(bar.Buttons().size(), 4u);
  EXPECT_EQ(bar.Buttons()[1].idCommand, 40000);
  EXPECT_EQ(bar.Buttons()[2].idCommand, 0);
  // The options are remembered, not applied: state, data, text slot and style stay as saved, and
  // so does the picture size.
  std::vector<ctl::TBBUTTON> saved = buttons;
  saved[0] = {0, 32822, ctl::TBSTATE_ENABLED | ctl::TBSTATE_CHECKED, 0, {0, 0}, 77, -1};
  EXPECT_TRUE(bar.RestoreState(ctl::SaveToolbarBlock(0, 0, saved)));
  EXPECT_EQ(bar.IconOption(), 0);
  EXPECT_EQ(bar.TextOption(), 0);
  EXPECT_EQ(bar.ImageSize(), QSize(32, 32));
  ASSERT_EQ(bar.Buttons().size(), 3u);
  EXPECT_EQ(bar.Buttons()[0].fsState, ctl::TBSTATE_ENABLED | ctl::TBSTATE_CHECKED);
  EXPECT_EQ(bar.Buttons()[0].dwData, 77u);
  EXPECT_EQ(bar.Buttons()[0].iString, -1);
  EXPECT_EQ(bar.Buttons()[0].fsStyle, 0);
  bar.Reset();
  EXPECT_EQ(bar.Buttons().size(), 3u);
  EXPECT_EQ(bar.TextOption(), 0);
}

TEST(ToolBarExTest, ButtonsShowTheOwnersTextsInItsLanguage) {
  CToolBarEx bar;
  bar.SetButtons({{0, 32822, ctl::TBSTATE_ENABLED, 0, {0, 0}, 0, -1}, {1, 32823, ctl::TBSTATE_ENABLED, 0, {0, 0}, 0, -1}});
  bar.SetButtonSet();
  auto labels = [&] {
    QStringList out;
    for (QToolButton* b : bar.findChildren<QToolButton*>())
      if (b->objectName() != QLatin1String("qt_toolbar_ext_button")) out << b->text();
    return out;
  };
  EXPECT_EQ(labels(), (QStringList{QStringLiteral("字体"), QStringLiteral("表情")}));
  CToolBarEx::SetCommandText(32822, QStringLiteral("Font"));
  CToolBarEx::SetCommandText(32823, QStringLiteral("Emoticons"));
  bar.Retext();
  EXPECT_EQ(labels(), (QStringList{QStringLiteral("Font"), QStringLiteral("Emoticons")}));
  EXPECT_EQ(bar.ButtonSet()[0].text, "Font");
  // An empty text gives the built-in one back.
  CToolBarEx::SetCommandText(32822, QString());
  CToolBarEx::SetCommandText(32823, QString());
  bar.Retext();
  EXPECT_EQ(labels(), (QStringList{QStringLiteral("字体"), QStringLiteral("表情")}));
}

}  // namespace
