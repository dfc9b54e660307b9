// Widget tests of the drawn menu and the picture buttons' wider interface: what each call changes, drawn offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBitmap>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QStyleFactory>
#include <QStyleHints>
#include <QStyleOption>
#include <QTest>
#include <QTimer>
#include <QtEndian>
#include <memory>

#include "test_skin.h"
#include "ui/controls/control_messages.h"
#include "ui/controls/shaped_button.h"
#include "ui/controls/skin.h"
#include "ui/controls/skin_button.h"
#include "ui/controls/skin_toolbar.h"
#include "ui/controls/styled_button.h"
#include "ui/controls/trel_menu.h"

namespace {

// Three distinct cell colours, so a single sampled pixel shows which picture or cell was drawn.
const QColor kRed(200, 30, 30), kGreen(30, 160, 60), kBlue(30, 60, 200);
// The parent's fill colour differs from all three cell colours, so a pixel of this colour can only
// mean the parent shows through.
const QColor kParentBg(10, 220, 230);

// Gives each action's text in menu order, with a separator as "-". For example, A, a separator and
// B become {"A", "-", "B"}, which the cases compare whole.
QStringList Texts(const QMenu& m) {
  QStringList out;
  for (QAction* a : m.actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
  return out;
}

// Builds a tool bar resource from 16-bit little-endian words: a leading 1, then the width, the
// height and the command count, then each command. For example, (16, 15, {501, 0, 502}) gives 7
// words, or 14 bytes.
QByteArray ToolbarResource(int w, int h, std::initializer_list<quint16> commands) {
  QByteArray out;
  // Writes each value low byte first through qToLittleEndian, so the bytes are the same on any
  // host.
  auto word = [&](quint16 v) {
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
  };
  word(1);
  word(static_cast<quint16>(w));
  word(static_cast<quint16>(h));
  // The count comes from the list itself. Cutting the result with left(9) keeps four whole words
  // and one byte of the fifth, so a header that promises commands has too few bytes behind it.
  word(static_cast<quint16>(commands.size()));
  for (quint16 c : commands) word(c);
  return out;
}

// A strip of 16 x 15 cells, one colour each.
QImage Strip(std::initializer_list<QColor> colours) {
  // Each colour gets a 16-pixel-wide column, so three colours give a 48 x 15 image.
  QImage img(16 * static_cast<int>(colours.size()), 15, QImage::Format_RGB32);
  int x = 0;
  for (const QColor& c : colours) {
    for (int y = 0; y < 15; ++y)
      for (int i = 0; i < 16; ++i) img.setPixelColor(x + i, y, c);
    // Cell k covers x from 16k to 16k + 15, so sampling a cell image at (4, 4) lands well inside
    // its colour.
    x += 16;
  }
  return img;
}

// Lays out, opens, optionally highlights, paints and grabs the menu, then hides it. The grab is in
// the menu's own coordinates, so points taken from actionGeometry index it directly.
QImage Shown(TrelMenu* m, QAction* active = nullptr) {
  // Re-sizes first, so items or states changed since the last call are measured before the popup
  // opens.
  m->adjustSize();
  m->popup(QPoint(0, 0));
  // An active action is drawn highlighted, which changes what some items show, such as which check
  // picture appears.
  if (active) m->setActiveAction(active);
  // Lets the popup and the active-action change be processed and painted before grab() reads the
  // pixels.
  QApplication::processEvents();
  const QImage img = m->grab().toImage();
  // Hiding lets the same menu be popped up again by the next call.
  m->hide();
  return img;
}

// ---------------------------------------------------------------------------

TEST(TrelMenuInterfaceTest, InsertPlacesByPositionOrBeforeTheCommandInAnySubMenu) {
  // One insertion case: where to insert, how to read that place, and the expected texts of the top
  // level and of the sub-menu.
  struct Case {
    const char* name;
    int position;
    UINT flags;
    QStringList top, sub;
  };
  // Position -1 by position appends at the end. Command 4 is D inside Sub, so New lands in the
  // sub-menu before D. Command 2 is B at the top level.
  const Case cases[] = {
      {"first by position", 0, MF_BYPOSITION, {"New", "A", "Sub", "B"}, {"C", "D"}},
      {"end by position", -1, MF_BYPOSITION, {"A", "Sub", "B", "New"}, {"C", "D"}},
      {"before a command of the sub-menu", 4, MF_BYCOMMAND, {"A", "Sub", "B"}, {"C", "New", "D"}},
      {"before a top-level command", 2, MF_BYCOMMAND, {"A", "Sub", "New", "B"}, {"C", "D"}},
  };
  // Each case starts from a fresh menu of A, Sub (C, D) and B, so the cases don't see one
  // another's insertions.
  for (const Case& c : cases) {
    TrelMenu m;
    m.AppendMenu(0, 1, QStringLiteral("A"));
    TrelMenu* sub = m.AppendPopup(QStringLiteral("Sub"));
    sub->AppendMenu(0, 3, QStringLiteral("C"));
    sub->AppendMenu(0, 4, QStringLiteral("D"));
    m.AppendMenu(0, 2, QStringLiteral("B"));
    // A non-null action is the mark of success. The case name is streamed so a failure names its
    // case.
    ASSERT_NE(m.InsertMenu(c.position, c.flags, 9, QStringLiteral("New")), nullptr) << c.name;
    EXPECT_EQ(Texts(m), c.top) << c.name;
    EXPECT_EQ(Texts(*sub), c.sub) << c.name;
    // Whatever lands at position 0, whether New or A, is owner-drawn.
    EXPECT_TRUE(m.ItemFlags(0) & MF_OWNERDRAW) << c.name;
  }
  TrelMenu m;
  m.AppendMenu(0, 1, QStringLiteral("A"));
  // A command found nowhere fails, and so does a position past the end. With one item, 5 is out of
  // range even though -1 appends.
  EXPECT_EQ(m.InsertMenu(77, MF_BYCOMMAND, 9, QStringLiteral("x")), nullptr);
  EXPECT_EQ(m.InsertMenu(5, MF_BYPOSITION, 9, QStringLiteral("x")), nullptr);
}

TEST(TrelMenuInterfaceTest, TextsAndSubMenusByPositionCommandOrText) {
  TrelMenu m;
  m.AppendMenu(0, 1, QStringLiteral("Call"));
  TrelMenu* sub = m.AppendPopup(QStringLiteral("Status"));
  sub->AppendMenu(0, 5, QStringLiteral("Online"));
  QString text;
  // Without a flag the lookup is by command, and it reaches command 5 inside the Status sub-menu.
  EXPECT_TRUE(m.GetMenuText(5, &text));
  EXPECT_EQ(text, QStringLiteral("Online"));
  EXPECT_TRUE(m.SetMenuText(0, QStringLiteral("Dial"), MF_BYPOSITION));
  EXPECT_TRUE(m.GetMenuText(0, &text, MF_BYPOSITION));
  EXPECT_EQ(text, QStringLiteral("Dial"));
  // Command 99 doesn't exist and position 7 is past the end, so both calls return false.
  EXPECT_FALSE(m.SetMenuText(99, QStringLiteral("x")));
  EXPECT_FALSE(m.GetMenuText(7, &text, MF_BYPOSITION));
  EXPECT_EQ(m.GetSubMenu(1), sub);
  EXPECT_EQ(m.GetSubMenu(QStringLiteral("Status")), sub);
  // Position 0 is a plain item, so it has no sub-menu to give.
  EXPECT_EQ(m.GetSubMenu(0), nullptr);
  EXPECT_EQ(m.GetSubMenu(QStringLiteral("Nope")), nullptr);
  const QString renamed = QStringLiteral("Available");
  // The search by text reaches into the sub-menu. The second call fails because no item is called
  // Online any more.
  EXPECT_TRUE(m.ModifyItem(QStringLiteral("Online"), &renamed));
  EXPECT_EQ(sub->actions().at(0)->text(), renamed);
  EXPECT_FALSE(m.ModifyItem(QStringLiteral("Online"), &renamed));
}

// A new popup starts with its own transparent colour (236, 233, 216, in use), whatever its parent's.
TEST(TrelMenuInterfaceTest, APopupStartsWithTheDefaultImageBackground) {
  // The colour the comment above names as every new popup's starting key.
  const COLORREF kDefault = RGB(236, 233, 216);
  // Runs once with a magenta key and once with the key cleared, to show the popup ignores either.
  for (bool clear : {false, true}) {
    TrelMenu m;
    if (clear)
      m.ClearImageBackground();
    else
      m.SetImageBackground(RGB(255, 0, 255));
    // Guards the check below: if the parent already had the default, the popup's key would prove
    // nothing.
    EXPECT_NE(m.ImageKey(), kDefault) << clear;
    TrelMenu* sub = m.AppendPopup(QStringLiteral("Sub"));
    EXPECT_EQ(sub->ImageKey(), kDefault) << clear;
    // A picture on the default colour is transparent there in the popup's item.
    QImage bitmap(16, 15, QImage::Format_RGB32);
    // Default background with one red pixel in the middle, so the corner should drop out and the
    // centre stay.
    bitmap.fill(QColor(236, 233, 216));
    bitmap.setPixelColor(8, 7, kRed);
    QAction* a = sub->AppendBitmapMenu(0, 77, QStringLiteral("Pic"), bitmap);
    // The item's icon is read back at the picture size of 16 x 15.
    const QImage shown = a->icon().pixmap(16, 15).toImage();
    // The corner matched the popup's key, so it becomes fully transparent. The red pixel at (8, 7)
    // is kept unchanged.
    EXPECT_EQ(shown.pixelColor(0, 0).alpha(), 0) << clear;
    EXPECT_EQ(shown.pixelColor(8, 7), kRed) << clear;
  }
}

TEST(TrelMenuInterfaceTest, DeletingByTextTakesTheSeparatorsAskedFor) {
  struct Case {
    int option;
    QStringList left;
  };
  // Deleting C from A - B - C: option 0 leaves both separators, options 1 and 2 also drop the
  // separator before C, and option 3 leaves only A and the first separator.
  const Case cases[] = {{0, {"A", "-", "B", "-"}}, {1, {"A", "-", "B"}}, {2, {"A", "-", "B"}}, {3, {"A", "-"}}};
  for (const Case& c : cases) {
    TrelMenu m;
    m.AppendMenu(0, 1, QStringLiteral("A"));
    m.AppendMenu(MF_SEPARATOR, 0, QString());
    m.AppendMenu(0, 2, QStringLiteral("B"));
    m.AppendMenu(MF_SEPARATOR, 0, QString());
    m.AppendMenu(0, 3, QStringLiteral("C"));
    EXPECT_TRUE(m.DeleteMenu(QStringLiteral("C"), c.option));
    // Streaming the option labels a failing case.
    EXPECT_EQ(Texts(m), c.left) << "option " << c.option;
  }
  TrelMenu m;
  // Removing by text from an empty menu reports failure.
  EXPECT_FALSE(m.RemoveMenu(QStringLiteral("C"), 1));
}

TEST(TrelMenuInterfaceTest, DeletingAPopupFreesItsSubMenusAndTheirItems) {
  TrelMenu m;
  m.AppendMenu(0, 1, QStringLiteral("A"));
  // QPointer becomes null when its object is destroyed, which is how freeing is observed below.
  QPointer<TrelMenu> sub = m.AppendPopup(QStringLiteral("Sub"));
  QPointer<TrelMenu> inner = sub->AppendPopup(QStringLiteral("Inner"));
  QPointer<QAction> item = inner->AppendMenu(0, 42, QStringLiteral("Deep"));
  // A popup two levels down still counts as one of the menu's own.
  EXPECT_TRUE(TrelMenu::IsOwnMenu(inner));
  // FindCommand searches every nested level from the top menu.
  EXPECT_EQ(m.FindCommand(42), item.data());
  // Position 1 is the Sub popup. Deleting it destroys Sub, Inner and the Deep action together.
  EXPECT_TRUE(m.DeleteMenu(1, MF_BYPOSITION));
  EXPECT_TRUE(sub.isNull());
  EXPECT_TRUE(inner.isNull());
  EXPECT_TRUE(item.isNull());
  // With the action gone, the command lookup finds nothing.
  EXPECT_EQ(m.FindCommand(42), nullptr);
  EXPECT_EQ(Texts(m), QStringList{"A"});
  // By command the item is found in a sub-menu.
  TrelMenu* again = m.AppendPopup(QStringLiteral("Again"));
  again->AppendMenu(0, 43, QStringLiteral("X"));
  // RemoveMenu by command finds 43 inside Again and takes only that item. The Again popup stays,
  // now empty.
  EXPECT_TRUE(m.RemoveMenu(43));
  EXPECT_TRUE(again->actions().isEmpty());
  // The command is gone, so deleting it again fails.
  EXPECT_FALSE(m.DeleteMenu(43));
}

TEST(TrelMenuInterfaceTest, DirectlyAddedItemsGetRecordsBeforeAMnemonicIsLookedUp) {
  TrelMenu m;
  m.AppendMenu(0, 1, QStringLiteral("&Open"));
  // addAction goes past AppendMenu, so no record is made and the count stays at 1.
  m.addAction(QStringLiteral("&Quit"));  // straight through the base menu
  EXPECT_EQ(m.RecordCount(), 1);
  // The mnemonic lookup first makes records for items that lack them. It then returns 1, the
  // position of &Quit, and the count becomes 2.
  EXPECT_EQ(TrelMenu::HandleMenuChar(QLatin1Char('q'), &m), 1);
  EXPECT_EQ(m.RecordCount(), 2);
  // The record made on demand is owner-drawn like any appended item.
  EXPECT_TRUE(m.ItemFlags(1) & MF_OWNERDRAW);
  // addSeparator again bypasses the records. UpdateMenu creates the missing one and returns true
  // for a TrelMenu.
  m.addSeparator();
  EXPECT_TRUE(TrelMenu::UpdateMenu(&m));
  // The separator's record holds exactly these two flags, with no MF_BYPOSITION.
  EXPECT_EQ(m.ItemFlags(2), MF_SEPARATOR | MF_OWNERDRAW);
  // Inserted by position, the record keeps MF_BYPOSITION until a modification.
  m.InsertMenu(0, MF_BYPOSITION, 0, QString());
  EXPECT_EQ(m.ItemFlags(0), MF_SEPARATOR | MF_OWNERDRAW | MF_BYPOSITION);
  m.InsertMenu(0, MF_BYPOSITION, 7, QStringLiteral("Seven"));
  EXPECT_EQ(m.ItemFlags(0), MF_BYPOSITION | MF_OWNERDRAW);
  const QString six = QStringLiteral("Six");
  // Modifying by command 7 replaces the record's flags with plain MF_OWNERDRAW, dropping
  // MF_BYPOSITION.
  EXPECT_TRUE(m.ModifyItem(7, &six, -1));
  EXPECT_EQ(m.ItemFlags(0), static_cast<UINT>(MF_OWNERDRAW));
  QMenu plain;
  // A plain QMenu has no records to synchronise, so UpdateMenu refuses it.
  EXPECT_FALSE(TrelMenu::UpdateMenu(&plain));
}

// A letter chooses its item as Return does: exec() of the menu that was opened gives the command.
TEST(TrelMenuInterfaceTest, AMnemonicLetterGivesTheCommandBackFromExec) {
  struct Case {
    QString keys;
    // Zero stands for no choice: exec() returns null and triggered never fires.
    int command;  // 0: exec gives nothing
  };
  // "mg" opens the More sub-menu with m and then chooses Gamma in it with g. "d" names a grayed
  // item, so nothing is chosen.
  const Case cases[] = {
      {QStringLiteral("b"), 11},
      {QStringLiteral("A"), 10},        // either case
      {QStringLiteral("mg"), 20},       // through the sub-menu
      {QStringLiteral("d"), 0},         // disabled: nothing chosen
  };
  for (const Case& c : cases) {
    // Labels every failure inside the loop with the keys of its case.
    SCOPED_TRACE(c.keys.toStdString());
    TrelMenu m;
    m.AppendMenu(0, 10, QStringLiteral("&Alpha"));
    m.AppendMenu(0, 11, QStringLiteral("&Beta"));
    m.AppendMenu(MF_GRAYED, 12, QStringLiteral("&Dim"));
    m.AppendPopup(QStringLiteral("&More"))->AppendMenu(0, 20, QStringLiteral("&Gamma"));
    int triggered = 0;
    // Commands are kept in each action's data, so the signal's action tells which command fired.
    QObject::connect(&m, &QMenu::triggered, [&](QAction* a) { triggered = a->data().toInt(); });
    // Zero-delay timers run in order once exec() spins its event loop. Each looks up the active
    // popup when it fires, so a key after one that opened a sub-menu goes to that sub-menu.
    for (int i = 0; i < c.keys.size(); ++i) {
      // The key is captured by value, because the timer fires after this loop iteration is over.
      QTimer::singleShot(0, [key = c.keys.at(i)] {
        QWidget* popup = QApplication::activePopupWidget();
        ASSERT_NE(popup, nullptr);
        QTest::keyClick(popup, key.toLatin1());
      });
    }
    // Whatever is still open is closed, so that exec() returns whatever the keys did.
    QTimer::singleShot(0, [] {
      while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    });
    // exec() blocks until the queued keys or the closing timer end the menu, then returns the
    // chosen action or null.
    QAction* chosen = m.exec(QPoint(0, 0));
    EXPECT_EQ(chosen ? chosen->data().toInt() : 0, c.command);
    // The signal and exec() must agree on the command in every case, including 0.
    EXPECT_EQ(triggered, c.command);
  }
}

TEST(TrelMenuInterfaceTest, RadioItemsDrawADotAndCheckItemsAMark) {
  TrelMenu m;
  QAction* radio = m.AppendMenu(MF_RADIOCHECK | MF_CHECKED, 1, QStringLiteral("Online"));
  QAction* check = m.AppendMenu(MF_CHECKED, 2, QStringLiteral("On top"));
  // Drawn with no active item, so the highlight doesn't cover the marks.
  const QImage img = Shown(&m);
  const QColor ink = m.palette().color(QPalette::WindowText);
  const int W = TrelMenu::ImageSize().width(), Hi = TrelMenu::ImageSize().height();
  // Computes an item's picture box: 1 in from the left, 2 down, plus half the height left after 4
  // pixels and the picture. For example, a 23-high item with Hi 15 gives dy 2 and a box top at top
  // + 4.
  auto boxOf = [&](QAction* a) {
    const QRect r = m.actionGeometry(a);
    const int dy = std::max(0, (r.height() - 4 - Hi) / 2);
    return QRect(r.left() + 1, r.top() + 2 + dy, W, Hi);
  };
  // The dot fills the middle of its 6 x 6 circle at (left + 5, top + 4).
  const QRect rb = boxOf(radio);
  // (7, 6) and (8, 7) lie in the middle of the dot, which spans 5 to 10 across and 4 to 9 down in
  // the box.
  EXPECT_EQ(img.pixelColor(rb.left() + 7, rb.top() + 6), ink);
  EXPECT_EQ(img.pixelColor(rb.left() + 8, rb.top() + 7), ink);
  // The check mark's first stroke is at (left + 4, top + 6); the dot's middle is empty there.
  const QRect cb = boxOf(check);
  EXPECT_EQ(img.pixelColor(cb.left() + 4, cb.top() + 6), ink);
  // The check mark leaves the dot's middle empty, and the radio box leaves the mark's stroke
  // empty, so neither mark is mistaken for the other.
  EXPECT_NE(img.pixelColor(cb.left() + 7, cb.top() + 4), ink);
  EXPECT_NE(img.pixelColor(rb.left() + 4, rb.top() + 6), ink);
  radio->setChecked(false);
  // The same box is reused, because the item layout doesn't change with the check state.
  const QImage off = Shown(&m);
  EXPECT_NE(off.pixelColor(rb.left() + 7, rb.top() + 6), ink);
}

TEST(TrelMenuInterfaceTest, AnItemThatOpensASubMenuMeasuresAsAnyOther) {
  TrelMenu m;
  // The draw mode is shared by every menu, so it is saved here and put back after the loop. Only
  // non-fatal checks come before that.
  const int mode = TrelMenu::DrawMode();
  const int W = TrelMenu::ImageSize().width();
  for (int xp : {0, 1}) {
    TrelMenu::SetDrawMode(xp);
    QStyleOptionMenuItem item;
    item.initFrom(&m);
    item.text = QStringLiteral("&Status");
    item.menuItemType = QStyleOptionMenuItem::Normal;
    // Measured straight from the menu's style with an empty contents size, so only the style's own
    // rule sets the width.
    const QSize plain = m.style()->sizeFromContents(QStyle::CT_MenuItem, &item, QSize(), &m);
    item.menuItemType = QStyleOptionMenuItem::SubMenu;
    const QSize sub = m.style()->sizeFromContents(QStyle::CT_MenuItem, &item, QSize(), &m);
    // The '&' is measured as a character too, matching how the style counts it.
    const int tw = item.fontMetrics.horizontalAdvance(QStringLiteral("&Status"));
    // Mode 1 gives W + 7 + tw + 8 + 12, and mode 0 gives W + tw + W + 1 + 12. With W 16 and tw 40
    // these are 83 and 85.
    EXPECT_EQ(plain.width(), (xp ? W + 7 + tw + 8 : W + tw + W + 1) + 12) << xp;
    // A sub-menu arrow adds no width in either mode.
    EXPECT_EQ(sub.width(), plain.width()) << xp;
  }
  TrelMenu::SetDrawMode(mode);
}

TEST(TrelMenuInterfaceTest, AnItemIsAsWideAsItsWholeTextMeasures) {
  // '&' counts as a character and a tab as one more; the accelerator after it is counted once.
  const int mode = TrelMenu::DrawMode();
  // Fixes mode 0, so the width rule doesn't depend on whatever another case left behind.
  TrelMenu::SetDrawMode(0);
  TrelMenu plain, accel;
  plain.AppendMenu(0, 1, QStringLiteral("Open"));
  accel.AppendMenu(0, 1, QStringLiteral("&Open\tCtrl+O"));
  const QFontMetrics fm = accel.fontMetrics();
  const int tab = fm.horizontalAdvance(QLatin1Char('\t'));
  // The only difference between the two menus is the second item's text, so the width gap is
  // "&Open", one tab and "Ctrl+O" measured, minus "Open".
  EXPECT_EQ(accel.sizeHint().width() - plain.sizeHint().width(),
            fm.horizontalAdvance(QStringLiteral("&Open")) + tab + fm.horizontalAdvance(QStringLiteral("Ctrl+O")) -
                fm.horizontalAdvance(QStringLiteral("Open")));
  // A wider item without an accelerator sets the width by itself.
  TrelMenu both;
  both.AppendMenu(0, 1, QStringLiteral("&Open\tCtrl+O"));
  // Forty w's are far wider than "&Open\tCtrl+O", so this item alone should set the menu's width.
  both.AppendMenu(0, 2, QString(40, QLatin1Char('w')));
  TrelMenu wide;
  wide.AppendMenu(0, 2, QString(40, QLatin1Char('w')));
  // Equal widths show that the accelerator column adds nothing beyond the widest item.
  EXPECT_EQ(both.sizeHint().width(), wide.sizeHint().width());
  TrelMenu::SetDrawMode(mode);
}

TEST(TrelMenuInterfaceTest, AColourSwatchIsTheCommandsImage) {
  TrelMenu m;
  QAction* a = m.AppendMenu(0, 7001, QStringLiteral("Red"));
  const QString name = QStringLiteral("Dark red");
  // Renames the item and draws a 10 x 9 swatch, dark red inside a blue border, as command 7001's
  // image. An index of -1 leaves the position lookup out.
  EXPECT_TRUE(m.ModifyItem(&name, 7001, RGB(150, 0, 0), RGB(0, 0, 255), -1, QSize(10, 9)));
  EXPECT_EQ(a->text(), name);
  // The swatch is stored per command in a shared table, not only on the action.
  const QImage img = TrelMenu::CommandImage(7001).toImage();
  const QSize size = TrelMenu::ImageSize();
  ASSERT_EQ(img.size(), size);
  // The swatch is centred. In a 16 x 15 image, for instance, both x0 and y0 come to 3.
  const int x0 = (size.width() - 10) / 2, y0 = (size.height() - 9) / 2;
  EXPECT_EQ(img.pixelColor(x0 + 5, y0 + 4), QColor(150, 0, 0));
  // The left edge and the bottom-right corner of the 10 x 9 rectangle are border pixels. The
  // centre at (5, 4) is fill.
  EXPECT_EQ(img.pixelColor(x0, y0 + 4), QColor(0, 0, 255));
  EXPECT_EQ(img.pixelColor(x0 + 9, y0 + 8), QColor(0, 0, 255));
  // Outside the swatch the image is painted in the palette's window colour.
  EXPECT_EQ(img.pixelColor(0, 0), m.palette().color(QPalette::Window));
  // Hatched: the gaps show white.
  const QPixmap hatched = TrelMenu::ColourSwatch(RGB(0, 120, 0), RGB(0, 0, 0), 4, QSize(), Qt::gray);
  const QImage h = hatched.toImage();
  bool white = false, green = false;
  // The outer one-pixel ring is skipped, so border pixels don't count toward either colour.
  for (int y = 1; y < h.height() - 1; ++y)
    for (int x = 1; x < h.width() - 1; ++x) {
      white |= h.pixelColor(x, y) == QColor(Qt::white);
      green |= h.pixelColor(x, y) == QColor(0, 120, 0);
    }
  EXPECT_TRUE(white && green);
  // No item carries command 9999, so the modification fails.
  EXPECT_FALSE(m.ModifyItem(&name, 9999, RGB(1, 2, 3), RGB(1, 2, 3)));
}

TEST(TrelMenuInterfaceTest, DisabledImagesTakeTheChosenLook) {
  // A dark and a light pixel: the one-bit form keeps only the dark one, the mask both, the washed
  // copy fades each by its brightness.
  QImage image(4, 1, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  image.setPixelColor(0, 0, QColor(40, 40, 40));
  image.setPixelColor(1, 0, QColor(200, 200, 200));
  const QColor face(212, 208, 200), hi(255, 255, 255), sh(128, 128, 128), back(240, 240, 240);
  // The true argument gives the one-bit form and false gives the mask. The result reaches one
  // pixel past the source, because (1, 1) is read from a one-row image.
  const QImage dib = ctl::EmbossedImage(image, face, hi, sh, true).toImage();
  const QImage mask = ctl::EmbossedImage(image, face, hi, sh, false).toImage();
  EXPECT_EQ(dib.pixelColor(0, 0), sh);
  EXPECT_EQ(dib.pixelColor(1, 1), hi);  // the highlight of the dark pixel, one down and right
  // The light pixel drops out of the one-bit form and stays transparent.
  EXPECT_EQ(dib.pixelColor(2, 0).alpha(), 0);
  EXPECT_EQ(mask.pixelColor(0, 0), sh);
  EXPECT_EQ(mask.pixelColor(1, 0), sh);
  // In the mask the light pixel is drawn too, so its highlight appears at (2, 1).
  EXPECT_EQ(mask.pixelColor(2, 1), hi);
  EXPECT_EQ(mask.pixelColor(3, 0).alpha(), 0);  // transparent counts as the face
  const QImage washed = ctl::WashedImage(image, face, sh, back).toImage();
  // A transparent pixel becomes the given background colour in the washed copy.
  EXPECT_EQ(washed.pixelColor(3, 0), back);
  // The dark pixel becomes WashedColor of itself and the shadow colour.
  EXPECT_EQ(washed.pixelColor(0, 0), ctl::ToQColor(ctl::WashedColor(RGB(40, 40, 40), RGB(128, 128, 128))));

  // The menu draws a disabled item's image in the form its flags pick.
  TrelMenu m;
  QImage light(16, 15, QImage::Format_RGB32);
  light.fill(QColor(200, 200, 200));
  // A uniformly light grayed item, so the three disabled looks give three different pixels.
  QAction* a = m.AppendBitmapMenu(MF_GRAYED, 7101, QStringLiteral("Light"), light);
  const QRect r = m.actionGeometry(a);
  const int dy = std::max(0, (r.height() - 4 - 15) / 2);
  // The picture box sits 2 in and 2 + dy down. The offset of 5, 5 falls inside the 16 x 15
  // picture.
  const QPoint at(r.left() + 2 + 5, r.top() + 2 + dy + 5);
  const QColor shadow = m.palette().color(QPalette::Mid);
  // PlainBitmaps is global, so it is saved here and restored at the end. Only non-fatal checks sit
  // in between.
  const bool plain = TrelMenu::PlainBitmaps();
  TrelMenu::SetPlainBitmaps(false);
  // With plain bitmaps off and no DIB emboss, the mask form draws the light pixel in the shadow
  // colour.
  EXPECT_EQ(Shown(&m).pixelColor(at).rgb(), shadow.rgb());  // the mask: a light pixel is still drawn
  m.SetDibEmboss(true);
  // The one-bit emboss drops light pixels, so the shadow no longer shows there.
  EXPECT_NE(Shown(&m).pixelColor(at).rgb(), shadow.rgb());  // one bit: light pixels drop out
  m.SetDibEmboss(false);
  TrelMenu::SetPlainBitmaps(true);
  // With plain bitmaps on, a disabled picture is washed toward the palette's shadow colour.
  EXPECT_EQ(Shown(&m).pixelColor(at).rgb(),
            ctl::ToQColor(ctl::WashedColor(RGB(200, 200, 200), ctl::ToColorRef(shadow))).rgb());
  TrelMenu::SetPlainBitmaps(plain);
}

TEST(TrelMenuInterfaceTest, PictureResourcesMapColoursAndSetThePlainFlag) {
  TestSkin skin;
  // A 16-colour picture: its light grey becomes the face (and so transparent with the face key).
  QImage sixteen(32, 15, QImage::Format_Indexed8);
  // A 16-entry table: entry 1 is light grey, entry 2 is blue, and the rest are shades of red.
  QList<QRgb> table;
  for (int i = 0; i < 16; ++i) table << qRgb(i * 16, 0, 0);
  table[1] = qRgb(192, 192, 192);
  table[2] = qRgb(0, 0, 200);
  sixteen.setColorTable(table);
  // Everything is blue except the top row, which is light grey.
  sixteen.fill(2);
  for (int x = 0; x < 16; ++x) sixteen.setPixel(x, 0, 1);
  // Saved as a palette BMP, so the loader sees a 16-colour picture rather than a true-colour one.
  ASSERT_TRUE(sixteen.save(QDir::currentPath() + "/res/300.bmp", "BMP"));
  skin.Write("res/301.bmp", Strip({kRed, kGreen}));
  TrelMenu m;
  // Clearing the key makes the face the transparent colour, which the light-grey mapping relies
  // on.
  m.ClearImageBackground();
  TrelMenu::SetPlainBitmaps(false);
  // The picture is 32 wide, so it splits into two 16-wide cells.
  const QList<QPixmap> cells = m.LoadImageStrip(300);
  ASSERT_EQ(cells.size(), 2);
  // The light-grey top row was mapped to the face, which is then transparent. Row 5 keeps its
  // blue.
  EXPECT_EQ(cells[0].toImage().pixelColor(3, 0).alpha(), 0);
  EXPECT_EQ(cells[0].toImage().pixelColor(3, 5), QColor(0, 0, 200));
  // A palette picture leaves the plain flag off.
  EXPECT_FALSE(TrelMenu::PlainBitmaps());
  EXPECT_EQ(m.LoadImageStrip(301).size(), 2);
  // Loading a true-colour strip sets the global plain flag.
  EXPECT_TRUE(TrelMenu::PlainBitmaps());
  TrelMenu::SetPlainBitmaps(false);
  // A number with no file gives an empty list rather than failing some other way.
  EXPECT_TRUE(m.LoadImageStrip(302).isEmpty());
}

TEST(TrelMenuInterfaceTest, CheckPicturesNeedBothAndShowForCheckedItems) {
  TestSkin skin;
  skin.Write("res/310.bmp", TestSkin::Solid(16, 15, kRed));
  skin.Write("res/311.bmp", TestSkin::Solid(16, 15, kGreen));
  TrelMenu m;
  // Both numbers must load. A 0 or a missing 399 refuses the pair and leaves no pictures set.
  EXPECT_FALSE(m.SetCheckImages(0, 311));
  EXPECT_FALSE(m.SetCheckImages(310, 399));
  EXPECT_FALSE(m.HasCheckImages());
  ASSERT_TRUE(m.SetCheckImages(310, 311));
  TrelMenu* sub = m.AppendPopup(QStringLiteral("Sub"));
  // A popup appended after the pictures were set uses the same pictures.
  EXPECT_TRUE(sub->HasCheckImages());  // popups share the parent's pictures
  QAction* a = m.AppendMenu(MF_CHECKED, 1, QStringLiteral("Checked"));
  QAction* b = m.AppendMenu(0, 2, QStringLiteral("Other"));
  const QRect r = m.actionGeometry(a);
  const int dy = std::max(0, (r.height() - 4 - 15) / 2);
  // The point (8, 7) lies inside the 16 x 15 check picture of the checked item.
  const QPoint at(r.left() + 2 + 8, r.top() + 2 + dy + 7);
  // When another item is active the checked item shows the first picture, red. When it is active
  // itself it shows the second, green.
  EXPECT_EQ(Shown(&m, b).pixelColor(at), kRed);
  EXPECT_EQ(Shown(&m, a).pixelColor(at), kGreen);
}

TEST(TrelMenuInterfaceTest, LoadingATemplateBuildsPopupsAlignsTabsAndKeepsTheTopLevelPlain) {
  TestSkin skin;
  // Each entry gives flags, command and text. MF_POPUP opens a level and MF_END closes the current
  // one after its entry. An all-zero entry is a separator.
  WriteRes("320.menu", MenuTemplate({{MF_POPUP, 0, "&File"},
                                      {0, 101, "Open\tCtrl+O"},
                                      {MF_GRAYED, 102, "Close everything\tCtrl+W"},
                                      {0, 0, ""},
                                      {MF_POPUP, 0, "Recent"},
                                      {MF_END, 103, "one.txt"},
                                      {MF_END, 104, "E&xit"},
                                      {MF_POPUP | MF_END, 0, "&Help"},
                                      {MF_END, 105, "About"}}));
  TrelMenu m;
  // Loading replaces whatever the menu held before.
  m.AppendMenu(0, 1, QStringLiteral("replaced"));
  ASSERT_TRUE(m.LoadMenu(320));
  EXPECT_TRUE(m.LoadedFromResource());
  EXPECT_EQ(Texts(m), (QStringList{"&File", "&Help"}));
  TrelMenu* file = m.GetSubMenu(0);
  ASSERT_NE(file, nullptr);
  // File holds Open, Close everything, the separator, Recent and Exit.
  ASSERT_EQ(file->actions().size(), 5);
  // MF_GRAYED in the template disables the action.
  EXPECT_FALSE(file->actions().at(1)->isEnabled());
  EXPECT_TRUE(file->actions().at(2)->isSeparator());
  ASSERT_NE(file->GetSubMenu(3), nullptr);
  EXPECT_EQ(Texts(*file->GetSubMenu(3)), QStringList{"one.txt"});
  EXPECT_EQ(Texts(*m.GetSubMenu(1)), QStringList{"About"});
  // FindCommand reaches E&xit, which is nested in File.
  EXPECT_NE(m.FindCommand(104), nullptr);
  // Tabs line up: the text before each tab is at least as wide as the widest one and a space.
  const QFontMetrics fm(file->font());
  // The widest text before a tab is "Close everything", and one space is added to it as the target
  // width.
  const int widest = fm.horizontalAdvance(QStringLiteral("Close everything "));
  for (int i : {0, 1}) {
    const QString t = file->actions().at(i)->text();
    // The text before each tab is padded until it measures at least that width.
    EXPECT_GE(fm.horizontalAdvance(t.left(t.indexOf('\t'))), widest) << qPrintable(t);
  }
  // Open's padding is made of spaces.
  EXPECT_TRUE(file->actions().at(0)->text().startsWith(QStringLiteral("Open ")));
  // The top level stays plain strings, also after a later append; the popups' items are drawn.
  EXPECT_FALSE(m.ItemFlags(0) & MF_OWNERDRAW);
  m.AppendMenu(0, 106, QStringLiteral("Later"));
  // Appending after loading still leaves every top-level item plain, the new one included.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(m.ItemFlags(i) & MF_OWNERDRAW) << i;
  EXPECT_TRUE(file->ItemFlags(0) & MF_OWNERDRAW);
  // Synchronising the records makes every position owner-drawn, the top level included; the next
  // append makes the top level plain again.
  EXPECT_TRUE(TrelMenu::UpdateMenu(&m));
  // After synchronising, each record is by position and owner-drawn. The File item also keeps
  // MF_POPUP.
  EXPECT_EQ(m.ItemFlags(0), MF_BYPOSITION | MF_POPUP | MF_OWNERDRAW);
  EXPECT_EQ(m.ItemFlags(2), MF_BYPOSITION | MF_OWNERDRAW);
  m.AppendMenu(0, 107, QStringLiteral("Later still"));
  // The next append resets all four top-level items to plain.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(m.ItemFlags(i) & MF_OWNERDRAW) << i;
  // A modification, by command or by text, makes its plain item owner-drawn and drops MF_BYPOSITION.
  const QString renamed = QStringLiteral("Renamed");
  // Command 106 is Later at position 2. Its record becomes exactly MF_OWNERDRAW.
  EXPECT_TRUE(m.ModifyItem(106, &renamed));
  EXPECT_EQ(m.ItemFlags(2), static_cast<UINT>(MF_OWNERDRAW));
  // Found by text, Later still at position 3 gets the same flags and the new text.
  EXPECT_TRUE(m.ModifyItem(QStringLiteral("Later still"), &renamed));
  EXPECT_EQ(m.ItemFlags(3), static_cast<UINT>(MF_OWNERDRAW));
  EXPECT_EQ(m.actions().at(3)->text(), renamed);

  TrelMenu bad;
  WriteRes("321.menu", MenuTemplate({{MF_POPUP, 0, "&File"}, {0, 101, "Open"}}));  // never closed
  // A popup that is never closed makes the load fail and leaves the menu empty.
  EXPECT_FALSE(bad.LoadMenu(321));
  EXPECT_TRUE(bad.actions().isEmpty());
  // Raw bytes that end before a complete template.
  WriteRes("322.menu", QByteArray("\0\0\0\0\x10\0&", 7));  // cut inside a text
  EXPECT_FALSE(bad.LoadMenu(322));
  // No 323 resource exists.
  EXPECT_FALSE(bad.LoadMenu(323));
  WriteRes("named.menu", MenuTemplate({{MF_END, 7, "Only"}}));
  // Resources can also be loaded by name instead of by number.
  EXPECT_TRUE(bad.LoadMenu(QStringLiteral("named")));
  EXPECT_EQ(Texts(bad), QStringList{"Only"});
}

// A loaded menu's top level is plain strings, measured as the base look measures them; the items of its popups
// are owner-drawn and measured by the owner-drawn rule.
TEST(TrelMenuInterfaceTest, ALoadedMenusTopLevelIsMeasuredAsPlainStrings) {
  // The menu's own description of an item, as it gives it to its style.
  struct Describe : TrelMenu {
    // initStyleOption is protected. Forming its member pointer through a derived class is allowed,
    // and the pointer is then applied to any TrelMenu.
    static QStyleOptionMenuItem Of(const TrelMenu& menu, const QAction* a) {
      QStyleOptionMenuItem opt;
      (menu.*(&Describe::initStyleOption))(&opt, a);
      return opt;
    }
  };
  TestSkin skin;
  WriteRes("325.menu", MenuTemplate({{MF_POPUP, 0, "&File"},
                                      {MF_END, 101, "Open"},
                                      {MF_END, 102, "&Quit"}}));
  TrelMenu m;
  ASSERT_TRUE(m.LoadMenu(325));
  ASSERT_EQ(m.actions().size(), 2);
  // Fusion is used as the reference for how a plain string item is measured.
  std::unique_ptr<QStyle> base(QStyleFactory::create(QStringLiteral("Fusion")));
  const int W = TrelMenu::ImageSize().width();
  // Measures with the contents size a style would normally get: the text's advance and the font
  // height.
  auto measure = [](const TrelMenu& menu, const QStyle* style, const QAction* a) {
    const QStyleOptionMenuItem opt = Describe::Of(menu, a);
    return style->sizeFromContents(QStyle::CT_MenuItem, &opt,
                                   QSize(opt.fontMetrics.horizontalAdvance(opt.text), opt.fontMetrics.height()), &menu);
  };
  for (QAction* a : m.actions()) {
    SCOPED_TRACE(a->text().toStdString());
    // The top-level items match Fusion's measure and not the owner-drawn formula.
    EXPECT_EQ(measure(m, m.style(), a), measure(m, base.get(), a));
    EXPECT_NE(measure(m, m.style(), a).width(), W + m.fontMetrics().horizontalAdvance(a->text()) + W + 1 + 12);
  }
  // An item of a popup keeps the owner-drawn measure.
  TrelMenu* file = m.GetSubMenu(0);
  ASSERT_NE(file, nullptr);
  const QAction* open = file->actions().at(0);
  // Open, inside the File popup, gets the owner-drawn width: picture, text, picture, 1, and 12.
  EXPECT_EQ(measure(*file, file->style(), open).width(),
            W + Describe::Of(*file, open).fontMetrics.horizontalAdvance(QStringLiteral("Open")) + W + 1 + 12);
}

// The same template as a plain menu: the style's own items, with their commands, states and
// separators; a bad template is refused.
TEST(PlainMenuTest, ATemplateBecomesPlainItems) {
  TestSkin skin;
  WriteRes("324.menu", MenuTemplate({{MF_POPUP | MF_END, 0, "&Format"},
                                      {MF_CHECKED, 201, "Bold"},
                                      {0, 0, ""},
                                      {MF_GRAYED | MF_END, 202, "Italic"}}));
  QMenu m;
  // Loads the template into a stock QMenu, with no owner-drawn records.
  ASSERT_TRUE(ctl::LoadPlainMenu(324, &m));
  // The only top-level item is the Format popup, which MF_POPUP | MF_END closed straight away.
  ASSERT_EQ(m.actions().size(), 1);
  QMenu* sub = m.actions().front()->menu();
  ASSERT_NE(sub, nullptr);
  // The sub-menu is a plain QMenu, not a TrelMenu.
  EXPECT_EQ(qobject_cast<TrelMenu*>(sub), nullptr);
  EXPECT_EQ(Texts(*sub), (QStringList{"Bold", "-", "Italic"}));
  EXPECT_TRUE(sub->actions().at(0)->isChecked());
  // The template's command is kept in the action's data.
  EXPECT_EQ(sub->actions().at(0)->data().toInt(), 201);
  EXPECT_FALSE(sub->actions().at(2)->isEnabled());
  EXPECT_EQ(sub->actions().at(2)->data().toInt(), 202);
  // Overwrites 325 with a popup that is never closed, so the load fails.
  WriteRes("325.menu", MenuTemplate({{MF_POPUP, 0, "&File"}, {0, 101, "Open"}}));  // never closed
  EXPECT_FALSE(ctl::LoadPlainMenu(325, &m));
  // No 326 resource exists.
  EXPECT_FALSE(ctl::LoadPlainMenu(326, &m));
}

TEST(TrelMenuInterfaceTest, ToolbarResourcesGiveEachCommandItsButtonsImage) {
  TestSkin skin;
  // Commands 501, a separator (0), 502 and 503. The strip has three cells, one for each
  // non-separator.
  WriteRes("330.toolbar", ToolbarResource(16, 15, {501, 0, 502, 503}));
  skin.Write("res/330.bmp", Strip({kRed, kGreen, kBlue}));
  TrelMenu m;
  m.AppendMenu(0, 502, QStringLiteral("Second"));
  TrelMenu* sub = m.AppendPopup(QStringLiteral("Sub"));
  sub->AppendMenu(0, 503, QStringLiteral("Third"));
  ASSERT_TRUE(m.LoadToolbarImages(330));
  // The separator takes no cell, so 502 gets cell 1, green, and 503 gets cell 2, blue.
  EXPECT_EQ(TrelMenu::CommandImage(502).toImage().pixelColor(4, 4), kGreen);  // the separator takes no image
  EXPECT_EQ(TrelMenu::CommandImage(503).toImage().pixelColor(4, 4), kBlue);
  // 501 is not in the menu, so it gets no shared image.
  EXPECT_TRUE(TrelMenu::CommandImage(501).isNull());  // not in the menu
  // All listed resources must load. The missing 331 fails the whole call.
  EXPECT_FALSE(m.LoadToolbarImages(std::vector<int>{330, 331}));  // all must load
  // Cut inside the command list, so the load fails.
  WriteRes("332.toolbar", ToolbarResource(16, 15, {1, 2, 3}).left(9));  // cut short
  EXPECT_FALSE(m.LoadToolbarImages(332));
  // Appending with a picture number takes the button of the same tool bar.
  m.AppendMenu(0, 501, QStringLiteral("First"), 330);
  EXPECT_EQ(TrelMenu::CommandImage(501).toImage().pixelColor(4, 4), kRed);
  // 509 has no button in 330, so it falls back to image 0, the first cell, red.
  m.AppendMenu(0, 509, QStringLiteral("Unknown"), 330);  // no button: image 0
  EXPECT_EQ(TrelMenu::CommandImage(509).toImage().pixelColor(4, 4), kRed);
  // From a tool bar's own buttons: the item gets its own copy.
  std::vector<ctl::TBBUTTON> buttons(1);
  buttons[0].idCommand = 502;
  // The button points at cell 2, blue, though the resource gave 502 cell 1.
  buttons[0].iBitmap = 2;
  ASSERT_TRUE(m.LoadToolbarImages(buttons, 330));
  EXPECT_EQ(m.FindCommand(502)->icon().pixmap(16, 15).toImage().pixelColor(4, 4), kBlue);
  // The item gets its own blue copy, and the shared table keeps green for 502.
  EXPECT_EQ(TrelMenu::CommandImage(502).toImage().pixelColor(4, 4), kGreen);  // the shared one stays
}

// Each item holds the shared entry it was given when added: a later picture for the same entry
// reaches it, but an item added before its command had a picture, or whose own picture failed to
// load, stays without one.
TEST(TrelMenuInterfaceTest, AnItemShowsOnlyTheSharedEntryItWasGiven) {
  TestSkin skin;
  WriteRes("350.toolbar", ToolbarResource(16, 15, {701}));
  skin.Write("res/350.bmp", Strip({kRed}));
  skin.Write("res/351.bmp", Strip({kGreen}));
  // (4, 4) lies well inside the one 16 x 15 cell.
  auto colour = [](const QAction* a) { return a->icon().pixmap(16, 15).toImage().pixelColor(4, 4); };
  TrelMenu a, b;
  // Added before 701 had any picture, this item holds no shared entry and stays without one.
  QAction* early = a.AppendMenu(0, 701, QStringLiteral("Early"));
  QAction* first = b.AppendMenu(0, 701, QStringLiteral("First"), 350);
  EXPECT_EQ(colour(first), kRed);
  EXPECT_TRUE(early->icon().isNull());
  // Appended after the entry exists, this item takes the red entry.
  QAction* later = a.AppendMenu(0, 701, QStringLiteral("Later"));
  EXPECT_EQ(colour(later), kRed);
  // A new picture for 701 replaces the shared entry, so first and later turn green. Early still
  // holds nothing.
  b.AppendMenu(0, 701, QStringLiteral("Second"), 351);  // replaces the entry for every holder
  EXPECT_EQ(colour(first), kGreen);
  EXPECT_EQ(colour(later), kGreen);
  EXPECT_TRUE(early->icon().isNull());
  // 352 doesn't exist, the file path names no file, and the insertion with 352 fails the same way.
  // All three items stay without a picture.
  QAction* missing = b.AppendMenu(0, 701, QStringLiteral("Missing"), 352);
  QAction* missingFile = b.AppendMenu(0, 701, QStringLiteral("Missing file"), skin.Path(QStringLiteral("none.bmp")));
  QAction* inserted = b.InsertMenu(0, MF_BYPOSITION, 701, QStringLiteral("Inserted"), 352);
  for (const QAction* x : {missing, missingFile, inserted}) EXPECT_TRUE(x->icon().isNull()) << x->text().toStdString();
  EXPECT_EQ(colour(first), kGreen);
  // Changing the command's picture gives it to every item of the command in that menu.
  EXPECT_TRUE(a.ModifyItem(701, nullptr, 350));
  EXPECT_EQ(colour(early), kRed);
  EXPECT_EQ(colour(first), kRed);
  EXPECT_TRUE(missing->icon().isNull());
  // A picture that cannot be loaded leaves the command's items in that menu without one; the other
  // menu's items keep the shared entry they hold.
  EXPECT_TRUE(a.ModifyItem(701, nullptr, 352));
  EXPECT_TRUE(early->icon().isNull());
  EXPECT_TRUE(later->icon().isNull());
  EXPECT_EQ(colour(first), kRed);
  EXPECT_TRUE(a.ModifyItem(701, nullptr, 350));
  EXPECT_EQ(colour(early), kRed);
  // An empty list of pictures with 0 clears the command's picture in menu a.
  EXPECT_TRUE(a.ModifyItem(701, nullptr, QList<QPixmap>{}, 0));
  EXPECT_TRUE(early->icon().isNull());
}

TEST(SkinToolBarResourceTest, BarFromItsToolbarResourceAndBackgroundByNumber) {
  TestSkin skin;
  // Commands 601, a separator and 602. The strip has two cells for the two real buttons.
  WriteRes("340.toolbar", ToolbarResource(16, 15, {601, 0, 602}));
  skin.Write("res/340.bmp", Strip({kRed, kGreen}));
  // An 8 x 30 blue picture, used below as the background.
  skin.Write("res/341.bmp", TestSkin::Solid(8, 30, kBlue));
  CSkinToolBar bar;
  ASSERT_TRUE(bar.CreateBar(340));
  EXPECT_EQ(QSize(16, 15), bar.ImageSize());
  ASSERT_NE(nullptr, bar.Button(601));
  ASSERT_NE(nullptr, bar.Button(602));
  // The separator takes no picture, so 602 uses index 1, green.
  EXPECT_EQ(1, bar.Button(602)->imageIndex());  // the separator takes no picture
  EXPECT_EQ(kGreen, bar.Image(1, false).toImage().pixelColor(4, 4));
  // Three actions, because the separator is an action too.
  EXPECT_EQ(3, bar.actions().size());
  // No 342 resource exists.
  EXPECT_FALSE(bar.CreateBar(342));  // no such resource
  WriteRes("343.toolbar", ToolbarResource(16, 15, {1, 2}).left(9));
  // Cut inside the commands.
  EXPECT_FALSE(bar.CreateBar(343));
  WriteRes("344.toolbar", ToolbarResource(16, 15, {603}));
  // The tool bar resource exists but 344.bmp doesn't, so creation fails.
  EXPECT_FALSE(bar.CreateBar(344));  // no picture strip
  // A failed CreateBar leaves the bar built from 340 in place.
  EXPECT_EQ(3, bar.actions().size());
  // The second argument sets the frame mode, read back as 1 below.
  bar.SetBackgroundBitmap(341, 1);
  EXPECT_TRUE(bar.HasBackground());
  EXPECT_EQ(1, bar.FrameMode());
}

TEST(TrelMenuInterfaceTest, OffscreenSurfaceCopiesBackOnlyItsRectangle) {
  QImage target(20, 20, QImage::Format_RGB32);
  target.fill(Qt::white);
  {
    QPainter p(&target);
    // Draws into memory for the rectangle from (5, 5) to (14, 14) and copies back when it is
    // destroyed at the end of the scope.
    COffscreenDC off(&p, QRect(5, 5, 10, 10));
    EXPECT_TRUE(off.drawsInMemory());
    // The painter takes the target's coordinates, and only the part inside the rectangle is kept.
    off.painter()->fillRect(QRect(0, 0, 20, 20), Qt::red);  // the target's coordinates
    // Nothing reaches the target while the offscreen surface is alive.
    EXPECT_EQ(target.pixelColor(7, 7), QColor(Qt::white));  // nothing until it ends
  }
  EXPECT_EQ(target.pixelColor(7, 7), QColor(Qt::red));
  // (4, 4) and (15, 15) are just outside the 10 x 10 rectangle, so they stay white.
  EXPECT_EQ(target.pixelColor(4, 4), QColor(Qt::white));
  EXPECT_EQ(target.pixelColor(15, 15), QColor(Qt::white));
}

// ---------------------------------------------------------------------------

QPixmap SolidPixmap(int w, int h, const QColor& c) {
  QPixmap p(w, h);
  p.fill(c);
  return p;
}

TEST(StyledButtonInterfaceTest, TheSecondIconSitsWhereItsAlignmentSays) {
  QWidget parent;
  CStyledButton b(&parent);
  b.resize(100, 30);
  b.setText(QStringLiteral("Call"));
  b.SetColor(2, RGB(250, 250, 250));
  // A return of 0 marks success. The second image of each pair is left null.
  ASSERT_EQ(b.SetIcon(SolidPixmap(10, 10, kRed), QPixmap()), 0);
  ASSERT_EQ(b.SetSecondIcon(SolidPixmap(8, 8, kGreen), QPixmap()), 0);
  b.SetForcedState(false, false, false);
  // x 93 is 3 in from the right plus half the 8-pixel icon. Before ShowSecondIcon it shows no
  // green.
  EXPECT_NE(PixelOf(&b, 100 - 3 - 4, 15), kGreen);  // not shown yet
  b.ShowSecondIcon(true);
  struct Case {
    int align;
    QPoint inside;
  };
  // With a caption: right of the button at origin 3, above at origin 3, left at origin 3.
  const Case cases[] = {{2, {100 - 3 - 4, 15}}, {1, {50, 3 + 4}}, {0, {3 + 4, 15}}};
  for (const Case& c : cases) {
    EXPECT_EQ(b.SetSecondIconAlign(c.align), 0);
    EXPECT_EQ(PixelOf(&b, c.inside.x(), c.inside.y()), kGreen) << c.align;
  }
  // An alignment of 4 is refused, with 4 returned instead of 0.
  EXPECT_EQ(b.SetSecondIconAlign(4), 4);
  b.SetSecondIconAlign(2);
  // The first icon and the caption keep their places.
  EXPECT_EQ(PixelOf(&b, 3 + 5, 15), kRed);
  b.ShowSecondIcon(false);
  EXPECT_NE(PixelOf(&b, 100 - 3 - 4, 15), kGreen);
  // Releasing the images empties the second pair too; a null icon fails.
  b.ShowSecondIcon(true);
  // After release the second icon is gone even though showing it is still on.
  b.ReleaseImages();
  EXPECT_NE(PixelOf(&b, 100 - 3 - 4, 15), kGreen);
  // A null icon returns 1.
  EXPECT_EQ(b.SetSecondIcon(QPixmap(), QPixmap()), 1);
}

TEST(StyledButtonInterfaceTest, IconAndBitmapResourcesByNumber) {
  TestSkin skin;
  skin.Write("res/401.bmp", TestSkin::Solid(12, 12, kRed));
  skin.Write("res/402.bmp", TestSkin::Solid(12, 12, kBlue));
  QWidget parent;
  CStyledButton b(&parent);
  b.resize(40, 40);
  b.SetForcedState(false, false, false);
  // 401 is the red icon and 402 the blue one. At rest the button shows the second of the pair.
  EXPECT_EQ(b.SetIconIds(401, 402), 0);
  EXPECT_EQ(PixelOf(&b, 20, 20), kBlue);  // at rest: the out-icon
  b.SetForcedState(true, false, false);
  EXPECT_EQ(PixelOf(&b, 20, 20), kRed);
  // kOutGray draws the rest image in grey, so red and green come out equal.
  EXPECT_EQ(b.LoadIconPair(401, 20, 20, CStyledButton::kOutGray, 0, 0), 0);
  b.SetForcedState(false, false, false);
  const QColor grey = PixelOf(&b, 20, 20);
  EXPECT_EQ(grey.red(), grey.green());
  b.SizeToImage();
  // SizeToImage uses the 20 x 20 that LoadIconPair was given.
  EXPECT_EQ(b.size(), QSize(20, 20));
  // A missing 499 returns 1.
  EXPECT_EQ(b.SetIconIds(499, 0), 1);
  EXPECT_EQ(b.LoadBitmapPair(402, RGB(255, 0, 255), CStyledButton::kOutDarker, 0), 0);
  b.resize(40, 40);
  // kOutDarker gives (22, 45, 150), which is each channel of (30, 60, 200) times 0.75, rounded
  // down.
  EXPECT_EQ(PixelOf(&b, 20, 20), QColor(22, 45, 150));  // darker at rest
  // A missing 498 returns 1.
  EXPECT_EQ(b.LoadBitmapPair(498, 0, 0, 0), 1);
}

TEST(StyledButtonInterfaceTest, SoundRecordsCursorAndDefaultStyle) {
  CStyledButton b;
  struct Case {
    const char* name;
    const char* folder;
    bool click, async;
    UINT flags;
    const char* path;
  };
  // A name given without a folder is a file. With a folder the name becomes folder/name.wav and is
  // flagged as a resource. Async adds SND_ASYNC.
  const Case cases[] = {
      {"hover.wav", "", false, true, SND_NODEFAULT | SND_NOWAIT | SND_FILENAME | SND_ASYNC, "hover.wav"},
      {"click.wav", "", true, false, SND_NODEFAULT | SND_NOWAIT | SND_FILENAME, "click.wav"},
      {"ding", "sounds", true, true, SND_NODEFAULT | SND_NOWAIT | SND_RESOURCE | SND_ASYNC, "sounds/ding.wav"},
  };
  for (const Case& c : cases) {
    b.SetSound(QString::fromUtf8(c.name), QString::fromUtf8(c.folder), c.click, c.async);
    EXPECT_EQ(b.SoundFlags(c.click), c.flags) << c.name;
    EXPECT_EQ(b.SoundName(c.click), QString::fromUtf8(c.path)) << c.name;
  }
  // Click and hover sounds are kept in separate records, so the click cases leave hover.wav in
  // place.
  EXPECT_EQ(b.SoundName(false), QStringLiteral("hover.wav"));  // records are kept apart
  // An empty name clears the click record to no name and no flags.
  b.SetSound(QString(), {}, true, false);
  EXPECT_TRUE(b.SoundName(true).isEmpty());
  EXPECT_EQ(b.SoundFlags(true), 0u);
  // A 300-character name is cut to 259 characters.
  b.SetSound(QString(300, QLatin1Char('a')));
  EXPECT_EQ(b.SoundName(false).size(), 259);

  TestSkin skin;
  skin.Write("res/450.bmp", TestSkin::Solid(16, 16, kRed));
  // A bitmap resource becomes a bitmap cursor, and 0 is returned.
  EXPECT_EQ(b.SetCursorId(450), 0);
  EXPECT_EQ(b.cursor().shape(), Qt::BitmapCursor);
  // A missing 451 returns 1 and leaves a non-bitmap cursor.
  EXPECT_EQ(b.SetCursorId(451), 1);
  EXPECT_NE(b.cursor().shape(), Qt::BitmapCursor);
  EXPECT_EQ(b.SetCursorId(0), 0);

  // The dialog code is the owner-drawn button's own (DLGC_BUTTON) plus the default-button bit.
  EXPECT_EQ(b.GetDlgCode(), 0x2020u);
  // BM_SETSTYLE with style 1 makes this the default button. The dialog code then shows
  // DLGC_DEFPUSHBUTTON (0x10) instead of 0x20.
  WindowMessageEvent setStyle(BM_SETSTYLE, 1, 1);
  QApplication::sendEvent(&b, &setStyle);
  EXPECT_TRUE(b.IsDefaultButton());
  WindowMessageEvent code(WM_GETDLGCODE, 0, 0);
  QApplication::sendEvent(&b, &code);
  EXPECT_EQ(code.result, static_cast<LRESULT>(0x2010));
  // Style 0 undoes it, and the code goes back to 0x2020.
  b.SetButtonStyle(0);
  EXPECT_FALSE(b.IsDefaultButton());
  WindowMessageEvent plainCode(WM_GETDLGCODE, 0, 0);
  QApplication::sendEvent(&b, &plainCode);
  EXPECT_EQ(plainCode.result, static_cast<LRESULT>(0x2020));
  // A check state of 2 reads back as 1.
  WindowMessageEvent check(BM_SETCHECK, 2, 0);
  QApplication::sendEvent(&b, &check);
  WindowMessageEvent get(BM_GETCHECK, 0, 0);
  QApplication::sendEvent(&b, &get);
  EXPECT_EQ(get.result, 1);
}

TEST(StyledButtonInterfaceTest, TipIsFourHundredWideAndBalloonOnlyWhenAskedFirst) {
  CStyledButton plain;
  plain.SetTooltipText(QString());  // a null text does nothing
  EXPECT_EQ(plain.Tooltip(), nullptr);
  // The second argument false asks for a plain tip. Below it is shown to be word-wrapped, at most
  // 400 wide and not translucent.
  plain.SetTooltipText(QStringLiteral("Call"), false);
  ASSERT_NE(plain.Tooltip(), nullptr);
  EXPECT_EQ(plain.Tooltip()->maximumWidth(), 400);
  EXPECT_TRUE(plain.Tooltip()->wordWrap());
  EXPECT_FALSE(plain.Tooltip()->testAttribute(Qt::WA_TranslucentBackground));
  // A second text reuses the existing tip label.
  plain.SetTooltipText(QStringLiteral("Dial"));
  EXPECT_EQ(plain.Tooltip()->text(), QStringLiteral("Dial"));
  plain.EnableBalloonTooltip();  // too late: the tip exists
  EXPECT_FALSE(plain.Tooltip()->testAttribute(Qt::WA_TranslucentBackground));

  {
    TestSkin skin;
    // String 470 holds a UTF-8 text and 471 holds an empty one.
    WriteRes("strings.ini", "[strings]\r\n470=\xe5\x91\xbc\xe5\x8f\xab\r\n471=\r\n");
    CStyledButton byId;
    byId.SetTooltipTextId(471);  // empty: nothing
    EXPECT_EQ(byId.Tooltip(), nullptr);
    byId.SetTooltipTextId(470);
    ASSERT_NE(byId.Tooltip(), nullptr);
    // The tip text is read from the strings file as UTF-8.
    EXPECT_EQ(byId.Tooltip()->text(), QString::fromUtf8("\xe5\x91\xbc\xe5\x8f\xab"));
  }

  QWidget parent;
  parent.resize(200, 100);
  auto* balloon = new CStyledButton(&parent);
  balloon->resize(60, 24);
  // Asked for before the text, so the tip is made translucent as a balloon.
  balloon->EnableBalloonTooltip();
  balloon->SetTooltipText(QStringLiteral("Hold to talk"));
  EXPECT_TRUE(balloon->Tooltip()->testAttribute(Qt::WA_TranslucentBackground));
  parent.show();
  // The help event stands in for the pointer resting at (5, 5).
  QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), balloon->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(balloon, &help);
  EXPECT_TRUE(balloon->Tooltip()->isVisible());
  balloon->ActivateTooltip(false);
  EXPECT_FALSE(balloon->Tooltip()->isVisible());
  // Once deactivated, the tip stays hidden even when asked again.
  QApplication::sendEvent(balloon, &help);
  EXPECT_FALSE(balloon->Tooltip()->isVisible());
}

TEST(StyledButtonInterfaceTest, HoverFollowsTheMouseAndTheActiveTest) {
  QWidget parent;
  parent.resize(200, 100);
  auto* b = new CStyledButton(&parent);
  b->setGeometry(10, 10, 80, 30);
  parent.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
  // With no active window the application is inactive, so tracking that only works when active
  // must not hover.
  QApplication::setActiveWindow(nullptr);
  b->SetTrackAlways(false);
  // Each move goes to a new point, so every call produces a real mouse move.
  QTest::mouseMove(b, QPoint(20, 10));
  EXPECT_FALSE(b->Hovering());  // the application is not active
  b->SetTrackAlways(true);
  QTest::mouseMove(b, QPoint(21, 11));
  EXPECT_TRUE(b->Hovering());
  QEvent leave(QEvent::Leave);
  // A Leave event ends the hover.
  QApplication::sendEvent(b, &leave);
  EXPECT_FALSE(b->Hovering());
  b->SetFlatLook(false);
  // With the flat look off, the button doesn't hover at all.
  QTest::mouseMove(b, QPoint(22, 12));
  EXPECT_FALSE(b->Hovering());  // only the flat look hovers
}

// Disabling the button sends the focus to the parent's next tab item wherever it was.
TEST(StyledButtonInterfaceTest, DisablingTheButtonMovesTheFocusOn) {
  QWidget parent;
  // Strong focus lets the parent take the focus when no child can.
  parent.setFocusPolicy(Qt::StrongFocus);
  // Created in the order edit, a, b, which is also the tab order, so the next item after a is b.
  auto* edit = new QLineEdit(&parent);
  auto* a = new CStyledButton(&parent);
  auto* b = new CStyledButton(&parent);
  edit->setGeometry(0, 30, 100, 20);
  a->setGeometry(0, 0, 60, 24);
  b->setGeometry(70, 0, 60, 24);
  parent.show();
  QApplication::setActiveWindow(&parent);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&parent));
  a->SetForcedState(false, false, false);
  edit->setFocus();
  ASSERT_TRUE(edit->hasFocus());
  // a doesn't have the focus, but disabling it still moves the focus to b.
  a->setEnabled(false);  // not focused: the focus still moves on
  EXPECT_TRUE(b->hasFocus());
  a->setEnabled(true);
  a->setFocus();
  a->setEnabled(false);
  EXPECT_TRUE(b->hasFocus());
  edit->setEnabled(false);
  // With edit, a and b all disabled, only the parent can take the focus.
  b->setEnabled(false);  // nothing left to take it: the parent does
  EXPECT_TRUE(parent.hasFocus());
  // The window disabled around a button is not the button disabled.
  a->setEnabled(true);
  edit->setEnabled(true);
  a->setFocus();
  auto* box = new QWidget(&parent);
  auto* inner = new CStyledButton(box);
  box->setGeometry(0, 60, 80, 30);
  box->show();
  // box's disabling makes inner disabled without inner's own setEnabled, so the focus on a doesn't
  // move.
  box->setEnabled(false);
  EXPECT_FALSE(inner->isEnabled());
  EXPECT_TRUE(a->hasFocus());
}

