// CStyledButton: the flat drawn push button of the dialogs.
#include "ui/controls/styled_button.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStyleHints>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/ini.h"
#include "platform/sound.h"
#include "ui/controls/control_messages.h"
#include "ui/controls/skin.h"
#include "ui/controls/trel_menu.h"

namespace {

// Tip text wraps once it reaches this width in pixels, so a long tip grows downward instead of
// across the screen.
constexpr int kTipMaxWidth = 400;
// Bit of tipStyle_ that selects the balloon form. It is read only when ensureTooltip first makes
// the tip window, so setting it after the first tooltip text leaves the existing tip as it is.
constexpr UINT kBalloonStyle = 0x40;

// Derives the picture shown while the button is neither hovered nor pressed from the "in" picture,
// through MapPixels. Any special value other than darker or gray gives a null pixmap, and chosen()
// then falls back to the "in" picture.
QPixmap MakeOut(const QPixmap& in, int special, COLORREF key) {
  if (special == CStyledButton::kOutDarker) return QPixmap::fromImage(ctl::MapPixels(in.toImage(), ctl::DarkerColor, key));
  if (special == CStyledButton::kOutGray) return QPixmap::fromImage(ctl::MapPixels(in.toImage(), ctl::GrayColor, key));
  return {};
}

// An icon resource: the icon file of that number, else its picture.
QPixmap LoadIconResource(int id, int width, int height) {
  // Tries "<id>.ico" first, then the numbered picture. The size is read from the file header
  // before decoding, so a file that reports no size, or more than 1024 on a side, is skipped
  // without being decoded.
  QImage image;
  for (const QString& path : {ctl::ResourceFile(QStringLiteral("%1.ico").arg(id)), ctl::ResourcePath(id)}) {
    QImageReader reader(path);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > 1024 || size.height() > 1024) continue;
    image = reader.read();
    if (!image.isNull()) break;
  }
  if (image.isNull()) return {};
  // Scales only when both sizes are positive. For example, a 32x32 icon asked for at 16,16 becomes
  // 16x16, while 16,0 or the 0,0 of SetIconIds keeps it at 32x32.
  if (width > 0 && height > 0) image = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return QPixmap::fromImage(image.convertToFormat(QImage::Format_ARGB32));
}

// The tip window: at most 400 pixels wide, wrapping; a balloon has rounded corners and a stem.
// Like the desktop's tips it opens under the pointer and pops down by itself after ten double-click
// times, then stays down until the pointer has left the button.
class ButtonTip : public QLabel {
 public:
  // Has no parent, so the button owns it and deletes it. A balloon gets a translucent background
  // so the corners outside the rounded body stay see-through, and its top margin adds kStem so the
  // text sits below the stem.
  ButtonTip(bool balloon) : QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint), balloon_(balloon) {
    setWordWrap(true);
    setMaximumWidth(kTipMaxWidth);
    setAttribute(Qt::WA_TranslucentBackground, balloon);
    setContentsMargins(balloon ? QMargins(8, 6 + kStem, 8, 6) : QMargins(4, 2, 4, 2));
    setPalette(QToolTip::palette());
    autoPop_.setSingleShot(true);
    // After the auto-pop, poppedDown_ blocks showAt until rearm(), which leaveEvent calls when the
    // pointer leaves the button.
    QObject::connect(&autoPop_, &QTimer::timeout, this, [this] {
      poppedDown_ = true;
      hide();
    });
  }
  bool balloon() const { return balloon_; }
  void rearm() { poppedDown_ = false; }

  // Opens below the pointer's hot spot (a balloon's stem points at it), kept on the screen.
  void showAt(const QPoint& pointer) {
    // A tip already showing is not moved, and one that popped down stays down.
    if (isVisible() || poppedDown_) return;
    // A balloon is shifted left by kStemX so the stem's apex, drawn at x = kStemX, lands on the
    // pointer's x.
    QPoint at = balloon_ ? pointer + QPoint(-kStemX, kBelowPointer) : pointer + QPoint(2, kBelowPointer);
    if (const QScreen* screen = QGuiApplication::screenAt(pointer)) {
      const QRect area = screen->availableGeometry();
      // Clamps to the available area. For example, with area.right() 1919, a tip 300 wide and the
      // pointer at 1800, x 1802 becomes 1620. The balloon's stem then no longer sits under the
      // pointer. The width comes from the adjustSize in SetTooltipText.
      at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - width())));
      at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - height())));
    }
    move(at);
    show();
    raise();
    // Restarted on each show and stopped in hideEvent. With a 500 ms double-click time the tip
    // pops down after 5 s.
    autoPop_.start(10 * QGuiApplication::styleHints()->mouseDoubleClickInterval());
  }

 protected:
  // The frame is drawn first and QLabel then draws the text over it. The painter is ended before
  // QLabel::paintEvent because only one QPainter may be active on the widget at a time.
  void paintEvent(QPaintEvent* e) override {
    QPainter p(this);
    const QColor back = palette().color(QPalette::ToolTipBase);
    const QColor edge = palette().color(QPalette::ToolTipText);
    if (balloon_) {
      p.setRenderHint(QPainter::Antialiasing);
      QPainterPath path;
      // The body starts kStem pixels down to leave room for the stem. The half-pixel offsets put
      // the 1-pixel antialiased outline on pixel centres.
      const QRectF body = QRectF(rect()).adjusted(0.5, kStem + 0.5, -0.5, -0.5);
      path.addRoundedRect(body, 6, 6);
      QPainterPath stem;
      // The stem's base lies one pixel inside the body's top edge, so uniting the two shapes
      // leaves no outline across the base; its apex is at (kStemX, 0.5).
      stem.moveTo(kStemX - 4, kStem + 1);
      stem.lineTo(kStemX, 0.5);
      stem.lineTo(kStemX + 8, kStem + 1);
      stem.closeSubpath();
      path = path.united(stem);
      p.setPen(edge);
      p.setBrush(back);
      p.drawPath(path);
    } else {
      // The rectangle is shrunk by one because a 1-pixel pen would otherwise draw one pixel past
      // the right and bottom edges.
      p.fillRect(rect(), back);
      p.setPen(edge);
      p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    p.end();
    QLabel::paintEvent(e);
  }
  void hideEvent(QHideEvent* e) override {
    autoPop_.stop();
    QLabel::hideEvent(e);
  }

 private:
  // kStem is the stem's height, kStemX the apex's distance from the left edge, and kBelowPointer
  // the drop below the pointer's hot spot.
  static constexpr int kStem = 8, kStemX = 18, kBelowPointer = 16;
  bool balloon_;
  bool poppedDown_ = false;
  QTimer autoPop_;
};

