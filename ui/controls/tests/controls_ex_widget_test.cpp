// Widget tests of the customisable toolbar, the skinned bar's resting buttons, links, the flat combo, tabs and pictures.
#include <gtest/gtest.h>
#include <QMouseEvent>
#include <set>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include "test_skin.h"
#include "ui/controls/flat_combo.h"
#include "ui/controls/links.h"
#include "ui/controls/skin.h"
#include "ui/controls/skin_toolbar.h"
#include "ui/controls/statics.h"
#include "ui/controls/toolbar_ex.h"
#include "ui/controls/trel_menu.h"
#include "common/appenv.h"
#include "platform/msgqueue.h"
#include "ui/controls/control_messages.h"

namespace {

const QColor kGreen(30, 160, 60), kRed(200, 30, 30);

// Builds an enabled, ordinary button in the Win32 TBBUTTON field order: image index, command,
// state, style, two reserved bytes, data and string index. The string index -1 means the button
// starts with no string of its own.
ctl::TBBUTTON Btn(int image, int command) { return {image, command, ctl::TBSTATE_ENABLED, 0, {0, 0}, 0, -1}; }
// Builds a separator slot. In a separator the image field holds the slot's width in pixels, 8 by
// default; the control-slot checks below read a control's width back from this same field.
ctl::TBBUTTON Sep(int width = 8) { return {width, 0, 0, ctl::TBSTYLE_SEP, {0, 0}, 0, -1}; }

// A bar whose owner shows no text for the font button.
class OwnerBar : public CToolBarEx {
 public:
  using CToolBarEx::CToolBarEx;
  // Only command 32822, the font button, reports that it has no text; every other command,
  // including unknown ones, reports that it has.
  bool HasButtonText(int command) const override { return command != 32822; }
};

// Applies each text option in turn to one bar, so each case also checks that the previous option's
// style and bits were undone. It checks the Qt button style, the Win32 style bits, and the copy
// kept in the button set.
TEST(ToolBarExTest, TextOptionsChooseWhichButtonsShowText) {
  OwnerBar bar;
  // Four slots: the autoplay and font commands, a separator, and 4711, a command with no known
  // text. The final string check shows that 4711 still gets an entry, an empty text.
  bar.SetButtons({Btn(0, 32821), Btn(1, 32822), Sep(), Btn(2, 4711)});
  // Takes the current buttons as the customisable set. ButtonSet() is compared with Buttons()
  // after every option, so the set has to exist before the options start changing styles.
  bar.SetButtonSet();
  struct Case {
    int option;
    Qt::ToolButtonStyle autoplay, font;
    bool autoplayShowText;
    int fontString;  // -1 or an index into the strings
  };
  // Option 0 puts text under every icon. Option 1 puts it beside the icon, and only on buttons
  // marked BTNS_SHOWTEXT. Option 2 shows no text. Under option 1 the font button stays icon-only
  // because OwnerBar says it has no text.
  const Case cases[] = {
      {0, Qt::ToolButtonTextUnderIcon, Qt::ToolButtonTextUnderIcon, false, 1},
      {1, Qt::ToolButtonTextBesideIcon, Qt::ToolButtonIconOnly, true, 1},  // the owner keeps the font's text off
      {2, Qt::ToolButtonIconOnly, Qt::ToolButtonIconOnly, false, -1},
  };
  // A 48 by 16 strip holds three 16-pixel pictures, one for each image index 0, 1 and 2 used by
  // the buttons.
  QImage strip(48, 16, QImage::Format_RGB32);
  strip.fill(kRed);
  TestSkin skin;
  skin.Write("s16.bmp", strip);
  // The second strip names a file that is never written, so only the first strip loads. RGB(255,
  // 0, 255) is passed as the transparent colour key of the strips.
  bar.SetImageStrips(skin.Path("s16.bmp"), skin.Path("none.bmp"), RGB(255, 0, 255));
  for (const Case& c : cases) {
    // Every case reuses the same bar without resetting it, so stale style bits left by an earlier
    // option would fail the next case.
    bar.SetTextOptions(c.option, true);
    EXPECT_EQ(bar.Button(32821)->toolButtonStyle(), c.autoplay) << c.option;
    EXPECT_EQ(bar.Button(32822)->toolButtonStyle(), c.font) << c.option;
    // BTNS_SHOWTEXT is expected only under option 1, the beside-icon mode, where a button has to
    // be marked one by one to show its caption.
    EXPECT_EQ((bar.Buttons()[0].fsStyle & ctl::BTNS_SHOWTEXT) != 0, c.autoplayShowText) << c.option;
    // TBSTYLE_AUTOSIZE is expected on the first button under every option, whichever text mode is
    // in force.
    EXPECT_TRUE(bar.Buttons()[0].fsStyle & ctl::TBSTYLE_AUTOSIZE);
    // A text option has to write its style bits into the set as well, or a later reset would
    // restore the old bits.
    EXPECT_EQ(bar.ButtonSet()[0].button.fsStyle, bar.Buttons()[0].fsStyle);  // the set follows the bar
    // Under options 0 and 2 the font button's string index is 1 and -1, so option 2 takes the
    // index away. Option 1 is not checked here.
    if (c.option != 1) EXPECT_EQ(bar.Buttons()[1].iString, c.fontString) << c.option;
  }
  // Each text is added once: the autoplay, font and the empty text of the unknown command.
  EXPECT_EQ(bar.Strings(), (std::vector<QString>{QStringLiteral("手动播放"), QStringLiteral("字体"), QString()}));
}

// A text option changes only the text and its style bits: a drop-down set on the bar stays, on the bar
// and in the set a reset goes back to.
TEST(ToolBarExTest, TextOptionsKeepTheBarsDropDowns) {
  // A bar with three known commands, taken as the set before any drop-down is made, so the
  // drop-down bits have to reach the set later on.
  CToolBarEx bar;
  bar.SetButtons({Btn(0, 32821), Btn(1, 32822), Btn(2, 32823)});
  bar.SetButtonSet();
  // 32823 gets no menu and false, which makes it a whole-button drop-down (the assertion shows
  // BTNS_WHOLEDROPDOWN). 32822 gets menu 470 and true, which keeps a separate arrow.
  bar.SetDropDownButton(32823, 0, false);
  bar.SetDropDownButton(32822, 470, true);
  ASSERT_EQ(bar.Buttons()[2].fsStyle, ctl::TBSTYLE_DROPDOWN | ctl::BTNS_WHOLEDROPDOWN | ctl::TBSTYLE_AUTOSIZE);
  struct Case {
    int option;
    uint8_t showText;
  };
  // The sequence starts and ends with option 2 and passes through 0 and 1. This also checks that
  // BTNS_SHOWTEXT is cleared again after option 1, while the drop-down bits stay.
  const Case cases[] = {{2, 0}, {0, 0}, {1, ctl::BTNS_SHOWTEXT}, {2, 0}};
  for (const Case& c : cases) {
    bar.SetTextOptions(c.option, true);
    const std::vector<ctl::TBBUTTON> buttons = bar.Buttons();
    // The whole-drop-down bits and AUTOSIZE have to survive every option; only the SHOWTEXT bit
    // may follow the option.
    EXPECT_EQ(buttons[2].fsStyle, ctl::TBSTYLE_DROPDOWN | ctl::BTNS_WHOLEDROPDOWN | ctl::TBSTYLE_AUTOSIZE | c.showText)
        << c.option;
    EXPECT_EQ(buttons[1].fsStyle, ctl::TBSTYLE_DROPDOWN | ctl::TBSTYLE_AUTOSIZE | c.showText) << c.option;
    EXPECT_EQ(buttons[0].fsStyle, ctl::TBSTYLE_AUTOSIZE | c.showText) << c.option;
    // A whole drop-down maps to InstantPopup and a split one to MenuButtonPopup; these popup modes
    // must not change when the text layout is redone.
    EXPECT_EQ(bar.Button(32823)->popupMode(), QToolButton::InstantPopup) << c.option;
    EXPECT_EQ(bar.Button(32822)->popupMode(), QToolButton::MenuButtonPopup) << c.option;
    // The set's copy of every slot has to match the bar after each option, because Reset restores
    // from the set.
    for (size_t i = 0; i < buttons.size(); ++i)
      EXPECT_EQ(bar.ButtonSet()[i].button.fsStyle, buttons[i].fsStyle) << c.option << " " << i;
  }
  // Deleting the drop-down button and then resetting restores it from the set. It still opens as a
  // whole drop-down only because SetDropDownButton wrote its bits into the set as well.
  bar.DeleteButton(2);
  bar.Reset();
  ASSERT_EQ(bar.Buttons().size(), 3u);
  EXPECT_TRUE(bar.Buttons()[2].fsStyle & ctl::BTNS_WHOLEDROPDOWN);
  EXPECT_EQ(bar.Button(32823)->popupMode(), QToolButton::InstantPopup);
}

// A control keeps its own size on its slot; the slot is as wide as the control.
TEST(ToolBarExTest, PlacingAControlKeepsItsSize) {
  CToolBarEx bar;
  bar.SetButtons({Btn(0, 32821), Btn(1, 300), Btn(2, 32823)});
  bar.SetButtonSet();
  // InsertControl on command 300 turns that button's slot into a separator slot carrying a 90 by
  // 20 combo box, the size it was given.
  QWidget* combo = bar.InsertControl(CToolBarEx::ControlKind::ComboBox, QString(), QRect(0, 0, 90, 20), 300);
  ASSERT_NE(combo, nullptr);
  ASSERT_EQ(combo->size(), QSize(90, 20));
  // The rectangles tried are smaller, larger and empty. The test expects none of them to resize
  // the control: the slot takes its width from the control's current size.
  const QRect given[] = {QRect(0, 0, 40, 12), QRect(5, 5, 200, 30), QRect()};
  for (const QRect& r : given) {
    bar.PositionControl(combo, r, 300);
    EXPECT_EQ(combo->size(), QSize(90, 20)) << r.width();
    EXPECT_EQ(bar.Buttons()[1].iBitmap, 90) << r.width();
    EXPECT_TRUE(bar.Buttons()[1].fsStyle & ctl::TBSTYLE_SEP) << r.width();
  }
  // Once the control itself is narrowed to 60, the next placement narrows the slot to 60, even
  // though a 90-wide rectangle is passed.
  combo->resize(60, 20);
  bar.PositionControl(combo, QRect(0, 0, 90, 20), 300);
  EXPECT_EQ(combo->width(), 60);
  EXPECT_EQ(bar.Buttons()[1].iBitmap, 60);
}

// Without pictures (no strip loaded) every button keeps an empty image area and shows its text only
// as the text option says: no text at all with "No Text Labels", and no command number in its place.
TEST(ToolBarExTest, ButtonsWithoutPicturesFollowTheTextOption) {
  CToolBarEx bar;
  bar.SetButtons({Btn(0, 32821), Btn(1, 4711)});
  bar.SetButtonSet();
  struct Case {
    int option;
    Qt::ToolButtonStyle named;  // 32821, which has a text
  };
  // 32821 has a text, so its style follows the option: under, beside or icon only.
  const Case cases[] = {{0, Qt::ToolButtonTextUnderIcon}, {1, Qt::ToolButtonTextBesideIcon}, {2, Qt::ToolButtonIconOnly}};
  for (const Case& c : cases) {
    bar.SetTextOptions(c.option, true);
    QToolButton* named = bar.Button(32821);
    QToolButton* bare = bar.Button(4711);
    ASSERT_TRUE(named && bare);
    EXPECT_EQ(named->toolButtonStyle(), c.named) << c.option;
    // 4711 has no text. Under every option it stays icon-only and shows an empty caption, so no
    // command number is written in place of a text.
    EXPECT_EQ(bare->toolButtonStyle(), Qt::ToolButtonIconOnly) << c.option;
    EXPECT_TRUE(bare->text().isEmpty()) << c.option;
    // No strip is loaded, yet the icon size stays 16 by 16, so every button keeps its empty
    // picture area.
    EXPECT_EQ(named->iconSize(), QSize(16, 16)) << c.option;
    if (c.option == 2) {
      // Nothing of the text is drawn: the button looks the same without it.
      named->resize(named->sizeHint());
      // Grabs the button with its text, clears the text, and grabs again. Equal images show that
      // option 2 draws none of the text the button still holds.
      const QImage shown = named->grab().toImage();
      const QString text = named->text();
      named->setText(QString());
      EXPECT_EQ(shown, named->grab().toImage());
      named->setText(text);
    }
  }
}

TEST(ToolBarExTest, TheDialogsListEndsAtTheSetAndOnlyHiddenButtonsStay) {
  CToolBarEx bar;
  bar.SetButtons({Btn(0, 32821), Btn(1, 32822), Btn(2, 300), Btn(3, 32823)});
  bar.SetButtonSet();
  ctl::TBBUTTON b;
  QString text;
  // The last argument is the room given for the text; with 2 the autoplay text comes back as its
  // first two characters only.
  ASSERT_TRUE(bar.GetButtonInfo(0, &b, &text, 2));
  EXPECT_EQ(text, QStringLiteral("手动"));  // cut to the request's room
  // Index 4 is one past the last of four slots and -1 is below the first; both are expected to
  // fail.
  EXPECT_FALSE(bar.GetButtonInfo(4, &b, &text, 64));
  EXPECT_FALSE(bar.GetButtonInfo(-1, &b, &text, 64));
  QWidget* combo = bar.InsertControl(CToolBarEx::ControlKind::ComboBox, QString(), QRect(0, 0, 90, 20), 300);
  ASSERT_NE(combo, nullptr);
  EXPECT_TRUE(qobject_cast<QComboBox*>(combo));
  EXPECT_TRUE(bar.Buttons()[2].fsStyle & ctl::TBSTYLE_SEP);
  EXPECT_EQ(bar.Buttons()[2].iBitmap, 90);
  EXPECT_TRUE(bar.QueryDelete(1));
  // Command 999 is on no slot, so the control is made but kept hidden.
  QWidget* orphan = bar.InsertControl(CToolBarEx::ControlKind::Edit, QString(), QRect(0, 0, 40, 20), 999);
  EXPECT_TRUE(orphan->isHidden());  // no button carries it
  bar.DeleteButton(1);
  EXPECT_EQ(bar.Buttons().size(), 3u);
  // DeleteButton changes only the bar. The set's inUse flag changes only when UpdateButtonUsage
  // runs.
  EXPECT_TRUE(bar.ButtonSet()[1].inUse) << "the usage changes only when it is updated";
  // Because the flag is still set, the reset brings back all four buttons with 32822 in its old
  // place.
  bar.Reset();  // back to the set as it was taken
  ASSERT_EQ(bar.Buttons().size(), 4u);
  EXPECT_EQ(bar.Buttons()[1].idCommand, 32822);
  bar.DeleteButton(1);
  // After the usage is updated the flag is cleared, so the next reset leaves 32822 out and the bar
  // has three slots.
  bar.UpdateButtonUsage();
  EXPECT_FALSE(bar.ButtonSet()[1].inUse);
  bar.Reset();  // now without it
  EXPECT_EQ(bar.Buttons().size(), 3u);
  // Only a hidden slot stays; a control's slot on the bar may go, and its control with it.
  bar.PositionControl(combo, QRect(0, 0, 90, 20), 300);
  std::vector<ctl::TBBUTTON> buttons = bar.Buttons();
  ASSERT_EQ(buttons[1].idCommand, 300);
  ASSERT_TRUE(buttons[1].fsStyle & ctl::TBSTYLE_SEP);
  EXPECT_TRUE(bar.QueryDelete(1));
  // The first slot is marked hidden and written back. The test expects a hidden slot to refuse
  // deletion, while the control's slot may go and hides its control with it.
  buttons[0].fsState |= ctl::TBSTATE_HIDDEN;
  bar.SetButtons(buttons);
  EXPECT_FALSE(bar.QueryDelete(0));
  bar.DeleteButton(1);
  EXPECT_EQ(bar.Buttons().size(), 2u);
  EXPECT_TRUE(combo->isHidden());
}

// Dragging an edge of a floating bar lays it out for that length: a side edge gives a width, the top
// or bottom edge a height; the opposite edge stays where it was. A docked bar has no such edges.
TEST(ToolBarExTest, AFloatingBarIsReshapedByDraggingItsEdge) {
  // Counts the distinct top edges of the button widgets, which is the number of rows. Separators,
  // command 0, have no widget and are skipped.
  const auto rows = [](const CToolBarEx& bar) {
    std::set<int> tops;
    for (const ctl::TBBUTTON& b : bar.Buttons())
      if (const QWidget* w = b.idCommand ? bar.Button(b.idCommand) : nullptr) tops.insert(w->geometry().top());
    return static_cast<int>(tops.size());
  };
  // Sends a press, one move halfway and a release straight to the bar, with global positions kept
  // in step with the local ones and the held buttons set as a real drag reports them.
  const auto drag = [](CToolBarEx& bar, QPoint from, QPoint to) {
    const QPoint g = bar.mapToGlobal(from), d = g + (to - from);
    QMouseEvent press(QEvent::MouseButtonPress, from, g, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&bar, &press);
    QMouseEvent move(QEvent::MouseMove, from + (to - from) / 2, g + (d - g) / 2, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&bar, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, d, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&bar, &release);
  };
  enum Side { Left, Right, Top, Bottom };
  const struct Case {
    Side side;
    bool docked;
    bool moreRows;  // else unchanged
  } cases[] = {{Right, false, true}, {Left, false, true}, {Bottom, false, true}, {Top, false, true}, {Right, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.side) + (c.docked ? " docked" : " floating"));
    QMainWindow frame;
    // A floating bar has no parent and is its own window, so the unique_ptr deletes it. A docked
    // bar belongs to the frame, and own stays empty.
    auto* bar = new CToolBarEx(c.docked ? &frame : nullptr);
    std::unique_ptr<CToolBarEx> own(c.docked ? nullptr : bar);
    if (c.docked) frame.addToolBar(Qt::TopToolBarArea, bar);
    bar->SetButtons({Btn(0, 301), Btn(1, 302), Btn(2, 303), Sep(), Btn(3, 304), Btn(4, 305), Btn(5, 306)});
    // CBRS_SIZE_DYNAMIC allows the bar to be laid out again for a dragged length.
    bar->SetBarStyle(ctl::CBRS_SIZE_DYNAMIC);
    if (c.docked) frame.show();
    else bar->show();
    // The test expects a bar with no parent to count as floating and a bar added to a frame area
    // not to.
    ASSERT_EQ(!c.docked, bar->isFloating());
    ASSERT_EQ(1, rows(*bar));
    const QRect before = bar->geometry();
    const int w = bar->width(), h = bar->height();
    // These points lie one or two pixels inside each edge. Finding no child there shows that the
    // drag starts on the bar's own frame and not on a button.
    if (!c.docked) {  // the edges are the bar's own, no button's
      for (const QPoint at : {QPoint(1, h / 2), QPoint(w - 2, h / 2), QPoint(w / 2, 1), QPoint(w / 2, h - 2)})
        EXPECT_EQ(nullptr, bar->childAt(at)) << at.x() << "," << at.y();
    }
    // Side drags end at the middle, halving the width. Top and bottom drags go far past the bar,
    // to -2h and 3h, so the new height surely needs extra rows.
    switch (c.side) {
      case Right: drag(*bar, {w - 2, h / 2}, {w / 2, h / 2}); break;
      case Left: drag(*bar, {1, h / 2}, {w / 2, h / 2}); break;
      case Top: drag(*bar, {w / 2, 1}, {w / 2, -2 * h}); break;
      case Bottom: drag(*bar, {w / 2, h - 2}, {w / 2, 3 * h}); break;
    }
    if (!c.moreRows) {
      EXPECT_EQ(1, rows(*bar));
      EXPECT_EQ(before.size(), bar->size());
      continue;
    }
    EXPECT_GT(rows(*bar), 1);
    EXPECT_GT(bar->height(), before.height());
    EXPECT_LT(bar->width(), before.width());
    // The drag ended at w/2, and the bar may be at most one pixel wider than that.
    if (c.side == Left || c.side == Right) EXPECT_LE(bar->width(), w / 2 + 1) << "no wider than the length dragged to";
    // Dragging the left edge keeps the right edge fixed, and every other edge keeps the left one.
    // In the same way only the top drag moves the top.
    if (c.side == Left) EXPECT_EQ(before.right(), bar->geometry().right());
    else EXPECT_EQ(before.left(), bar->geometry().left());
    if (c.side == Top) EXPECT_EQ(before.bottom(), bar->geometry().bottom());
    else EXPECT_EQ(before.top(), bar->geometry().top());
    // The width found is the bar's from now on: a new layout keeps it.
    const QSize reshaped = bar->size();
    // A new layout through a text option must keep the reshaped width rather than widening the bar
    // back to a single row.
    bar->SetTextOptions(2, true);
    EXPECT_LE(bar->width(), reshaped.width());
  }
}