// The tip opens under the pointer, pops down by itself and stays down until the pointer leaves.
TEST(StyledButtonInterfaceTest, TipOpensAtThePointerAndPopsDownByItself) {
  QStyleHints* hints = QGuiApplication::styleHints();
  const int doubleClick = hints->mouseDoubleClickInterval();
  // Changed to 20 ms for this test and set back at the end.
  hints->setMouseDoubleClickInterval(20);
  QWidget parent;
  parent.setGeometry(100, 100, 300, 200);
  auto* b = new CStyledButton(&parent);
  b->setGeometry(10, 10, 100, 40);
  b->SetTooltipText(QStringLiteral("Call"));
  parent.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
  QLabel* tip = b->Tooltip();
  const QPoint pointer = b->mapToGlobal(QPoint(70, 20));
  QHelpEvent help(QEvent::ToolTip, QPoint(70, 20), pointer);
  QApplication::sendEvent(b, &help);
  ASSERT_TRUE(tip->isVisible());
  // The tip opens 2 to the right of and 16 below the pointer.
  EXPECT_EQ(tip->pos(), pointer + QPoint(2, 16));
  // The tip hides by itself within the 10-second wait.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !tip->isVisible(); }, 10000));
  QApplication::sendEvent(b, &help);
  // After popping down by itself, the tip stays hidden while the pointer hasn't left.
  EXPECT_FALSE(tip->isVisible());  // popped down: not again while the pointer stays
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(b, &leave);
  // Leaving resets this, so the next help event shows the tip again.
  QApplication::sendEvent(b, &help);
  EXPECT_TRUE(tip->isVisible());
  hints->setMouseDoubleClickInterval(doubleClick);
}