// tip_ is held as a QLabel*. The cast holds because ensureTooltip is the only place that creates
// it, and it creates a ButtonTip.
ButtonTip* TipOf(QLabel* tip) { return static_cast<ButtonTip*>(tip); }

}  // namespace

// WA_Hover and mouse tracking make mouseMoveEvent arrive with no button held, which the flat hover
// look depends on.
CStyledButton::CStyledButton(QWidget* parent, int templateStyle) : QPushButton(parent) {
  // The template's type: check box mode from its bit 2; a default push button becomes an ordinary
  // one that remembers being the default.
  if (templateStyle & kCheckBox) checkMode_ = true;
  // The low five bits hold the button type.
  if ((templateStyle & 0x1F) == kDefPushButton) defaultButton_ = true;
  setAttribute(Qt::WA_Hover);
  setMouseTracking(true);
  ResetColors(false);
  connect(this, &QPushButton::clicked, this, &CStyledButton::onClicked);
}

// tip_ has no parent widget, so it is deleted here. The owned menu gets DestroyMenu before its
// unique_ptr frees it.
CStyledButton::~CStyledButton() {
  ReleaseImages();
  delete tip_;
  if (ownMenu_) ownMenu_->DestroyMenu();
}

// SetIcon and SetBitmapPair begin with this, so each replaces every image, the second icon
// included. A second icon set before SetIcon is therefore lost.
void CStyledButton::ReleaseImages() {
  icon_ = Image();
  secondIcon_ = Image();
  bitmap_ = Image();
}

// Returns 1 for a null picture, after clearing the images, and 0 otherwise. A nonzero outSpecial
// derives "out" from "in" and ignores the out argument.
int CStyledButton::SetIcon(const QPixmap& in, const QPixmap& out, int outSpecial) {
  ReleaseImages();
  if (in.isNull()) {
    update();
    return 1;
  }
  icon_.in = in;
  icon_.out = outSpecial ? MakeOut(in, outSpecial, RGB(0, 0, 0)) : out;
  update();
  return 0;
}

int CStyledButton::LoadIconPair(int inId, int inWidth, int inHeight, int outId, int outWidth, int outHeight) {
  const QPixmap in = LoadIconResource(inId, inWidth, inHeight);
  // outId doubles as a special code: when it equals one of the three kOut values it is passed as
  // outSpecial instead of being loaded. With kOutNone, "out" stays null and "in" shows in every
  // state.
  if (outId == kOutDarker || outId == kOutGray || outId == kOutNone) return SetIcon(in, QPixmap(), outId);
  return SetIcon(in, LoadIconResource(outId, outWidth, outHeight));
}

// Sizes of 0,0 keep each icon at its natural size.
int CStyledButton::SetIconIds(int inId, int outId) { return LoadIconPair(inId, 0, 0, outId, 0, 0); }

int CStyledButton::SetSecondIcon(const QPixmap& in, const QPixmap& out, int outSpecial) {
  secondIcon_ = Image();
  if (in.isNull()) {
    ReleaseImages();
    update();
    return 1;
  }
  secondIcon_.in = in;
  secondIcon_.out = outSpecial ? MakeOut(in, outSpecial, RGB(0, 0, 0)) : out;
  update();
  return 0;
}

// These two take effect at the next paint: the caller repaints when it wants the change seen.
void CStyledButton::ShowSecondIcon(bool show) { secondShown_ = show; }

// Allowed values are 0 to 3, and 4 is the error code. Value 3 (the default case of
// placeSecondImage) leaves the picture at the top-left corner.
int CStyledButton::SetSecondIconAlign(int align) {
  if (align < 0 || align > 3) return 4;
  secondAlign_ = align;
  return 0;
}