TEST(ToolBarExTest, ControlsTakeTheirWindowStyle) {
  CToolBarEx bar;
  // One command slot for each control, so every InsertControl below takes its own slot.
  bar.SetButtons({Btn(0, 301), Btn(1, 302), Btn(2, 303), Btn(3, 304), Btn(4, 305)});
  // Each control's Win32 style bits map to a Qt property: DROPDOWNLIST gives a non-editable combo,
  // DROPDOWN an editable one. ES_PASSWORD gives password echo, ES_READONLY read-only,
  // BS_AUTOCHECKBOX a checkable button, and WS_DISABLED a disabled widget.
  auto* list = qobject_cast<QComboBox*>(
      bar.InsertControl(CToolBarEx::ControlKind::ComboBox, QString(), QRect(0, 0, 80, 20), 301, ctl::CBS_DROPDOWNLIST));
  auto* typed = qobject_cast<QComboBox*>(
      bar.InsertControl(CToolBarEx::ControlKind::ComboBox, QString(), QRect(0, 0, 80, 20), 302, ctl::CBS_DROPDOWN));
  auto* secret = qobject_cast<QLineEdit*>(bar.InsertControl(CToolBarEx::ControlKind::Edit, QString(), QRect(0, 0, 60, 20),
                                                            303, ctl::ES_PASSWORD | ctl::ES_READONLY));
  auto* check = qobject_cast<QPushButton*>(bar.InsertControl(CToolBarEx::ControlKind::Button, QStringLiteral("On"),
                                                             QRect(0, 0, 40, 20), 304, ctl::BS_AUTOCHECKBOX));
  QWidget* off = bar.InsertControl(CToolBarEx::ControlKind::Edit, QString(), QRect(0, 0, 60, 20), 305, ctl::WS_DISABLED);
  ASSERT_TRUE(list && typed && secret && check && off);
  EXPECT_FALSE(list->isEditable());
  EXPECT_TRUE(typed->isEditable());
  EXPECT_EQ(secret->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(secret->isReadOnly());
  EXPECT_TRUE(check->isCheckable());
  EXPECT_EQ(check->text(), QStringLiteral("On"));
  EXPECT_FALSE(off->isEnabled());
}

// A drop-down with a menu resource opens its first sub-menu under the button and sends the choice
// to the main window as its command; without a menu 32823 opens the emoticon picker.
TEST(ToolBarExTest, DropDownsOpenTheirMenuOrTheEmoticonPicker) {
  TestSkin skin;
  // Writes menu resource 470: a popup "Fonts" that is the last top-level entry, holding Bold (601)
  // and Italic (602). MF_END marks the last item at each level.
  WriteRes("470.menu", MenuTemplate({{MF_POPUP | MF_END, 0, "Fonts"}, {0, 601, "Bold"}, {MF_END, 602, "Italic"}}));
  std::vector<std::pair<UINT, WPARAM>> got;
  // Registers a callback as a window target; it records the message and wParam of everything it
  // gets.
  HWND mainWindow = plat::RegisterWindowTarget([&](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    got.push_back({msg, w});
    return 0;
  });
  // Makes the target the program's main window, so the command chosen in the drop menu is
  // delivered to it.
  g_hMainWnd = mainWindow;
  QWidget window;
  auto* bar = new CToolBarEx(&window);
  bar->SetButtons({Btn(0, 32822), Btn(1, 32823), Btn(2, 77)});
  bar->SetButtonSet();
  struct Opened {
    QPoint at;
    QWidget* owner = nullptr;
    // The message starts at 1, so the later check for 0 proves that the picker was called and
    // passed 0.
    unsigned message = 1;
    int count = 0;
  } opened;
  // The picker hook records where it was asked to open, for which owner, with what message, and
  // how often. It returns no widget.
  CToolBarEx::SetEmoticonPicker([&](QPoint at, QWidget* owner, unsigned message) -> QWidget* {
    opened = {at, owner, message, opened.count + 1};
    return nullptr;
  });
  bar->SetDropDownButton(32823, 0, false);  // the whole button opens the picker
  bar->SetDropDownButton(32822, 470, true);
  EXPECT_TRUE(bar->Buttons()[1].fsStyle & ctl::BTNS_WHOLEDROPDOWN);
  EXPECT_FALSE(bar->Buttons()[0].fsStyle & ctl::BTNS_WHOLEDROPDOWN);
  window.resize(300, 80);
  window.show();
  CToolBarExButton* emoticons = bar->Button(32823);
  ASSERT_NE(emoticons, nullptr);
  // A click anywhere on the whole-drop-down button opens the picker, since 32823 has no menu.
  QTest::mouseClick(emoticons, Qt::LeftButton, {}, QPoint(4, 4));
  ASSERT_EQ(opened.count, 1);
  EXPECT_EQ(opened.owner, bar);
  EXPECT_EQ(opened.message, 0u);
  // The picker opens at the button's bottom-left corner in screen coordinates.
  EXPECT_EQ(opened.at, emoticons->mapToGlobal(QPoint(0, emoticons->height())));
  QStringList items;
  QPoint shownAt;
  bool plain = false;
  // ShowDropDown runs the menu modally, so this zero-time callback runs while the menu is open. It
  // reads the popup, selects its second action (Italic) and presses Return to choose it.
  QTimer::singleShot(0, [&] {
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(popup, nullptr);
    // A popup that is a QMenu but not a TrelMenu and uses the application's own style is the
    // system-drawn menu asked for by passing false.
    plain = !qobject_cast<TrelMenu*>(popup) && popup->style() == QApplication::style();  // drawn by the system
    shownAt = popup->pos();
    for (QAction* a : popup->actions()) items << a->text();
    popup->setActiveAction(popup->actions().at(1));
    QTest::keyClick(popup, Qt::Key_Return);
  });
  // The rectangle (10, 10, 20, 20) has its bottom-left at (10, 30), and that is where the popup is
  // expected to appear.
  EXPECT_TRUE(bar->ShowDropDown(32822, QRect(10, 10, 20, 20)));
  EXPECT_EQ(items, (QStringList{"Bold", "Italic"}));
  EXPECT_TRUE(plain);
  EXPECT_EQ(shownAt, QPoint(10, 30));
  // The command is posted rather than delivered at once, so the main window's queue is pumped.
  // Only WM_COMMAND with 602, Italic, arrives.
  plat::PumpWindowMessages(mainWindow);
  EXPECT_EQ(got, (std::vector<std::pair<UINT, WPARAM>>{{WM_COMMAND, 602}}));
  // 77 is not a drop-down: ShowDropDown returns false and the picker is not called a second time.
  EXPECT_FALSE(bar->ShowDropDown(77, QRect(10, 10, 20, 20)));
  EXPECT_EQ(opened.count, 1);
  // Clears the picker hook, the main window and the target, so later tests find none of them.
  CToolBarEx::SetEmoticonPicker(nullptr);
  g_hMainWnd = nullptr;
  plat::UnregisterWindowTarget(mainWindow);
}

// The menu opens under the button's left corner; above it when the screen has no room below, never
// over the button; moved left to stay on the screen.
TEST(ToolBarExTest, ADropDownMenuAvoidsItsButton) {
  const QRect screen(0, 0, 1024, 768);
  const QSize menu(120, 200);
  struct Case {
    QRect button;
    QPoint at;
  };
  // The menu is 120 by 200 on a 1024 by 768 screen. For a button at y 700 the menu would end at
  // 920, so it goes above, at 700 - 200 = 500. At y 548 it ends exactly at 768 and fits below. At
  // x 1000 it would reach 1120, so it moves to 1024 - 120 = 904.
  const Case cases[] = {
      {QRect(10, 10, 20, 20), QPoint(10, 30)},
      {QRect(10, 700, 20, 20), QPoint(10, 500)},    // no room below: above the button
      {QRect(10, 548, 20, 20), QPoint(10, 568)},    // just room below
      {QRect(1000, 10, 20, 20), QPoint(904, 30)},   // kept on the screen
  };
  for (const Case& c : cases) EXPECT_EQ(CToolBarEx::DropDownPlace(c.button, menu, screen), c.at) << c.button.y();
}

TEST(ToolBarExTest, AVerticalDockHidesControlsAndTheirSlotsTakeNoRoom) {
  QMainWindow frame;
  // A plain object already bears the top dock bar's name; FrameEnableDocking is expected to
  // replace it with a CDockBarEx.
  auto* plain = new QObject(&frame);
  plain->setObjectName(QStringLiteral("dockbar_%1").arg(ctl::AFX_IDW_DOCKBAR_TOP));
  // Only the top and left areas dock, so the right has no dock bar.
  FrameEnableDocking(&frame, ctl::CBRS_ALIGN_TOP | ctl::CBRS_ALIGN_LEFT);
  EXPECT_TRUE(qobject_cast<CDockBarEx*>(FrameDockBar(&frame, ctl::AFX_IDW_DOCKBAR_TOP)));  // the plain one gave way
  EXPECT_TRUE(qobject_cast<CDockBarEx*>(FrameDockBar(&frame, ctl::AFX_IDW_DOCKBAR_LEFT)));
  EXPECT_EQ(FrameDockBar(&frame, ctl::AFX_IDW_DOCKBAR_RIGHT), nullptr);
  auto* bar = new CToolBarEx(&frame);
  bar->SetButtons({Btn(0, 32821), Btn(1, 300), Btn(2, 32823)});
  bar->SetButtonSet();
  bar->SetTextOptions(2);
  QWidget* combo = bar->InsertControl(CToolBarEx::ControlKind::ComboBox, QString(), QRect(0, 0, 90, 20), 300);
  // Asking for any side yields only the areas the frame docks in.
  bar->EnableDocking(ctl::CBRS_ALIGN_ANY);
  EXPECT_EQ(bar->allowedAreas(), Qt::TopToolBarArea | Qt::LeftToolBarArea);  // only where the frame docks
  frame.addToolBar(Qt::TopToolBarArea, bar);
  frame.resize(400, 300);
  frame.show();
  QCoreApplication::processEvents();
  EXPECT_FALSE(combo->isHidden());
  // The third button has to start past the combo's 90 pixels, so the control keeps its room on a
  // horizontal bar.
  EXPECT_GT(bar->Button(32823)->x(), combo->x() + 89);
  // Moving the bar to the left area makes it vertical. The control is hidden and its slot is
  // marked hidden, so the slot takes no room.
  frame.addToolBar(Qt::LeftToolBarArea, bar);
  QCoreApplication::processEvents();
  ASSERT_TRUE(bar->IsVertDocked());
  EXPECT_TRUE(combo->isHidden());
  EXPECT_TRUE(bar->Buttons()[1].fsState & ctl::TBSTATE_HIDDEN);
  // The button after the slot sits right under the first.
  EXPECT_EQ(bar->Button(32823)->y(), bar->Button(32821)->geometry().bottom() + 1);
  // With the flag off, a new layout through SetTextOptions shows the control again even though the
  // bar is still vertical.
  bar->HideControlsWhenVertical = false;
  bar->SetTextOptions(2);
  EXPECT_FALSE(combo->isHidden());
  EXPECT_FALSE(bar->Buttons()[1].fsState & ctl::TBSTATE_HIDDEN);
}

// Bars docked in a row overlap the one before by two pixels, but for a flat customisable bar; the
// row keeps this when the frame lays it out again.
TEST(ToolBarExTest, DockedBarsOverlapByTwoPixelsButAFlatCustomisableOne) {
  QMainWindow frame;
  FrameEnableDocking(&frame, ctl::CBRS_ALIGN_TOP);
  // Three bars in one row: a plain QToolBar, an ordinary CToolBarEx that is expected to overlap it
  // by two pixels, and a flat CToolBarEx that sits flush after it.
  auto* first = new QToolBar(&frame);
  first->addAction(QStringLiteral("One"));
  auto* second = new CToolBarEx(&frame);
  second->SetButtons({Btn(0, 32821)});
  second->SetButtonSet();
  auto* flat = new CToolBarEx(&frame);
  flat->SetButtons({Btn(0, 32822)});
  flat->SetButtonSet();
  flat->SetFlat(true);
  for (QToolBar* bar : std::initializer_list<QToolBar*>{first, second, flat}) frame.addToolBar(Qt::TopToolBarArea, bar);
  frame.resize(600, 300);
  frame.show();
  // Checked at two widths, so the overlap has to be applied again after the frame lays the row out
  // anew.
  for (int width : {600, 700}) {
    frame.resize(width, 300);
    // One event round is not enough: the layout comes first, then the row positions are set.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();  // the layout, then the rows set
    ASSERT_EQ(second->y(), first->y());
    EXPECT_EQ(second->x(), first->x() + first->width() - 2) << width;
    EXPECT_EQ(flat->x(), second->x() + second->width()) << width;
  }
}

TEST(ToolBarExTest, FlatBordersAndTheEtchedLineOfABarWithoutDocking) {
  QWidget window;
  // A fixed palette makes the face, highlight and shadow colours known, so single pixels can be
  // compared exactly.
  QPalette pal = window.palette();
  pal.setColor(QPalette::Button, QColor(212, 208, 200));
  pal.setColor(QPalette::Light, QColor(255, 255, 255));
  pal.setColor(QPalette::Mid, QColor(128, 128, 128));
  window.setPalette(pal);
  auto* bar = new CToolBarEx(&window);
  bar->SetButtons({Btn(0, 32821)});
  bar->SetButtonSet();
  bar->SetFlat(true);
  bar->SetBarStyle(ctl::CBRS_SIZE_DYNAMIC | ctl::CBRS_BORDER_ANY);
  bar->setGeometry(0, 0, 200, 40);
  window.show();
  struct Case {
    unsigned extra;
    bool docking;
    QColor left, top, right, bottom, belowTop;
  };
  const QColor face(212, 208, 200), light(255, 255, 255), shadow(128, 128, 128);
  // Without the 3D border every edge is shadow, with a highlight row below the top at y 2. With
  // the 3D border the top and left are light and the bottom and right shadow. Once docking is
  // enabled, the row under the top is the face colour.
  const Case cases[] = {
      {0, false, shadow, shadow, shadow, shadow, shadow},       // etched: shadow, then highlight
      {ctl::CBRS_BORDER_3D, false, light, light, shadow, shadow, shadow},
      {ctl::CBRS_BORDER_3D, true, light, light, shadow, shadow, face},
  };
  for (const Case& c : cases) {
    bar->SetBarStyle(ctl::CBRS_SIZE_DYNAMIC | ctl::CBRS_BORDER_ANY | c.extra);
    if (c.docking) bar->EnableDocking(ctl::CBRS_ALIGN_ANY);
    bar->setMovable(false);
    EXPECT_EQ(PixelOf(bar, 0, 20), c.left) << c.extra << c.docking;
    EXPECT_EQ(PixelOf(bar, 100, 0), c.top) << c.extra << c.docking;
    EXPECT_EQ(PixelOf(bar, 199, 20), c.right) << c.extra << c.docking;
    EXPECT_EQ(PixelOf(bar, 100, 39), c.bottom) << c.extra << c.docking;
    EXPECT_EQ(PixelOf(bar, 150, 1), c.belowTop) << c.extra << c.docking;
    if (!c.docking) EXPECT_EQ(PixelOf(bar, 150, 2), light);
  }
}

TEST(ToolBarExTest, CustomiseMovesButtonsTextAtOnceIconsAtTheClose) {
  CToolBarEx bar;
  bar.SetButtons({Btn(0, 32821), Btn(1, 32822), Btn(2, 32823)});
  bar.SetButtonSet();
  {
    // The dialog is opened with the bar's current text and icon options.
    CCustomizeDialog dlg(&bar, bar.TextOption(), bar.IconOption());
    dlg.current()->setCurrentRow(2);
    // Moving row 2 up reorders the bar at once, and the selection follows the moved row to row 1.
    dlg.moveUp()->click();
    EXPECT_EQ(bar.Buttons()[1].idCommand, 32823);
    EXPECT_EQ(dlg.current()->currentRow(), 1);
    dlg.moveDown()->click();
    // The first move down puts 32823 back at the end. The second has nothing to do, and the
    // move-down button is then disabled.
    dlg.moveDown()->click();  // already last: nothing moves
    EXPECT_EQ(bar.Buttons()[2].idCommand, 32823);
    EXPECT_FALSE(dlg.moveDown()->isEnabled());
    dlg.current()->setCurrentRow(0);
    EXPECT_FALSE(dlg.moveUp()->isEnabled());
    EXPECT_EQ(dlg.available()->item(0)->text(), QStringLiteral("Separator"));
  }
  {
    // The dialog's own texts follow the program's language; an empty text gives the English back.
    CCustomizeDialog::SetText(QStringLiteral("separator"), QStringLiteral("分隔符"));
    // The texts are looked up by key. The title is joined to the bar's window title with " - ".
    CCustomizeDialog::SetText(QStringLiteral("title"), QStringLiteral("自定义工具栏"));
    CCustomizeDialog::SetText(QStringLiteral("text1"), QStringLiteral("右侧选择性文本"));
    CCustomizeDialog::SetText(QStringLiteral("icon1"), QStringLiteral("大图标"));
    bar.setWindowTitle(QStringLiteral("格式"));
    CCustomizeDialog dlg(&bar, bar.TextOption(), bar.IconOption());
    EXPECT_EQ(dlg.available()->item(0)->text(), QStringLiteral("分隔符"));
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("自定义工具栏 - 格式"));
    EXPECT_EQ(dlg.textList()->itemText(1), QStringLiteral("右侧选择性文本"));
    EXPECT_EQ(dlg.iconList()->itemText(1), QStringLiteral("大图标"));
    // No text was set for the third entry, so it stays in English.
    EXPECT_EQ(dlg.textList()->itemText(2), QStringLiteral("No Text Labels"));
    // Setting empty texts restores the English defaults and keeps later tests independent of this
    // one.
    for (const char* key : {"separator", "title", "text1", "icon1"}) CCustomizeDialog::SetText(QString::fromUtf8(key), QString());
    EXPECT_EQ(CCustomizeDialog::Text(QStringLiteral("separator")), QStringLiteral("Separator"));
    bar.setWindowTitle(QString());
  }
  // Customize runs the dialog modally, so this callback runs inside it. The text option applies as
  // soon as it is activated; the icon option waits until the dialog is accepted.
  QTimer::singleShot(0, [&] {
    auto* dlg = bar.findChild<CCustomizeDialog*>();
    ASSERT_NE(dlg, nullptr);
    emit dlg->textList()->activated(2);
    EXPECT_EQ(bar.TextOption(), 2);  // at once
    dlg->iconList()->setCurrentIndex(1);
    emit dlg->iconList()->activated(1);
    EXPECT_EQ(bar.IconOption(), 0);  // not yet
    dlg->accept();
  });
  bar.Customize();
  EXPECT_EQ(bar.IconOption(), 1);
  // Icon option 1 gives the bar 32 by 32 icons.
  EXPECT_EQ(bar.iconSize(), QSize(32, 32));
  // The user opens the dialog with a double click on the bar.
  bool opened = false;
  QTimer::singleShot(0, [&] {
    if (auto* dlg = bar.findChild<CCustomizeDialog*>()) {
      opened = true;
      dlg->accept();
    }
  });
  bar.resize(400, 60);
  // A double click at (390, 50) on a 400 by 60 bar lands past the buttons, on the bar itself.
  QTest::mouseDClick(&bar, Qt::LeftButton, {}, QPoint(390, 50));
  EXPECT_TRUE(opened);
}