TEST(StyledButtonInterfaceTest, RestingBordersDrawTheirLightLines) {
  QWidget parent;
  QPalette pal = parent.palette();
  pal.setColor(QPalette::Light, QColor(255, 255, 255));
  pal.setColor(QPalette::Midlight, QColor(230, 0, 230));
  pal.setColor(QPalette::Mid, QColor(100, 100, 100));
  pal.setColor(QPalette::Dark, QColor(40, 40, 40));
  parent.setPalette(pal);
  CStyledButton b(&parent);
  b.resize(60, 20);
  // The face pixels read back as (200, 200, 200). Magenta Midlight makes the inner line easy to
  // identify.
  b.SetColor(2, RGB(200, 200, 200));
  b.SetForcedState(false, false, false);
  // Flat at rest: a highlight along the top from left + 1 to right - 3; no bottom line.
  EXPECT_EQ(PixelOf(&b, 1, 0), QColor(255, 255, 255));
  EXPECT_EQ(PixelOf(&b, 57, 0), QColor(255, 255, 255));
  EXPECT_EQ(PixelOf(&b, 0, 0), QColor(200, 200, 200));
  EXPECT_EQ(PixelOf(&b, 58, 0), QColor(200, 200, 200));
  // At rest the bottom row is face, not a line.
  EXPECT_EQ(PixelOf(&b, 30, 19), QColor(200, 200, 200));
  // Edge lines add a bottom row in the Mid colour.
  b.SetEdgeLines(true);
  b.update();
  EXPECT_EQ(PixelOf(&b, 30, 19), QColor(100, 100, 100));
  // Raised: the inner light line inside the highlight.
  b.SetFlatLook(false);
  // Raised: the outer left is Light, then the Midlight inner line. The right edge is Dark, with
  // Mid inside it.
  EXPECT_EQ(PixelOf(&b, 0, 10), QColor(255, 255, 255));
  EXPECT_EQ(PixelOf(&b, 1, 10), QColor(230, 0, 230));
  EXPECT_EQ(PixelOf(&b, 30, 1), QColor(230, 0, 230));
  EXPECT_EQ(PixelOf(&b, 59, 10), QColor(40, 40, 40));
  EXPECT_EQ(PixelOf(&b, 58, 10), QColor(100, 100, 100));
}