// A darker or gray "out" is mapped from "in" with inKey kept, so the key pixels stay key-coloured
// and turn transparent. A null "out" leaves "in" in every state.
int CStyledButton::SetBitmapPair(const QImage& in, COLORREF inKey, const QImage& out, COLORREF outKey, int outSpecial) {
  ReleaseImages();
  if (in.isNull()) {
    update();
    return 1;
  }
  bitmap_.in = ctl::KeyedPixmap(in, inKey);
  if (outSpecial == kOutDarker || outSpecial == kOutGray)
    bitmap_.out = ctl::KeyedPixmap(ctl::MapPixels(in, outSpecial == kOutDarker ? ctl::DarkerColor : ctl::GrayColor, inKey), inKey);
  else if (!out.isNull())
    bitmap_.out = ctl::KeyedPixmap(out, outKey);
  update();
  return 0;
}

int CStyledButton::LoadBitmapPair(int inId, COLORREF inKey, int outId, COLORREF outKey) {
  const QImage in = ctl::LoadBitmapFile(ctl::ResourcePath(inId));
  // The same special-code use of outId as in LoadIconPair.
  if (outId == kOutDarker || outId == kOutGray || outId == kOutNone) return SetBitmapPair(in, inKey, QImage(), 0, outId);
  return SetBitmapPair(in, inKey, ctl::LoadBitmapFile(ctl::ResourcePath(outId)), outKey);
}

// Slots, as the paint code reads them: 0 and 1 are background and text while hovered or pressed, 2
// and 3 in the normal state, 4 and 5 while focused. Out-of-range slots return 3.
int CStyledButton::SetColor(int slot, COLORREF colour, bool repaint) {
  if (slot < 0 || slot > 5) return 3;
  colours_[slot] = colour;
  if (repaint) update();
  return 0;
}

int CStyledButton::GetColor(int slot, COLORREF* colour) const {
  if (slot < 0 || slot > 5) return 3;
  *colour = colours_[slot];
  return 0;
}

// Offsets outside ±255 return 5 and leave the colour unchanged.
int CStyledButton::OffsetColor(int slot, int offset, bool repaint) {
  if (slot < 0 || slot > 5) return 3;
  if (offset < -255 || offset > 255) return 5;
  colours_[slot] = ctl::OffsetColorValue(colours_[slot], offset);
  if (repaint) update();
  return 0;
}

// All three background slots get the palette's button colour and all three text slots its button
// text, so the states look alike until SetColor changes them.
void CStyledButton::ResetColors(bool repaint) {
  const QPalette pal = QApplication::palette();
  const COLORREF face = ctl::ToColorRef(pal.color(QPalette::Button));
  const COLORREF text = ctl::ToColorRef(pal.color(QPalette::ButtonText));
  colours_ = {face, text, face, text, face, text};
  if (repaint) update();
}

// Hover tracking and the hover look happen only in flat mode (see mouseMoveEvent and endHover).
void CStyledButton::SetFlatLook(bool flat, bool repaint) { flat_ = flat; if (repaint) update(); }
void CStyledButton::SetFlatBorder(bool on, bool repaint) { flatBorder_ = on; if (repaint) update(); }
void CStyledButton::SetFlatFocus(bool on, bool repaint) { flatFocus_ = on; if (repaint) update(); }

int CStyledButton::SetImageAlign(int align, bool repaint) {
  if (align < 0 || align > 3) return 4;
  align_ = align;
  if (repaint) update();
  return 0;
}

// Style 0 moves a pressed picture and caption one pixel right and one down, and style 1 moves them
// two pixels down. Any other style returns 6. Check mode never shifts.
int CStyledButton::SetPressShift(int style, bool repaint) {
  if (style == 0) shift_ = {1, 1};
  else if (style == 1) shift_ = {0, 2};
  else return 6;
  if (repaint) update();
  return 0;
}

// Ignored unless the template made this a check box.
void CStyledButton::SetChecked(bool on, bool repaint) {
  if (!checkMode_) return;
  checked_ = on;
  if (repaint) update();
}

// The old cursor is dropped first, so a failed load leaves the inherited cursor and returns 1. An
// id of 0 only clears.
int CStyledButton::SetCursorId(int id, bool repaint) {
  if (hasCursor_) unsetCursor();
  hasCursor_ = false;
  if (id == 0) return 0;
  const std::optional<QCursor> cursor = ctl::ResourceCursor(id);
  if (!cursor) return 1;
  setCursor(*cursor);
  hasCursor_ = true;
  if (repaint) update();
  return 0;
}

// Created lazily, taking its balloon or plain form from tipStyle_ as it stands now.
void CStyledButton::ensureTooltip() {
  if (tip_) return;
  tip_ = new ButtonTip((tipStyle_ & kBalloonStyle) != 0);
  tip_->hide();
}

// A null string is ignored, but an empty one is stored; event() then never shows it. adjustSize
// gives showAt the size its clamp needs.
void CStyledButton::SetTooltipText(const QString& text, bool activate) {
  if (text.isNull()) return;
  ensureTooltip();
  tipText_ = text;
  tipRegistered_ = true;
  tip_->setText(text);
  tip_->adjustSize();
  setToolTip(text);  // what the button says it is, for accessibility and tests
  ActivateTooltip(activate);
}