// A mouse event as the window system delivers it, the buttons and keys held as given.
void SendMouse(QWidget* to, QEvent::Type type, const QPoint& at, Qt::MouseButtons held,
               Qt::KeyboardModifiers keys = Qt::NoModifier) {
  // Only a press or release names LeftButton as the button that changed; a move names none, while
  // held gives the buttons down at the time.
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent e(type, QPointF(at), QPointF(to->mapToGlobal(at)), button, held, keys);
  QApplication::sendEvent(to, &e);
}

// The command of each slot in order; a separator gives 0.
std::vector<int> Commands(const CToolBarEx& bar) {
  std::vector<int> out;
  for (const auto& b : bar.Buttons()) out.push_back(b.idCommand);
  return out;
}

TEST(ToolBarExTest, AShiftDragRearrangesAnAdjustableBarOrTakesTheButtonOff) {
  struct Case {
    const char* what;
    bool adjustable;
    bool shift;
    int command;      // the button dragged
    int onto;         // the button it is dropped on (0: off the bar, -1: past the last one)
    bool rightHalf;
    std::vector<int> after;
    bool clicked;
  };
  // The starting order, with the separator, command 0, in third place.
  const std::vector<int> start = {32821, 32822, 0, 32823};
  // A drop on the right half of a button places the dragged one after it, on the left half before
  // it. Past the last button it goes to the end, and below the bar it leaves. Without Shift the
  // gesture is a click, and a bar with no button set ignores the Shift drag.
  const Case cases[] = {
      {"onto the right half of a later one", true, true, 32821, 32823, true, {32822, 0, 32823, 32821}, false},
      {"onto the left half of a later one", true, true, 32821, 32823, false, {32822, 0, 32821, 32823}, false},
      {"onto the left half of an earlier one", true, true, 32823, 32821, false, {32823, 32821, 32822, 0}, false},
      {"onto its own place", true, true, 32822, 32822, true, start, false},
      {"past the last button", true, true, 32821, -1, false, {32822, 0, 32823, 32821}, false},
      {"off the bar", true, true, 32822, 0, false, {32821, 0, 32823}, false},
      {"without Shift it is a click", true, false, 32821, 32821, false, start, true},
      {"a bar that is not adjustable", false, true, 32821, 0, false, start, false},
  };
  for (const Case& c : cases) {
    QWidget window;
    auto* bar = new CToolBarEx(&window);
    bar->SetButtons({Btn(0, 32821), Btn(1, 32822), Sep(), Btn(2, 32823)});
    // Only a bar with a button set counts as adjustable.
    if (c.adjustable) bar->SetButtonSet();
    window.resize(600, 100);
    bar->resize(bar->sizeHint());
    int clicks = 0;
    QObject::connect(bar, &CToolBarEx::commandTriggered, [&](int) { ++clicks; });
    CToolBarExButton* dragged = bar->Button(c.command);
    ASSERT_NE(dragged, nullptr) << c.what;
    QPoint target;  // in the bar
    if (c.onto == 0) {
      // Thirty pixels below the bar, which counts as off the bar.
      target = QPoint(bar->width() / 2, bar->height() + 30);
    } else if (c.onto < 0) {
      const QWidget* last = bar->Button(32823);
      // One pixel past the last button's right edge, at its middle height.
      target = last->mapTo(bar, QPoint(last->width() + 1, last->height() / 2));
    } else {
      const QWidget* onto = bar->Button(c.onto);
      target = onto->mapTo(bar, QPoint(c.rightHalf ? onto->width() - 2 : 1, onto->height() / 2));
    }
    const Qt::KeyboardModifiers keys = c.shift ? Qt::ShiftModifier : Qt::NoModifier;
    const QPoint from(dragged->width() / 2, dragged->height() / 2);
    const QPoint to = dragged->mapFrom(bar, target);
    SendMouse(dragged, QEvent::MouseButtonPress, from, Qt::LeftButton, keys);
    SendMouse(dragged, QEvent::MouseMove, to, Qt::LeftButton, keys);
    // For a drop onto its own place the release comes back at the starting point, so the button
    // ends where it began.
    SendMouse(dragged, QEvent::MouseButtonRelease, c.onto == c.command ? from : to, Qt::NoButton, keys);
    // Lets any queued rearrangement or command signal arrive before the order and the clicks are
    // checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(Commands(*bar), c.after) << c.what;
    EXPECT_EQ(clicks, c.clicked ? 1 : 0) << c.what;
  }
}