TEST(StyledButtonInterfaceTest, TransparentLookShowsTheParentsPixels) {
  QWidget parent;
  parent.setAutoFillBackground(true);
  QPalette pal = parent.palette();
  pal.setColor(QPalette::Window, kParentBg);
  parent.setPalette(pal);
  parent.resize(100, 60);
  auto* b = new CStyledButton(&parent);
  b->setGeometry(20, 20, 40, 20);
  QImage red(100, 60, QImage::Format_RGB32);
  red.fill(kRed);
  // Before SetTransparentLook, capturing returns 5.
  EXPECT_EQ(b->CaptureParentBackground(&red), 5);  // not transparent
  b->SetTransparentLook();
  b->SetForcedState(false, false, false);
  // The button sits at (20, 20) in the parent, so its pixel (20, 10) shows the parent's colour
  // behind it.
  EXPECT_EQ(PixelOf(b, 20, 10), kParentBg);
  // A null image returns 5 as well.
  EXPECT_EQ(b->CaptureParentBackground(nullptr), 5);
  // A given image is stored and drawn instead of the parent, so the button shows red.
  EXPECT_EQ(b->CaptureParentBackground(&red), 0);
  EXPECT_EQ(PixelOf(b, 20, 10), kRed);
  WindowMessageEvent sysColour(WM_SYSCOLORCHANGE, 0, 0);  // drops the saved copy
  QApplication::sendEvent(b, &sysColour);
  EXPECT_EQ(PixelOf(b, 20, 10), kParentBg);
}