// Looks up key "<id>" in section "strings" of strings.ini, reading at most 1023 bytes as UTF-8. A
// missing key gives the empty default, which leaves the tip unchanged.
void CStyledButton::SetTooltipTextId(int id, bool activate) {
  char text[1024] = {};
  const std::string table = ctl::ResourceFile(QStringLiteral("strings.ini")).toStdString();
  GetPrivateProfileStringA("strings", std::to_string(id).c_str(), "", text, sizeof text, table.c_str());
  if (text[0] == '\0') return;
  SetTooltipText(QString::fromUtf8(text), activate);
}

// Has no effect until a text has been set. Deactivating also hides a tip that is showing.
void CStyledButton::ActivateTooltip(bool on) {
  if (!tipRegistered_) return;
  tipActive_ = on;
  if (!on && tip_) tip_->hide();
}

void CStyledButton::EnableBalloonTooltip() { tipStyle_ |= kBalloonStyle; }

// The URL is cut to 260 characters.
void CStyledButton::SetUrl(const QString& url) { url_ = url.left(260); }

// The menu passed here is not owned. The old state is cleared even when the menu is null, and the
// call then returns 1.
int CStyledButton::SetDropMenu(TrelMenu* menu, QWidget* target) {
  if (ownMenu_) ownMenu_->DestroyMenu();
  ownMenu_.reset();
  menu_ = menu;
  menuTarget_ = target;
  menuShown_ = false;
  return menu ? 0 : 1;
}

// Builds an owned menu from resource menuId; onClicked pops up its first submenu. SetDrawMode and
// SetImageSize are called on the TrelMenu class, not on this menu. On any failure it returns 1
// with no menu left. A menuId of 0 only clears.
int CStyledButton::SetDropMenu(int menuId, QWidget* target, bool xpStyle, int toolbarId, int imageWidth,
                               int imageHeight, COLORREF imageBackground, bool repaint) {
  if (ownMenu_) ownMenu_->DestroyMenu();
  ownMenu_.reset();
  menu_ = nullptr;
  menuTarget_ = nullptr;
  menuShown_ = false;
  if (menuId != 0) {
    TrelMenu::SetDrawMode(xpStyle ? 1 : 0);
    auto menu = std::make_unique<TrelMenu>();
    if (!menu->LoadMenu(menuId)) return 1;
    if (toolbarId != 0) {
      menu->SetImageBackground(imageBackground);
      TrelMenu::SetImageSize(imageWidth, imageHeight);
      if (!menu->LoadToolbarImages(toolbarId)) {
        menu->DestroyMenu();
        return 1;
      }
    }
    ownMenu_ = std::move(menu);
    menuTarget_ = target;
  }
  if (repaint) update();
  return 0;
}

// Before the popup opens, onClicked sends this message synchronously, with wParam set to the popup
// pointer and lParam to the value given here, so the receiver can adjust the items first.
void CStyledButton::SetMenuCallback(QWidget* window, UINT message, LPARAM lParam) {
  callbackWindow_ = window;
  callbackMessage_ = message;
  callbackValue_ = lParam;
}

// Prefers the icon over the bitmap and resets origin_ so the picture touches the edges. The size
// is logical: a 64x64 pixmap at ratio 2 gives a 32x32 button.
void CStyledButton::SizeToImage() {
  const QPixmap& image = !icon_.empty() ? icon_.in : bitmap_.in;
  if (image.isNull()) return;
  origin_ = QPoint(0, 0);
  resize(image.size() / image.devicePixelRatio());
}

// Record 0 plays when the hover begins (mouseMoveEvent) and record 1 on a click. With a folder, a
// name without a suffix gets ".wav": "click" in "res" becomes "res/click.wav".
void CStyledButton::SetSound(const QString& name, const QString& resourceFolder, bool onClick, bool async) {
  Sound& s = sounds_[onClick ? 1 : 0];
  if (name.isEmpty()) {
    s = Sound();
    return;
  }
  if (resourceFolder.isEmpty()) {
    s.path = name.left(259);
    s.flags = SND_NODEFAULT | SND_NOWAIT | SND_FILENAME;
  } else {
    const QString file = QFileInfo(name).suffix().isEmpty() ? name + QStringLiteral(".wav") : name;
    s.path = resourceFolder + QLatin1Char('/') + file;
    s.flags = SND_NODEFAULT | SND_NOWAIT | SND_RESOURCE;
  }
  if (async) s.flags |= SND_ASYNC;
}