TEST(ToolBarExTest, ABarWithRowsTakesADropAtTheRowsEnd) {
  CToolBarEx bar;
  bar.SetButtons({Btn(0, 32821), Btn(1, 32822), Btn(2, 32823), Btn(3, 32831)});
  bar.SetButtonSet();
  std::vector<ctl::TBBUTTON> rows = bar.Buttons();
  // TBSTATE_WRAP on the second button ends the first row after it.
  rows[1].fsState |= ctl::TBSTATE_WRAP;  // two rows: 32821 32822 / 32823 32831
  bar.SetButtons(rows);
  // Commits a layout as a vertically docked bar with length -1, so the wrap states decide the
  // rows.
  bar.CalcDynamicLayout(-1, ctl::LM_COMMIT | ctl::LM_VERTDOCK);
  const QWidget* second = bar.Button(32823);
  const QWidget* fourth = bar.Button(32831);
  ASSERT_GT(second->y(), bar.Button(32821)->y()) << "the layout gave no second row";
  const QPoint secondRow = fourth->mapTo(&bar, QPoint(fourth->width() + 4, fourth->height() / 2));
  // A point past the second row's last button drops at index 4, the end of the bar. A point past
  // the first row's end drops at 2, between the rows.
  EXPECT_EQ(bar.DropPosition(secondRow), 4);
  const QPoint firstRowEnd = bar.Button(32822)->mapTo(&bar, QPoint(bar.Button(32822)->width() + 4, 2));
  EXPECT_EQ(bar.DropPosition(firstRowEnd), 2);
  // Dragging index 0 to the second row's end moves 32821 to the last place.
  bar.DragButton(0, secondRow);
  EXPECT_EQ(Commands(bar), (std::vector<int>{32822, 32823, 32831, 32821}));
}