// A change of the desktop's colours reaches the button as the system colour message does.
TEST(StyledButtonInterfaceTest, DesktopColourChangeResetsTheColours) {
  // The application palette is global, so the original is kept for restoring.
  const QPalette before = QApplication::palette();
  CStyledButton b;
  // Sets colour 0 to a custom value, with false as the third argument.
  ASSERT_EQ(b.SetColor(0, RGB(1, 2, 3), false), 0);
  QPalette changed = before;
  changed.setColor(QPalette::Button, QColor(10, 20, 30));
  QApplication::setPalette(changed);
  // Lets the palette change events reach the button before the colour is read.
  QApplication::processEvents();
  COLORREF face = 0;
  ASSERT_EQ(b.GetColor(0, &face), 0);
  // Restored before checking, so a failed check can't leave the changed palette behind.
  QApplication::setPalette(before);
  EXPECT_EQ(face, RGB(10, 20, 30));
}

TEST(StyledButtonInterfaceTest, DropMenuFromAResourceCallsBackAndSendsTheCommand) {
  TestSkin skin;
  // A single Drop popup holding Mute (601) and Hold (602).
  WriteRes("460.menu", MenuTemplate({{MF_POPUP | MF_END, 0, "Drop"}, {0, 601, "Mute"}, {MF_END, 602, "Hold"}}));
  // The owner records each message it receives.
  MessageOwner owner;
  auto* b = new CStyledButton(&owner);
  b->resize(60, 24);
  owner.show();
  // A missing 461 returns 1.
  EXPECT_EQ(b->SetDropMenu(461, &owner, false), 1);
  // With a tool bar number given, the missing 462 fails the call even though the menu exists.
  EXPECT_EQ(b->SetDropMenu(460, &owner, false, 462), 1);  // the tool bar is missing
  ASSERT_EQ(b->SetDropMenu(460, &owner, false), 0);
  TrelMenu* seen = nullptr;
  // The callback's wParam carries the popup that is about to open. Its lParam is the 5 given to
  // SetMenuCallback.
  owner.onMessage = [&](UINT msg, LPARAM lParam) {
    if (msg != WM_USER + 77) return;
    EXPECT_EQ(lParam, 5);
    seen = reinterpret_cast<TrelMenu*>(owner.messages.back().wParam);
  };
  b->SetMenuCallback(&owner, WM_USER + 77, 5);
  // Runs once the drop menu is open. It highlights Hold and presses Return.
  QTimer::singleShot(0, [&] {
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(popup, nullptr);
    popup->setActiveAction(popup->actions().at(1));
    QTest::keyClick(popup, Qt::Key_Return);
  });
  // click() opens the drop menu and returns after the choice.
  b->click();
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(Texts(*seen), (QStringList{"Mute", "Hold"}));
  const auto commands = owner.Take(WM_COMMAND);
  ASSERT_EQ(commands.size(), 1u);
  // The chosen command reaches the owner as one WM_COMMAND with wParam 602.
  EXPECT_EQ(commands[0].wParam, 602u);
}