// Only SND_ASYNC of the flags affects playing here. A synchronous sound is waited for by polling
// every 5 ms, and the wait ends early if another file starts playing.
void CStyledButton::playSound(int record) {
  const Sound& s = sounds_[record];
  if (s.path.isEmpty()) return;
  // A missing file stays silent, as SND_NODEFAULT asks; without SND_ASYNC the sound ends before
  // the button goes on.
  if (!plat::PlaySoundFile(s.path.toStdString(), false) || (s.flags & SND_ASYNC)) return;
  while (plat::SoundPlaying() && plat::CurrentSound() == s.path.toStdString())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The cached background is dropped so the next paint copies the parent afresh.
void CStyledButton::SetTransparentLook(bool repaint) {
  transparent_ = true;
  background_ = QPixmap();
  if (repaint) update();
}

// geometry() is in parent coordinates, so parentPixels must start at the parent's origin. Returns
// 5 when not in transparent mode or when given no image.
int CStyledButton::CaptureParentBackground(const QImage* parentPixels) {
  if (!transparent_ || !parentPixels || parentPixels->isNull()) return 5;
  background_ = QPixmap::fromImage(parentPixels->copy(geometry()));
  update();
  return 0;
}

// Only the type bits count, and types other than push and default push leave defaultButton_ as it
// was.
void CStyledButton::SetButtonStyle(UINT style, bool repaint) {
  const UINT type = style & 0x1F;
  if (type == kDefPushButton) defaultButton_ = true;
  else if (type == kPushButton) defaultButton_ = false;
  if (repaint) update();
}

// Overrides hover, isDown() and hasFocus() in paintEvent; nothing shown here turns forced_ off
// again.
void CStyledButton::SetForcedState(bool hover, bool pressed, bool focused) {
  forced_ = true;
  forcedHover_ = hover;
  forcedPressed_ = pressed;
  forcedFocus_ = focused;
  update();
}

// In order: take focus, play the click sound, then either toggle the check, pop up the menu or
// open the URL. Check mode wins over both of the others.
void CStyledButton::onClicked() {
  setFocus();
  playSound(1);
  if (checkMode_) {
    checked_ = !checked_;
    update();
    return;
  }
  // An owned menu's first submenu is used before an external menu.
  TrelMenu* popup = ownMenu_ ? ownMenu_->GetSubMenu(0) : menu_.data();
  if (popup) {
    // Keeps the button drawn pressed while the modal exec() runs.
    menuShown_ = true;
    update();
    if (callbackWindow_) {
      WindowMessageEvent callback(callbackMessage_, reinterpret_cast<WPARAM>(popup), callbackValue_);
      QCoreApplication::sendEvent(callbackWindow_, &callback);
    }
    // Opens at the button's bottom-left corner and blocks until the menu closes.
    QAction* chosen = popup->exec(mapToGlobal(QPoint(0, height())));
    menuShown_ = false;
    update();
    // The chosen item's data is posted to the target as a WM_COMMAND id; items without data are
    // ignored.
    if (chosen && menuTarget_ && chosen->data().isValid())
      QCoreApplication::postEvent(menuTarget_, new WindowMessageEvent(WM_COMMAND, chosen->data().toInt(), 0));
    return;
  }
  if (!url_.isEmpty()) QDesktopServices::openUrl(QUrl::fromUserInput(url_));
}

// Acts only in flat mode, where hovering_ can be set.
void CStyledButton::endHover() {
  if (flat_ && hovering_) {
    hovering_ = false;
    update();
  }
}

void CStyledButton::mouseMoveEvent(QMouseEvent* e) {
  QPushButton::mouseMoveEvent(e);
  // While the left button is held, a button that is not already lit stays unlit, so a drag that
  // starts elsewhere does not light it.
  if ((e->buttons() & Qt::LeftButton) && !hovering_) return;
  if (!flat_) return;
  // Without track-always the hover shows only while the application is active.
  const bool activePresent = trackAlways_ || QApplication::activeWindow() != nullptr;
  const QPoint global = e->globalPosition().toPoint();
  // Asking which widget is topmost means a window covering the button ends the hover.
  QWidget* under = QApplication::widgetAt(global);
  if (!under && rect().contains(e->position().toPoint())) under = this;  // no window system to ask
  if (under == this && activePresent) {
    if (!hovering_) {
      hovering_ = true;
      update();
      // Plays once per entry, because it is reached only when hovering_ was false.
      playSound(0);
    }
  } else {
    endHover();
  }
}

// Rearming lets the next hover show the tip again after it popped down.
void CStyledButton::leaveEvent(QEvent* e) {
  endHover();
  if (tip_) {
    tip_->hide();
    TipOf(tip_)->rearm();
  }
  QPushButton::leaveEvent(e);
}

void CStyledButton::focusOutEvent(QFocusEvent* e) {
  QPushButton::focusOutEvent(e);
  endHover();
}

void CStyledButton::changeEvent(QEvent* e) {
  QPushButton::changeEvent(e);
  // EnabledChange also arrives when a parent is disabled; only then does the focus stay where it
  // is. A window that loses activation ends the hover.
  if (e->type() == QEvent::EnabledChange && !isEnabled()) {
    // Disabling the button itself (not a parent of it) sends the focus to the parent's next tab item,
    // wherever the focus was; with none, the parent takes it.
    if (testAttribute(Qt::WA_ForceDisabled)) moveFocusOn();
    endHover();
    update();
  } else if (e->type() == QEvent::ActivationChange && !isActiveWindow()) {
    endHover();
  }
}

// Walks the focus chain from the next widget and stops on wrapping back to this one. isAncestorOf
// accepts any depth of descendant of the parent, not only siblings.
void CStyledButton::moveFocusOn() {
  QWidget* parent = parentWidget();
  if (!parent) return;
  for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
    if (parent->isAncestorOf(w) && w->isEnabled() && w->isVisible() && (w->focusPolicy() & Qt::TabFocus)) {
      w->setFocus(Qt::TabFocusReason);
      return;
    }
  }
  parent->setFocus(Qt::OtherFocusReason);
}

void CStyledButton::hideEvent(QHideEvent* e) {
  // A hidden button's modal states end, as a cancelled mode ends them.
  endHover();
  if (tip_) tip_->hide();
  QPushButton::hideEvent(e);
}