TEST(ToolBarExTest, TheCustomiseListsTakeDoubleClicksAndDragsAndShowThePictures) {
  TestSkin skin;
  // The three 16-pixel pictures get distinct colours, so the picture shown on any row gives away
  // the image index it came from.
  QImage strip(48, 16, QImage::Format_RGB32);
  strip.fill(QColor(10, 20, 30));
  for (int y = 0; y < 16; ++y)
    for (int x = 16; x < 32; ++x) strip.setPixel(x, y, qRgb(40, 140, 90));
  for (int y = 0; y < 16; ++y)
    for (int x = 32; x < 48; ++x) strip.setPixel(x, y, qRgb(170, 60, 20));
  // Written as res/toolbar.bmp, so SetBitmapResource("toolbar") finds it.
  skin.Write(QStringLiteral("res/toolbar.bmp"), strip);
  struct Case {
    const char* what;
    enum { DoubleClick, Drag } how;
    bool fromCurrent;
    int row;         // the row acted on
    int dropRow;     // a drag: the current list's row it is dropped on (-1: below the rows, -2: onto the other list)
    bool lowerHalf;
    std::vector<int> after;
  };
  // The bar holds 32821, a separator and 32822; the set offers 32823 as well.
  const Case cases[] = {
      {"double click on an offered button adds it at the end", Case::DoubleClick, false, 1, 0, false, {32821, 0, 32822, 32823}},
      {"double click on the offered separator", Case::DoubleClick, false, 0, 0, false, {32821, 0, 32822, 0}},
      {"double click on a button of the bar takes it off", Case::DoubleClick, true, 0, 0, false, {0, 32822}},
      {"drag an offered button before a row", Case::Drag, false, 1, 1, false, {32821, 32823, 0, 32822}},
      {"drag an offered button after a row", Case::Drag, false, 1, 1, true, {32821, 0, 32823, 32822}},
      {"drag an offered button below the rows", Case::Drag, false, 1, -1, false, {32821, 0, 32822, 32823}},
      {"drag within the bar's list downwards", Case::Drag, true, 0, 2, true, {0, 32822, 32821}},
      {"drag within the bar's list upwards", Case::Drag, true, 2, 0, false, {32822, 32821, 0}},
      {"drag onto its own row", Case::Drag, true, 1, 1, false, {32821, 0, 32822}},
      {"drag from the bar's list to the offered list", Case::Drag, true, 2, -2, false, {32821, 0}},
      {"drag within the offered list", Case::Drag, false, 1, -2, false, {32821, 0, 32822}},
  };
  for (const Case& c : cases) {
    QWidget window;
    auto* bar = new CToolBarEx(&window);
    ASSERT_TRUE(bar->SetBitmapResource(QStringLiteral("toolbar")));
    bar->SetButtons({Btn(0, 32821), Sep(), Btn(1, 32822), Btn(2, 32823)});
    bar->SetButtonSet();
    // Removing the fourth slot leaves 32823 only in the set, so the dialog offers it.
    bar->DeleteButton(3);
    CCustomizeDialog dlg(bar, bar->TextOption(), bar->IconOption());
    dlg.show();
    QListWidget* from = c.fromCurrent ? dlg.current() : dlg.available();
    QListWidget* other = c.fromCurrent ? dlg.available() : dlg.current();
    ASSERT_GT(from->count(), c.row) << c.what;
    const QPoint at = from->visualItemRect(from->item(c.row)).center();
    if (c.how == Case::DoubleClick) {
      SendMouse(from->viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton);
      SendMouse(from->viewport(), QEvent::MouseButtonRelease, at, Qt::NoButton);
      SendMouse(from->viewport(), QEvent::MouseButtonDblClick, at, Qt::LeftButton);
      SendMouse(from->viewport(), QEvent::MouseButtonRelease, at, Qt::NoButton);
    } else {
      QPoint drop;  // in the dialog
      if (c.dropRow == -2) {
        QListWidget* onto = c.fromCurrent ? other : from;
        // Whichever list the drag starts from, onto is the offered list, and the drop lands near
        // the bottom of its viewport.
        drop = onto->viewport()->mapTo(&dlg, QPoint(5, onto->viewport()->height() - 3));
      } else if (c.dropRow == -1) {
        // Near the bottom of the current list's viewport, below its rows.
        drop = dlg.current()->viewport()->mapTo(&dlg, QPoint(5, dlg.current()->viewport()->height() - 3));
      } else {
        const QRect r = dlg.current()->visualItemRect(dlg.current()->item(c.dropRow));
        // The upper or lower half of a row decides whether the drop goes before or after it.
        drop = dlg.current()->viewport()->mapTo(&dlg, QPoint(r.left() + 5, c.lowerHalf ? r.bottom() - 1 : r.top() + 1));
      }
      const QPoint end = from->viewport()->mapFrom(&dlg, drop);
      SendMouse(from->viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton);
      // The first move goes just past the start-drag distance so that a drag begins; the second
      // carries it to the drop point.
      SendMouse(from->viewport(), QEvent::MouseMove, at + QPoint(QApplication::startDragDistance() + 1, 0), Qt::LeftButton);
      SendMouse(from->viewport(), QEvent::MouseMove, end, Qt::LeftButton);
      SendMouse(from->viewport(), QEvent::MouseButtonRelease, end, Qt::NoButton);
    }
    EXPECT_EQ(Commands(*bar), c.after) << c.what;
    // The lists follow the bar; each row shows its button's picture, a separator none.
    ASSERT_EQ(dlg.current()->count(), static_cast<int>(c.after.size())) << c.what;
    for (int i = 0; i < dlg.current()->count(); ++i) {
      const ctl::TBBUTTON& b = bar->Buttons()[static_cast<size_t>(i)];
      const QImage shown = dlg.current()->item(i)->icon().pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_RGB32);
      if (b.fsStyle & ctl::TBSTYLE_SEP) {
        // A separator row's icon is transparent at its centre.
        EXPECT_EQ(dlg.current()->item(i)->icon().pixmap(QSize(16, 16)).toImage().pixelColor(8, 8).alpha(), 0) << c.what;
      } else {
        // iBitmap indexes Images(), so each row's icon has to equal its button's picture.
        ASSERT_LT(b.iBitmap, bar->Images().size());
        EXPECT_EQ(shown, bar->Images()[b.iBitmap].toImage().convertToFormat(QImage::Format_RGB32)) << c.what << " row " << i;
      }
    }
    // True when 32823 is not on the bar, which means it should be offered.
    const bool offered32823 = std::find(c.after.begin(), c.after.end(), 32823) == c.after.end();
    const QListWidgetItem* last = dlg.available()->item(dlg.available()->count() - 1);
    if (offered32823) {
      // When offered, 32823 is the last entry and shows the third picture's colour.
      EXPECT_EQ(last->text(), QStringLiteral("表情")) << c.what;
      EXPECT_EQ(last->icon().pixmap(QSize(16, 16)).toImage().pixelColor(8, 8), QColor(170, 60, 20)) << c.what;
    }
  }
}