// ---------------------------------------------------------------------------

TEST(SkinButtonInterfaceTest, AFailedLoadDropsTheOldPictures) {
  TestSkin skin;
  const QString normal = skin.Write("n.bmp", TestSkin::Solid(12, 12, kRed));
  QWidget parent;
  parent.setAutoFillBackground(true);
  QPalette pal = parent.palette();
  pal.setColor(QPalette::Window, kParentBg);
  parent.setPalette(pal);
  parent.resize(40, 40);
  auto* b = new CSkinButton(&parent);
  // Only the normal picture is given. The rest are left empty.
  ASSERT_TRUE(b->LoadBitmapFiles(normal, {}, {}, {}));
  // The button sits at the parent's origin, so the parent's grab shows its red picture at (5, 5).
  EXPECT_EQ(PixelOf(&parent, 5, 5), kRed);
  EXPECT_FALSE(b->LoadBitmapFiles(skin.Path("missing.bmp"), {}, {}, {}));
  // The failed load also drops the old picture, so the parent's colour shows through.
  EXPECT_EQ(PixelOf(&parent, 5, 5), kParentBg);
}

TEST(ShapedButtonInterfaceTest, TheMaskFollowsAResize) {
  TestSkin skin;
  QImage mask = TestSkin::Solid(20, 10, Qt::black);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) mask.setPixelColor(x, y, Qt::white);  // left half outside
  skin.Write("m.bmp", mask);
  skin.Write("n.bmp", TestSkin::Solid(20, 10, kRed));
  CShapedButton b;
  b.resize(40, 20);
  b.show();
  // kStretch scales the 20 x 10 mask to 40 x 20, so the outside half is x 0 to 19.
  b.SetBitmaps(skin.Path("n.bmp"), {}, {}, {}, {}, skin.Path("m.bmp"), CShapedButton::kStretch);
  EXPECT_FALSE(b.mask().contains(QPoint(15, 5)));
  EXPECT_TRUE(b.mask().contains(QPoint(25, 5)));
  // At 80 x 20 the outside half widens to x 0 to 39, and the far corner (79, 19) stays inside.
  b.resize(80, 20);
  EXPECT_FALSE(b.mask().contains(QPoint(35, 5)));
  EXPECT_TRUE(b.mask().contains(QPoint(45, 5)));
  EXPECT_TRUE(b.mask().contains(QPoint(79, 19)));
}

TEST(ShapedButtonInterfaceTest, DisabledCaptionsAreEtchedInTheGreyTextColour) {
  CShapedButton b;
  QPalette pal = b.palette();
  // Pure red and pure blue can't come from anything else on the button, so counting them measures
  // the grey text and the highlight.
  pal.setColor(QPalette::Disabled, QPalette::WindowText, QColor(255, 0, 0));
  pal.setColor(QPalette::Light, QColor(0, 0, 255));
  b.setPalette(pal);
  QFont f = b.font();
  // A 20-pixel bold font gives enough pixels for the counts to mean something.
  f.setPixelSize(20);
  f.setBold(true);
  b.setFont(f);
  b.resize(120, 30);
  b.setText(QStringLiteral("HH"));
  b.setEnabled(false);
  const QImage img = b.grab().toImage();
  int grey = 0, light = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      grey += img.pixelColor(x, y) == QColor(255, 0, 0);
      light += img.pixelColor(x, y) == QColor(0, 0, 255);
    }
  // More than ten pixels of the disabled text colour show the caption is drawn grey.
  EXPECT_GT(grey, 10);
  EXPECT_GT(light, 0);  // the highlight shows below and right of the grey
}

}  // namespace