bool CStyledButton::event(QEvent* e) {
  // Not a return: the palette event still reaches QPushButton::event below.
  if (e->type() == QEvent::ApplicationPaletteChange) {
    // The desktop's colours changed: the saved background and every colour go back to the new ones.
    background_ = QPixmap();
    ResetColors(true);
  }
  if (e->type() == WindowMessageEvent::eventType()) {
    auto* m = static_cast<WindowMessageEvent*>(e);
    switch (m->message) {
      case BM_SETSTYLE: SetButtonStyle(static_cast<UINT>(m->wParam), m->lParam != 0); return true;
      case BM_SETCHECK:
        // A wParam of 1 or 2 checks the button and anything else unchecks it; check mode is not
        // required.
        checked_ = m->wParam == 1 || m->wParam == 2;
        update();
        m->result = 0;
        return true;
      case BM_GETCHECK: m->result = checked_ ? 1 : 0; return true;
      case WM_GETDLGCODE: m->result = GetDlgCode(); return true;
      case WM_SYSCOLORCHANGE:
        background_ = QPixmap();
        ResetColors(true);
        return true;
      default: break;
    }
  } else if (e->type() == QEvent::ToolTip) {
    // Always consumed, so Qt's own tip from setToolTip never appears; only the ButtonTip shows.
    if (tip_ && tipActive_ && !tipText_.isEmpty()) TipOf(tip_)->showAt(static_cast<QHelpEvent*>(e)->globalPos());
    return true;
  } else if (e->type() == QEvent::MouseButtonPress) {
    // A press hides the tip but does not rearm it, so it stays down until the pointer leaves.
    if (tip_) tip_->hide();
  }
  return QPushButton::event(e);
}

void CStyledButton::mousePressEvent(QMouseEvent* e) {
  // Posted before the base handler runs, so the owner receives the press even if the base call
  // changes state.
  if (pressToTalk && e->button() == Qt::LeftButton) ctl::PostOwnerMessage(this, WM_PTT_PRESS);
  QPushButton::mousePressEvent(e);
}

void CStyledButton::mouseReleaseEvent(QMouseEvent* e) {
  // Handled the same way as the press; the message is posted ahead of the base handling that emits
  // clicked.
  if (pressToTalk && e->button() == Qt::LeftButton) ctl::PostOwnerMessage(this, WM_PTT_RELEASE);
  QPushButton::mouseReleaseEvent(e);
}

void CStyledButton::mouseDoubleClickEvent(QMouseEvent* e) {
  // A double click counts as a second press.
  mousePressEvent(e);
}

// Centring: half of (space - size), toward zero.
void CStyledButton::placeImage(QRect& img, QRect& caption, QSize size, bool hasCaption, bool pressed) const {
  // Align 0 puts the picture left and moves the caption's left edge past it, 1 puts it on top and
  // the caption below, 2 puts it right. Without a caption the picture is centred: in a 100-wide
  // button a 16-wide picture gets left (100-16)/2 = 42, and a 20-wide one in 15 gets -2.
  const int W = size.width(), H = size.height();
  const QRect item = rect();
  img = QRect(item.topLeft(), size);
  switch (align_) {
    case 0:
      if (hasCaption) {
        img.moveLeft(item.left() + origin_.x());
        caption.setLeft(caption.left() + W + origin_.x());
      } else {
        img.moveLeft(item.left() + (item.width() - W) / 2);
      }
      img.moveTop(item.top() + (item.height() - H) / 2);
      break;
    case 1:
      img.moveLeft(item.left() + (item.width() - W) / 2);
      if (hasCaption) {
        img.moveTop(item.top() + origin_.y());
        caption.setTop(caption.top() + H);
      } else {
        img.moveTop(item.top() + (item.height() - H) / 2);
      }
      break;
    case 2:
      if (hasCaption) {
        // Uses the caption's incoming width: 100 wide, W 16 and origin x 4 give right 79 and left
        // 4, and the picture starts at 99+1-16-4 = 80.
        caption.setRight(caption.width() - W - origin_.x() - 1);  // the last pixel inside
        caption.setLeft(origin_.x());
        img.moveLeft(item.right() + 1 - W - origin_.x());
        img.moveTop(item.top() + (item.height() - H) / 2);
      } else {
        img.moveLeft(item.left() + (item.width() - W) / 2);
      }
      break;
    default:
      break;
  }
  if (pressed && !checkMode_) img.translate(shift_);
}

// Same positions as placeImage, but the caption is left alone, so the second icon can overlap the
// caption or the first picture.
void CStyledButton::placeSecondImage(QRect& img, QSize size, bool hasCaption, bool pressed) const {
  const int W = size.width(), H = size.height();
  const QRect item = rect();
  img = QRect(item.topLeft(), size);
  switch (secondAlign_) {
    case 0:
      img.moveLeft(hasCaption ? item.left() + origin_.x() : item.left() + (item.width() - W) / 2);
      img.moveTop(item.top() + (item.height() - H) / 2);
      break;
    case 1:
      img.moveLeft(item.left() + (item.width() - W) / 2);
      img.moveTop(hasCaption ? item.top() + origin_.y() : item.top() + (item.height() - H) / 2);
      break;
    case 2:
      if (hasCaption) {
        img.moveLeft(item.right() + 1 - W - origin_.x());
        img.moveTop(item.top() + (item.height() - H) / 2);
      } else {
        img.moveLeft(item.left() + (item.width() - W) / 2);
      }
      break;
    default:
      break;
  }
  if (pressed && !checkMode_) img.translate(shift_);
}