TEST(ToolBarExTest, TheProgramsPictureIsRecolouredAtEachSizeAndColourChange) {
  TestSkin skin;
  QImage classic(32, 16, QImage::Format_RGB32);
  // A two-picture strip in the grey face with one black pixel at x 20, which is (4, 8) in the
  // second picture.
  classic.fill(QColor(192, 192, 192));  // the classic face
  classic.setPixel(20, 8, qRgb(0, 0, 0));
  skin.Write(QStringLiteral("res/toolbar.bmp"), classic);
  QWidget window;
  QPalette pal = window.palette();
  pal.setColor(QPalette::Button, QColor(236, 233, 216));
  window.setPalette(pal);
  auto* bar = new CToolBarEx(&window);
  // A resource that does not exist makes SetBitmapResource return false.
  EXPECT_FALSE(bar->SetBitmapResource(QStringLiteral("missing")));
  ASSERT_TRUE(bar->SetBitmapResource(QStringLiteral("toolbar")));
  bar->SetButtons({Btn(0, 32821), Sep(), Btn(1, 32822)});
  bar->SetButtonSet();
  // One picture per command in the set; the separator gets none.
  ASSERT_EQ(bar->Images().size(), 2);  // two commands in the set
  // The grey face is repainted in the palette's Button colour.
  EXPECT_EQ(bar->Images()[0].toImage().pixelColor(3, 3), QColor(236, 233, 216));
  // Icon option 1 doubles the pictures to 32 by 32, so the black pixel at (4, 8) lands at (8, 16)
  // and takes the ButtonText colour.
  bar->SetIconOptions(1);
  ASSERT_EQ(bar->Images().size(), 2);
  EXPECT_EQ(bar->Images()[1].size(), QSize(32, 32));
  EXPECT_EQ(bar->Images()[1].toImage().pixelColor(8, 16), bar->palette().color(QPalette::ButtonText));
  pal.setColor(QPalette::Button, QColor(200, 220, 240));
  // The new palette reaches the bar through its parent, and the pictures are recoloured to the new
  // face.
  window.setPalette(pal);  // the colours changed: the pictures follow
  EXPECT_EQ(bar->Images()[0].toImage().pixelColor(3, 3), QColor(200, 220, 240));
}