// The hint grows only when both a picture and a caption exist. For example, with origin x 4 and y
// 4, a 16x16 picture and a 50x14 caption, align 0 gives 4+16+4+50+8 = 82 by max(16,14)+8 = 24.
QSize CStyledButton::sizeHint() const {
  const QSize base = QPushButton::sizeHint();
  const QPixmap& image = icon_.in.isNull() ? bitmap_.in : icon_.in;
  const QString caption = text();
  if (image.isNull() || caption.isEmpty()) return base;
  const QSize pic = image.size() / image.devicePixelRatio();
  const QSize words = fontMetrics().size(Qt::TextShowMnemonic, caption);
  // The caption starts 4 pixels after the image and keeps as much again before the edge.
  if (align_ == 1)
    return base.expandedTo(QSize(std::max(pic.width(), words.width() + 8) + 2 * origin_.x(),
                                 pic.height() + words.height() + 2 * origin_.y()));
  return base.expandedTo(QSize(origin_.x() + pic.width() + 4 + words.width() + 8,
                               std::max(pic.height(), words.height()) + 2 * origin_.y()));
}

// In check mode hovering does not select "in"; only pressed or checked does. A null "out" always
// falls back to "in".
const QPixmap& CStyledButton::chosen(const Image& image) const {
  const bool useIn = checkMode_ ? drawPressed_ : (drawPressed_ || drawHover_);
  return (useIn || image.out.isNull()) ? image.in : image.out;
}

QPixmap CStyledButton::disabledForm(const QPixmap& image) const {
  // Embossed as a disabled state is drawn: the shape in the highlight one pixel down-right, the
  // shadow in place; what is white or transparent shows nothing.
  const QPalette& pal = palette();
  return ctl::EmbossedImage(image.toImage(), Qt::white, Qt::white, pal.color(QPalette::Mid), false);
}

// The copy is cached in background_ until SetTransparentLook or a colour change clears it; moving
// or resizing the button keeps the old copy. Leaving out DrawChildren keeps the button and its
// siblings out of the copy, and the fill covers whatever render leaves unpainted.
void CStyledButton::paintParentCopy(QPainter& p) {
  QWidget* parent = parentWidget();
  if (background_.isNull() && parent) {
    // The parent alone, without its children, at the button's place.
    QPixmap copy(size());
    copy.fill(parent->palette().color(parent->backgroundRole()));
    parent->render(&copy, QPoint(), QRegion(geometry()), QWidget::DrawWindowBackground);
    background_ = copy;
  }
  if (!background_.isNull()) p.drawPixmap(0, 0, background_);
}

// A non-flat button that is focused or default gets a black frame, and r shrinks by one on each
// side, so PaintBorder draws inside the frame. Always returns 0.
int CStyledButton::PaintBackground(QPainter& p, QRect& r) {
  if (!flat_ && (drawFocused_ || defaultButton_)) {
    p.setPen(Qt::black);
    p.drawRect(r.adjusted(0, 0, -1, -1));
    r.adjust(1, 1, -1, -1);
  }
  const COLORREF bg = (drawHover_ || drawPressed_) ? colours_[0] : drawFocused_ ? colours_[4] : colours_[2];
  p.fillRect(r, ctl::ToQColor(bg));
  return 0;
}

// Pressed non-flat: a single shadow frame. Pressed flat with border: sunken. Hovered flat with
// border: raised. Other flat states: a short top highlight, plus a bottom shadow when edgeLines_
// is set. Non-flat: a two-pixel bevel.
int CStyledButton::PaintBorder(QPainter& p, const QRect& rect) {
  const QPalette& pal = palette();
  const QColor hi = pal.color(QPalette::Light), light = pal.color(QPalette::Midlight);
  const QColor sh = pal.color(QPalette::Mid), dk = pal.color(QPalette::Dark);
  // Coordinates as the rectangle's edges: right and bottom are one past the last pixel.
  const int l = rect.left(), t = rect.top(), r = rect.right() + 1, b = rect.bottom() + 1;
  // With a 75x23 rectangle at 0,0, r is 75 and b is 23, so r - 1 is the last column, 74.
  auto line = [&](const QColor& c, int x1, int y1, int x2, int y2) {
    p.setPen(c);
    p.drawLine(x1, y1, x2, y2);
  };
  if (drawPressed_) {
    if (!flat_) {
      p.setPen(sh);
      p.drawRect(rect.adjusted(0, 0, -1, -1));
    } else if (flatBorder_) {
      line(sh, l, t, r - 1, t);
      line(sh, l, t, l, b - 1);
      line(hi, l, b - 1, r - 1, b - 1);
      line(hi, r - 1, t, r - 1, b - 1);
    }
  } else if (flat_) {
    if (drawHover_ && flatBorder_) {
      line(hi, l, t, r - 1, t);
      line(hi, l, t, l, b - 1);
      line(sh, l, b - 1, r - 1, b - 1);
      line(sh, r - 1, t, r - 1, b - 1);
    } else {
      line(hi, l + 1, t, r - 3, t);
      if (edgeLines_) line(sh, l + 1, b - 1, r - 3, b - 1);
    }
  } else {
    line(hi, l, b - 1, l, t + 1);
    line(hi, l, t, r - 1, t);
    line(light, l + 1, b - 1, l + 1, t + 2);
    line(light, l + 1, t + 1, r - 1, t + 1);
    line(dk, l, b - 1, r - 2, b - 1);
    line(dk, r - 1, b - 1, r - 1, t);
    line(sh, l + 1, b - 2, r - 3, b - 2);
    line(sh, r - 2, b - 2, r - 2, t + 1);
  }
  return 0;
}