// ---------------------------------------------------------------------------

TEST(SkinToolBarTest, RestingButtonsOverTheBackgroundKeepTheDefaultDrawing) {
  TestSkin skin;
  QWidget parent;
  parent.resize(300, 60);
  auto* bar = new CSkinToolBar(&parent);
  auto* b = bar->AddButton(100, QStringLiteral("Call"), 0, true);
  bar->resize(300, 34);
  // An 8 by 40 green background and a 40 by 19 red strip, which holds two 20 by 19 pictures.
  skin.Write("bg.bmp", TestSkin::Solid(8, 40, kGreen));
  skin.Write("strip.bmp", TestSkin::Solid(40, 19, kRed));
  bar->SetBackgroundBitmapFile(skin.Path("bg.bmp"), 0);
  // The folder is the skin path with its last segment cut off; the file name is passed on its own.
  bar->SetButtonImagesFromFile(20, 19, skin.Path("strip.bmp").section('/', 0, -2), QStringLiteral("strip.bmp"),
                               RGB(255, 0, 255), false);
  parent.show();
  // At rest: no plate, the background shows through the button, and its picture is drawn.
  EXPECT_EQ(PixelOf(bar, b->x() + b->width() / 2, b->y() + b->height() - 2), kGreen);
  EXPECT_EQ(PixelOf(bar, b->x() + 10, b->y() + b->height() / 2), kRed);
  // Checked: the plate and the line before the drop arrow.
  b->setCheckable(true);
  b->setChecked(true);
  const QImage drawn = b->grab().toImage();
  // The face's text area ends a pixel in; the 12-pixel arrow area closes it, the line just before, in the
  // painter's own pen.
  EXPECT_EQ(drawn.pixelColor(b->width() - 15, b->height() / 2), QColor(0, 0, 0));
  EXPECT_EQ(drawn.pixelColor(b->width() / 2, b->height() - 3), ctl::ToQColor(bar->CheckedColor));
  // The checked plate is outlined a pixel in, in the same pen.
  EXPECT_EQ(drawn.pixelColor(b->width() / 2, 1), QColor(0, 0, 0));
  EXPECT_EQ(drawn.pixelColor(b->width() / 2, b->height() - 2), QColor(0, 0, 0));
  EXPECT_EQ(drawn.pixelColor(1, b->height() / 2), QColor(0, 0, 0));
  // A text longer than the button runs on to the text rectangle's end, under the arrow's area.
  QPalette pal = b->palette();
  pal.setColor(QPalette::ButtonText, QColor(0, 0, 255));
  b->setPalette(pal);
  b->setText(QString(40, QLatin1Char('W')));
  b->setFixedWidth(90);
  const QImage longText = b->grab().toImage();
  int inked = 0;
  // These columns lie in the arrow's area. Blue ink there shows that the long text runs on under
  // the arrow.
  for (int x = b->width() - 13; x < b->width() - 2; ++x)
    for (int y = 0; y < b->height(); ++y) {
      const QColor c = longText.pixelColor(x, y);
      // Counts pixels clearly bluer than both red and green, so smoothed edges still count as ink.
      inked += c.blue() > c.red() + 60 && c.blue() > c.green() + 60;  // the ink, however smoothed
    }
  EXPECT_GT(inked, 0);
  // Disabled but checked: still the plate, with the normal picture and the normal text colour.
  skin.Write("off.bmp", TestSkin::Solid(40, 19, QColor(128, 128, 128)));
  // A grey disabled strip is loaded, yet the checked button below is expected to keep the normal
  // red picture.
  ASSERT_TRUE(bar->SetDisabledImagesFromFile(20, 19, skin.Path("off.bmp"), RGB(255, 0, 255)));
  b->setText(QStringLiteral("WWW"));
  b->setEnabled(false);
  const QImage disabled = b->grab().toImage();
  // Sampled at (13, 12): ten and nine pixels into the 20 by 19 picture, measured from a
  // three-pixel inset.
  EXPECT_EQ(disabled.pixelColor(3 + 10, 3 + 9), kRed);
  int blueInk = 0;
  // From x 25, past the picture, to just before the arrow area.
  for (int x = 25; x < b->width() - 14; ++x)
    for (int y = 0; y < b->height(); ++y) {
      const QColor c = disabled.pixelColor(x, y);
      blueInk += c.blue() > c.red() + 60 && c.blue() > c.green() + 60;
    }
  EXPECT_GT(blueInk, 0) << "the text keeps the button text colour";
}

// ---------------------------------------------------------------------------

TEST(LinkTest, LinkCursorDefaultsToTheHand) {
  CUrlLink link;
  struct Case {
    std::optional<QCursor> set;
    Qt::CursorShape want;
  };
  // Setting a cursor replaces the hand, and passing nullopt returns to it. Both the link's stored
  // cursor and its widget cursor have to follow.
  const Case cases[] = {
      {std::nullopt, Qt::PointingHandCursor},
      {QCursor(Qt::CrossCursor), Qt::CrossCursor},
      {std::nullopt, Qt::PointingHandCursor},
  };
  EXPECT_EQ(link.GetLinkCursor().shape(), Qt::PointingHandCursor);
  for (const Case& c : cases) {
    link.SetLinkCursor(c.set);
    EXPECT_EQ(link.GetLinkCursor().shape(), c.want);
    EXPECT_EQ(link.cursor().shape(), c.want);
  }
}

TEST(ResourceCursorTest, TheDefaultSkinsCursorsLoadWithTheirHotSpots) {
  // Points the resources at the build's res folder so the default skin's cursors load; the last
  // step sets it back to "res".
  ctl::SetResourceFolder(TESSALY_BINARY_DIR "/res");
  struct Case {
    int id;
    QPoint hot;
  };
  // The hand cursor's hot spot is (6, 1); the other two cursors have theirs at (16, 16), the
  // centre of 32 pixels.
  const Case cases[] = {{ctl::kHandCursor, {6, 1}}, {205, {16, 16}}, {206, {16, 16}}};
  for (const Case& c : cases) {
    const std::optional<QCursor> cursor = ctl::ResourceCursor(c.id);
    ASSERT_TRUE(cursor.has_value()) << c.id;
    EXPECT_EQ(cursor->pixmap().size(), QSize(32, 32)) << c.id;
    EXPECT_EQ(cursor->hotSpot(), c.hot) << c.id;
  }
  CUrlLink link;  // a link takes the program's hand, not the system's
  // The link's default cursor is the bitmap loaded from the resource, not Qt's built-in hand
  // shape.
  EXPECT_EQ(link.GetLinkCursor().shape(), Qt::BitmapCursor);
  EXPECT_EQ(link.GetLinkCursor().hotSpot(), QPoint(6, 1));
  ctl::SetResourceFolder("res");
}

TEST(ResourceCursorTest, AHotSpotOutsideThePictureFallsToTheTopLeft) {
  TestSkin skin;
  // Copies a working cursor file and changes a single byte, so everything else about the file
  // stays valid.
  QFile good(TESSALY_BINARY_DIR "/res/106.cur");
  ASSERT_TRUE(good.open(QIODevice::ReadOnly));
  QByteArray bytes = good.readAll();
  // In the cursor file format the first directory entry starts at byte 6 and its x hot spot at
  // byte 10. A value of 40 lies outside the 32-pixel picture.
  bytes[10] = char(40);  // x hot spot 40 of a 32-pixel picture
  // The copy goes to res/900.cur below the current folder, which is the resource folder "res" set
  // back earlier.
  QDir().mkpath(QStringLiteral("res"));
  QFile bad(QStringLiteral("res/900.cur"));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write(bytes);
  bad.close();
  const std::optional<QCursor> cursor = ctl::ResourceCursor(900);
  ASSERT_TRUE(cursor.has_value());
  // Only x was out of range, yet the whole hot spot is expected at (0, 0).
  EXPECT_EQ(cursor->hotSpot(), QPoint(0, 0));
}

// ---------------------------------------------------------------------------

TEST(FlatComboTest, FlatEdgesInTheFaceColourAndSystemCharactersEaten) {
  QWidget window;
  QPalette pal = window.palette();
  pal.setColor(QPalette::Button, QColor(212, 208, 200));
  pal.setColor(QPalette::Light, QColor(255, 255, 255));
  pal.setColor(QPalette::Mid, QColor(128, 128, 128));
  window.setPalette(pal);
  auto* combo = new CCJFlatComboBox(&window, true);
  combo->addItems({QStringLiteral("alpha"), QStringLiteral("beta")});
  combo->setGeometry(10, 10, 150, 24);
  window.show();
  // The face colour is read from the palette's Button colour.
  EXPECT_EQ(combo->FaceColor(), RGB(212, 208, 200));
  struct Case {
    int look;
    QColor topLeft, bottomRight;
  };
  // The flat look draws both outer edges in the face colour. The raised look draws shadow at the
  // left and highlight at the right.
  const Case cases[] = {
      {CCJFlatComboBox::kFlat, QColor(212, 208, 200), QColor(212, 208, 200)},
      {CCJFlatComboBox::kRaised, QColor(128, 128, 128), QColor(255, 255, 255)},
  };
  for (const Case& c : cases) {
    combo->ForceLook(c.look);
    EXPECT_EQ(PixelOf(combo, 0, 12), c.topLeft) << c.look;
    EXPECT_EQ(PixelOf(combo, 149, 12), c.bottomRight) << c.look;
  }
  // A palette change is expected to make the combo read its colours again.
  pal.setColor(QPalette::Button, QColor(200, 220, 240));
  combo->setPalette(pal);
  EXPECT_EQ(combo->FaceColor(), RGB(200, 220, 240));  // colours re-read on a change
  // Alt+letter never reaches a shortcut: the box takes the override.
  for (QWidget* target : {static_cast<QWidget*>(combo), static_cast<QWidget*>(combo->lineEdit())}) {
    // The event starts ignored, so an accepted event proves that the combo, or its line edit, took
    // Alt+X itself.
    QKeyEvent alt(QEvent::ShortcutOverride, Qt::Key_X, Qt::AltModifier, QStringLiteral("x"));
    alt.ignore();
    QCoreApplication::sendEvent(target, &alt);
    EXPECT_TRUE(alt.isAccepted());
  }
  // A plain QComboBox leaves the same event ignored, which shows that the behaviour comes from
  // CCJFlatComboBox.
  QComboBox plain(&window);
  QKeyEvent alt(QEvent::ShortcutOverride, Qt::Key_X, Qt::AltModifier, QStringLiteral("x"));
  alt.ignore();
  QCoreApplication::sendEvent(&plain, &alt);
  EXPECT_FALSE(alt.isAccepted());
}

// The drop-down area's lines sit inside its two face-coloured rings: one pixel in from the ring's
// left and right, on its top and bottom rows (one lower and further right when pressed).
TEST(FlatComboTest, TheDropDownLinesSitInsideTheAreasRings) {
  QWidget window;
  QPalette pal = window.palette();
  const QColor face(212, 208, 200), hi(255, 255, 255), sh(128, 128, 128);
  pal.setColor(QPalette::Button, face);
  pal.setColor(QPalette::Light, hi);
  pal.setColor(QPalette::Mid, sh);
  window.setPalette(pal);
  auto* combo = new CCJFlatComboBox(&window, false);
  combo->addItems({QStringLiteral("alpha")});
  combo->setGeometry(10, 10, 150, 24);
  window.show();
  // Inside the two outer frames: x 2..147, y 2..21; the area is the last ButtonWidth columns.
  const int bw = combo->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, combo);
  // The outer frames end at x 147, so the area starts at 148 - bw; with bw 16 that is 132.
  const int left = 148 - bw;
  struct Case {
    int look;
    int x, y;
    QColor colour;
  };
  // Flat: highlight lines at the area's left and right inner columns, face at x 147. Raised:
  // highlight at the left and top, shadow at the right and bottom. Pressed: one pixel lower and
  // further right, with shadow at the top and left and highlight at the bottom and right.
  const Case cases[] = {
      {CCJFlatComboBox::kFlat, left, 12, hi},          // the second line, one pixel further left
      {CCJFlatComboBox::kFlat, left + 1, 12, hi},
      {CCJFlatComboBox::kFlat, 146, 12, hi},
      {CCJFlatComboBox::kFlat, 147, 12, face},
      {CCJFlatComboBox::kFlat, left + 2, 2, hi},
      {CCJFlatComboBox::kFlat, left + 2, 1, face},
      {CCJFlatComboBox::kFlat, left + 2, 21, hi},
      {CCJFlatComboBox::kRaised, left, 12, face},
      {CCJFlatComboBox::kRaised, left + 1, 12, hi},
      {CCJFlatComboBox::kRaised, left + 2, 2, hi},
      {CCJFlatComboBox::kRaised, 146, 12, sh},
      {CCJFlatComboBox::kRaised, 147, 12, face},
      {CCJFlatComboBox::kRaised, left + 2, 21, sh},
      {CCJFlatComboBox::kPressed, left + 1, 12, face},
      {CCJFlatComboBox::kPressed, left + 2, 12, sh},
      {CCJFlatComboBox::kPressed, left + 3, 3, sh},
      {CCJFlatComboBox::kPressed, 147, 12, hi},
      {CCJFlatComboBox::kPressed, left + 3, 22, hi},
  };
  for (const Case& c : cases) {
    combo->ForceLook(c.look);
    EXPECT_EQ(PixelOf(combo, c.x, c.y), c.colour) << c.look << " at " << c.x << "," << c.y;
  }
}

TEST(FlatComboTest, ThePressedLookIsDrawnOnlyByTheTimerStep) {
  QWidget window;
  auto* combo = new CCJFlatComboBox(&window, true);
  combo->addItems({QStringLiteral("alpha"), QStringLiteral("beta")});
  combo->setGeometry(10, 10, 150, 24);
  window.show();
  combo->setFocus();
  QCoreApplication::processEvents();
  // With the focus held, a timer step sets the raised look.
  combo->TimerStep();  // raised while the focus is held
  // grab() forces a paint before the press.
  combo->grab();
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(0, 0), combo->mapToGlobal(QPointF(0, 0)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(combo, &press);
  // A paint with the mouse button down still gives raised. Only TimerStep sets pressed, and the
  // next paint returns to raised.
  EXPECT_EQ(combo->CurrentLook(), CCJFlatComboBox::kRaised);  // a painting with the button down: raised
  combo->TimerStep();
  EXPECT_EQ(combo->CurrentLook(), CCJFlatComboBox::kPressed);  // the step draws it pressed
  combo->grab();
  EXPECT_EQ(combo->CurrentLook(), CCJFlatComboBox::kRaised);  // until the next painting
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(0, 0), combo->mapToGlobal(QPointF(0, 0)), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  // Releases the button so the combo is not left held down.
  QCoreApplication::sendEvent(combo, &release);
}

// ---------------------------------------------------------------------------

TEST(StaticsTest, TheTabBodyHasItsThreeDimensionalFrame) {
  // A local subclass that exposes the protected setTabBar, so the skinned tab control can be
  // installed.
  struct Sheet : QTabWidget {
    using QTabWidget::setTabBar;
  } sheet;
  QPalette pal = sheet.palette();
  pal.setColor(QPalette::Light, QColor(255, 255, 255));
  pal.setColor(QPalette::Mid, QColor(128, 128, 128));
  sheet.setPalette(pal);
  auto* tabs = new CSkinTabCtrl(&sheet);
  sheet.setTabBar(tabs);
  sheet.setDocumentMode(true);
  auto* page = new QWidget;
  page->setAutoFillBackground(true);
  QPalette pp = page->palette();
  pp.setColor(QPalette::Window, kRed);
  page->setPalette(pp);
  sheet.addTab(page, QStringLiteral("Start"));
  sheet.resize(300, 200);
  sheet.show();
  QCoreApplication::processEvents();
  QWidget* body = tabs->Body();
  ASSERT_NE(body, nullptr);
  const int y = body->height() / 2;
  // The left column is highlight, the last column and row are dark, and one pixel in the red page
  // shows.
  EXPECT_EQ(PixelOf(body, 0, y), QColor(255, 255, 255));
  // One dark line on the last column and row, over the frame's shadow; the page reaches up to it.
  EXPECT_EQ(PixelOf(body, body->width() - 1, y), QColor(64, 64, 64));
  EXPECT_EQ(PixelOf(body, body->width() / 2, body->height() - 1), QColor(64, 64, 64));
  EXPECT_EQ(PixelOf(body, body->width() - 2, y), kRed);
  EXPECT_EQ(PixelOf(body, body->width() / 2, body->height() - 2), kRed);
  EXPECT_EQ(PixelOf(body, body->width() / 2, y), kRed);  // the page inside
}

TEST(StaticsTest, APictureNotHighlightedIsMonochrome) {
  TestSkin skin;
  QImage img(60, 40, QImage::Format_RGB32);
  img.fill(QColor(220, 200, 60));
  skin.Write("pic.bmp", img);
  CPictureStatic pic;
  pic.resize(60, 70);
  // false asks for the picture without highlight, which is expected to show it in black and white.
  pic.SetPicture(skin.Path("pic.bmp"), QStringLiteral("Room"), false);
  pic.show();
  // Monochrome means each pixel is pure white or pure black. After SetHighlighted(true) the
  // original colour returns.
  const QColor grey = PixelOf(&pic, 30, 10);
  EXPECT_TRUE(grey == QColor(Qt::white) || grey == QColor(Qt::black)) << grey.name().toStdString();
  pic.SetHighlighted(true);
  EXPECT_EQ(PixelOf(&pic, 30, 10), QColor(220, 200, 60));
}

}  // namespace