// placeImage trims the caption rectangle so that PaintCaption, which runs later, avoids the
// picture.
void CStyledButton::PaintIcon(QPainter& p, bool hasCaption, const QRect&, QRect& caption, bool pressed, bool disabled) {
  const QPixmap& image = chosen(icon_);
  QRect at;
  placeImage(at, caption, image.size() / image.devicePixelRatio(), hasCaption, pressed);
  p.drawPixmap(at.topLeft(), disabled ? disabledForm(image) : image);
}

void CStyledButton::PaintSecondIcon(QPainter& p, bool hasCaption, const QRect&, QRect&, bool pressed, bool disabled) {
  const QPixmap& image = chosen(secondIcon_);
  QRect at;
  placeSecondImage(at, image.size() / image.devicePixelRatio(), hasCaption, pressed);
  p.drawPixmap(at.topLeft(), disabled ? disabledForm(image) : image);
}

// A disabled bitmap is embossed only when embossDisabledBitmap_ is set; otherwise it is drawn
// unchanged.
void CStyledButton::PaintBitmap(QPainter& p, bool hasCaption, const QRect&, QRect& caption, bool pressed,
                                bool disabled) {
  const QPixmap& image = chosen(bitmap_);
  QRect at;
  placeImage(at, caption, image.size() / image.devicePixelRatio(), hasCaption, pressed);
  p.drawPixmap(at.topLeft(), disabled && embossDisabledBitmap_ ? disabledForm(image) : image);
}

// The caption shifts with the picture when pressed.
void CStyledButton::PaintCaption(QPainter& p, const QString& caption, const QRect&, QRect& captionRect, bool pressed,
                                 bool disabled) {
  if (pressed && !checkMode_) captionRect.translate(shift_);
  const QRect measured = p.fontMetrics().boundingRect(captionRect, Qt::TextWordWrap, caption);
  // Left-aligned with a 4-pixel indent, centred vertically.
  // The measured rectangle moved, not the caption's: the text breaks where it was measured to.
  const QRect at(captionRect.left() + 4, captionRect.top() + (captionRect.height() - measured.height()) / 2,
                 measured.width(), measured.height());
  const int flags = Qt::TextWordWrap | Qt::TextShowMnemonic;
  // Disabled text is engraved: a light copy one pixel down-right with the mid-tone copy drawn over
  // it.
  if (disabled) {
    p.setPen(palette().color(QPalette::Light));
    p.drawText(at.translated(1, 1), flags, caption);
    p.setPen(palette().color(QPalette::Mid));
    p.drawText(at, flags, caption);
    return;
  }
  const COLORREF tc = (drawHover_ || drawPressed_) ? colours_[1] : drawFocused_ ? colours_[5] : colours_[3];
  p.setPen(ctl::ToQColor(tc));
  p.drawText(at, flags, caption);
}

// The draw state is worked out once per paint into drawHover_, drawFocused_ and drawPressed_,
// which chosen() and the Paint helpers read, so those helpers give the right result only during a
// paint. The drawing order is background, border, icon, second icon, bitmap, caption, then focus
// rectangle.
void CStyledButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const bool down = forced_ ? forcedPressed_ : isDown();
  drawHover_ = forced_ ? forcedHover_ : hovering_;
  drawFocused_ = forced_ ? forcedFocus_ : hasFocus();
  // In check mode the button looks pressed while held down or checked; otherwise while held down
  // or while its menu is open.
  drawPressed_ = checkMode_ ? (down || checked_) : (down || menuShown_);
  const bool disabled = !isEnabled();
  QRect r = rect();
  // In transparent mode the parent copy replaces the filled background, and r keeps its full size.
  if (transparent_) paintParentCopy(p);
  else PaintBackground(p, r);
  PaintBorder(p, r);
  const QString caption = text();
  const bool hasCaption = !caption.isEmpty();
  // Starts as the whole button; placeImage then trims it around the picture.
  QRect captionRect = rect();
  if (!icon_.empty()) PaintIcon(p, hasCaption, rect(), captionRect, drawPressed_, disabled);
  if (secondShown_ && !secondIcon_.empty()) PaintSecondIcon(p, hasCaption, rect(), captionRect, drawPressed_, disabled);
  if (!bitmap_.empty()) PaintBitmap(p, hasCaption, rect(), captionRect, drawPressed_, disabled);
  if (hasCaption) PaintCaption(p, caption, rect(), captionRect, drawPressed_, disabled);
  // A dotted rectangle 3 pixels inside the edge, drawn for non-flat buttons, or for flat ones when
  // flatFocus_ is set.
  if ((!flat_ || flatFocus_) && drawFocused_) {
    p.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DotLine));
    p.drawRect(rect().adjusted(3, 3, -4, -4));
  }
}
