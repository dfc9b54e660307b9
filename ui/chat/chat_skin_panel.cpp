// CIMSkinPanel: the picture panes of a chat window, drawn on the skin's bar pictures or the window's own colours.
#include "ui/chat/chat_skin_panel.h"

#include <QApplication>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

#include "ui/controls/control_messages.h"
#include "ui/controls/skin.h"
#include "ui/shell/shell_config.h"

namespace chat {

namespace {
constexpr size_t kPathMax = 510;

// Without a "disable" file the picture itself stands in, loaded in black and white.
QImage Monochrome(const QImage& image) {
    // Reduces the picture to two colours with a threshold dither, then widens it back to 32-bit so
    // it can be handled like the colour picture.
    return image.convertToFormat(QImage::Format_Mono, Qt::MonoOnly | Qt::ThresholdDither).convertToFormat(QImage::Format_RGB32);
}
}  // namespace

// A name that is empty or holds a slash or backslash gives an empty result, so only a file
// directly inside the folder can load. The grey picture is tried as "disable" plus the name, so
// folder "pics" and name "a.bmp" read "pics/a.bmp" and then "pics/disablea.bmp". When the colour
// file fails, both pictures stay null.
HeadPictureFiles LoadHeadPicture(const std::string& folder, const std::string& name) {
    HeadPictureFiles out;
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return out;
    const std::string path = folder + "/" + name;
    // Paths longer than kPathMax are refused before any file is read.
    if (path.size() > kPathMax) return out;
    out.colour = ctl::LoadBitmapFile(path);
    if (out.colour.isNull()) return out;
    const std::string greyPath = folder + "/disable" + name;
    if (greyPath.size() <= kPathMax) out.grey = ctl::LoadBitmapFile(greyPath);
    // The grey picture is needed for the offline state, so without a disable file it is derived
    // from the colour one.
    if (out.grey.isNull()) out.grey = Monochrome(out.colour);
    return out;
}

// The fallback is loaded only when the named colour picture failed, and it can fail too, which
// leaves both pictures null.
HeadPictureFiles LoadHeadPictureOrDefault(const std::string& folder, const std::string& name, const std::string& fallback) {
    HeadPictureFiles p = LoadHeadPicture(folder, name);
    return p.colour.isNull() ? LoadHeadPicture(folder, fallback) : p;
}

// Raised means the skinned frame colour; otherwise the system's Dark colour is used.
QColor BarFrame(bool raised, const QPalette& system) { return raised ? ctl::ToQColor(kBarRaisedFrame) : system.color(QPalette::Dark); }

QColor BarFill(bool skinned, const QPalette& system) { return skinned ? ctl::ToQColor(kBarFill) : system.color(QPalette::Light); }

QString StateButtonStyle(bool skinned, const QPalette& system) {
    // A plain button shows the unraised frame and changes to the raised frame colour on hover.
    return QString("QToolButton { padding: 0; border: 1px solid %1; background: %2; } QToolButton:hover { border-color: %3; }")
        .arg(BarFrame(false, system).name(), BarFill(skinned, system).name(), BarFrame(true, system).name());
}

// Returns an empty icon when the normal picture is missing. Each file is made transparent where it
// is magenta.
QIcon StateButtonIcon(const char* picture, const char* selected) {
    const QImage normal = ctl::LoadBitmapFile(shell::SkinFile(picture));
    if (normal.isNull()) return QIcon();
    QIcon icon;
    auto add = [&icon](const char* name, QIcon::Mode mode) {
        const QImage img = ctl::LoadBitmapFile(shell::SkinFile(name));
        if (!img.isNull()) icon.addPixmap(ctl::KeyedPixmap(img, RGB(255, 0, 255)), mode);
        const QImage grey = ctl::LoadBitmapFile(shell::SkinFile((std::string("disable") + name).c_str()));
        // Only the normal picture's disable file becomes the Disabled pixmap; a selected picture's
        // disable file is ignored.
        if (!grey.isNull() && mode == QIcon::Normal) icon.addPixmap(ctl::KeyedPixmap(grey, RGB(255, 0, 255)), QIcon::Disabled);
    };
    add(picture, QIcon::Normal);
    add(selected, QIcon::Active);
    return icon;
}

}  // namespace chat

// The width is fixed by making the minimum and maximum equal. LoadSkin must run before
// SetCollapsed, which builds the arrow icon from arrow_.
CIMSkinPanel::CIMSkinPanel(Kind kind, QWidget* owner) : QWidget(owner), kind_(kind), owner_(owner) {
    setObjectName(kind == Peer ? "peerPanel" : "ownPanel");
    setMinimumWidth(kWidth);
    setMaximumWidth(kWidth);
    arrowButton_ = new QToolButton(this);
    arrowButton_->setObjectName("panelArrow");
    arrowButton_->setAutoRaise(true);
    arrowButton_->setFixedSize(kStrip, 22);
    arrowButton_->setCursor(ctl::ResourceCursor(ctl::kHandCursor).value_or(QCursor(Qt::PointingHandCursor)));
    // Arrow clicks are passed on as stateClicked; the panel does not change its own collapsed
    // state.
    connect(arrowButton_, &QToolButton::clicked, this, [this] { emit stateClicked(); });
    LoadSkin();
    OnLanguageChanged();
    SetCollapsed(false);
}

void CIMSkinPanel::LoadSkin() {
    // The peer pane uses the top bar picture and the own pane the bottom one.
    background_ = ctl::LoadBitmapFile(shell::SkinFile(kind_ == Peer ? "im_top.bmp" : "im_bottom.bmp"));
    arrow_ = ctl::LoadBitmapFile(shell::SkinFile("im_arrow.bmp"));
}

void CIMSkinPanel::SetPictureName(const std::string& name) {
    pictureName_ = name;
    ReloadPicture();
}

void CIMSkinPanel::ReloadPicture() {
    const shell::ShellPaths& p = shell::Paths();
    picture_ = chat::LoadHeadPictureOrDefault(p.headPicFolder, pictureName_, p.defaultHeadPic);
    // The skin is reloaded with the picture, so a skin change shows after a picture reload.
    LoadSkin();
    update();
}

void CIMSkinPanel::SetOnline(bool online) {
    // An unchanged state skips the repaint.
    if (online_ == online) return;
    online_ = online;
    update();
}

void CIMSkinPanel::SetTexts(const QString& name, const QString& state) {
    name_ = name;
    state_ = state;
    update();
}

void CIMSkinPanel::SetCollapsed(bool collapsed) {
    collapsed_ = collapsed;
    // When collapsed, only the arrow strip plus a 2-pixel frame stays visible.
    const int w = collapsed ? kStrip + 2 : kWidth;
    setMinimumWidth(w);
    setMaximumWidth(w);
    // The arrow points the way the pane will move: the skin's arrow, else a drawn one.
    if (!arrow_.isNull()) {
        // The arrow is flipped horizontally when collapsed, and so is its grey variant.
        QIcon icon(ctl::KeyedPixmap(collapsed ? arrow_.mirrored(true, false) : arrow_, RGB(255, 0, 255)));
        const QImage grey = ctl::LoadBitmapFile(shell::SkinFile("disableim_arrow.bmp"));
        if (!grey.isNull()) icon.addPixmap(ctl::KeyedPixmap(collapsed ? grey.mirrored(true, false) : grey, RGB(255, 0, 255)), QIcon::Disabled);
        arrowButton_->setIcon(icon);
    } else {
        QPixmap pm(8, 10);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(palette().color(QPalette::ButtonText));
        const QPolygonF right{{1, 0}, {7, 5}, {1, 10}}, left{{7, 0}, {1, 5}, {7, 10}};
        p.drawPolygon(collapsed ? left : right);
        p.end();
        arrowButton_->setIcon(QIcon(pm));
    }
    arrowButton_->setIconSize(QSize(8, 10));
    // The skinned button style is used only when the skin supplies the arrow.
    arrowButton_->setStyleSheet(chat::StateButtonStyle(!arrow_.isNull(), palette()));
    // This places the arrow for the current width; a later resize event places it again once the
    // layout applies the new width.
    resizeEvent(nullptr);
    update();
}

void CIMSkinPanel::OnLanguageChanged() {
    arrowButton_->setToolTip(shell::LangText("im_tooltip", "im_button", "隐藏或显示当前窗口"));
    // A collapsed pane has no tooltip of its own.
    setToolTip(collapsed_ ? QString() : shell::LangText("im_tooltip", "im_popupmenu", "单击此处查看选项"));
}

QRect CIMSkinPanel::PictureRect() const {
    const int top = kind_ == Peer ? 18 : 12;
    // The picture is centred horizontally. Its top is 18 on the peer pane and 12 on the own pane.
    return QRect((width() - kPicture) / 2, top, kPicture, kPicture);
}

QImage CIMSkinPanel::ShownPicture() const {
    const QImage& img = online_ ? picture_.colour : picture_.grey;
    // A missing picture is returned null as is; otherwise it is stretched to kPicture square,
    // ignoring aspect ratio.
    return img.isNull() ? img : img.scaled(kPicture, kPicture, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void CIMSkinPanel::resizeEvent(QResizeEvent*) {
    // When collapsed the arrow sits at the left edge. Otherwise it sits kStrip + 3 pixels in from
    // the right edge.
    arrowButton_->move(collapsed_ ? 1 : width() - kStrip - 3, 3);
}

void CIMSkinPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // One pixel is trimmed so the 1-pixel frame drawn on r stays inside the widget.
    const QRect r = rect().adjusted(0, 0, -1, -1);
    // The inner area in the bar's colour, the skin's picture over it (its magenta shows the fill), then
    // the frame; a skin without the picture draws the bar in the system's colours.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(r, chat::BarFill(!background_.isNull(), palette()));
    if (!background_.isNull()) {
        // The bar's picture: a 6-pixel left cap, a 6-pixel right cap taken from 8 pixels into the picture,
        // and the middle column between them stretched over the rest.
        const QPixmap bar = ctl::KeyedPixmap(background_, RGB(255, 0, 255));
        const int h = height(), bh = bar.height();
        p.drawPixmap(QRect(0, 0, 6, h), bar, QRect(0, 0, 6, bh));
        // Example at width 100: the left cap fills 0–5, source columns 6–7 stretch over 6–93 (88
        // pixels), and source columns 8–13 fill 94–99.
        p.drawPixmap(QRect(6, 0, std::max(0, width() - 12), h), bar, QRect(6, 0, 2, bh));
        p.drawPixmap(QRect(width() - 6, 0, 6, h), bar, QRect(8, 0, 6, bh));
    }
    p.setPen(QPen(chat::BarFrame(!background_.isNull(), palette()), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r);
    p.setRenderHint(QPainter::Antialiasing);
    // A collapsed pane shows only the bar and the arrow.
    if (collapsed_) return;
    const QRect pic = PictureRect();
    const QImage img = ShownPicture();
    // The picture on the window colour in a frame of the button shadow.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(palette().color(QPalette::Dark), 1));
    p.setBrush(palette().color(QPalette::Base));
    // This draws a framed patch in the Base colour reaching 4 pixels beyond the picture.
    p.drawRect(pic.adjusted(-4, -4, 3, 3));
    // White is keyed out, so the Base patch shows through.
    if (!img.isNull()) p.drawPixmap(pic, ctl::KeyedPixmap(img, RGB(255, 255, 255)));
    QFont f = font();
    // Text starts 12 pixels below the picture in 18-pixel lines. Without a name, the state moves
    // up into the name's line.
    int y = pic.bottom() + 12;
    if (!name_.isEmpty()) {
        f.setBold(true);
        p.setFont(f);
        p.setPen(palette().color(QPalette::WindowText));
        const QRect nameRect(6, y, width() - 12, 18);
        p.drawText(nameRect, Qt::AlignHCenter | Qt::AlignVCenter, p.fontMetrics().elidedText(name_, Qt::ElideRight, nameRect.width()));
        y += 18;
    }
    if (!state_.isEmpty()) {
        f.setBold(false);
        p.setFont(f);
        p.setPen(palette().color(QPalette::WindowText));
        const QRect stateRect(6, y, width() - 12, 18);
        p.drawText(stateRect, Qt::AlignHCenter | Qt::AlignVCenter, p.fontMetrics().elidedText(state_, Qt::ElideRight, stateRect.width()));
    }
}

void CIMSkinPanel::mousePressEvent(QMouseEvent* e) {
    // While collapsed, a left click anywhere on the strip asks to expand; other buttons do
    // nothing.
    if (collapsed_) {
        if (e->button() == Qt::LeftButton) emit stateClicked();
        return;
    }
    // A click on the picture asks the window for the picture menu (0x81F): wParam 0 the peer's, 1 the own;
    // lParam the point in the window's client area, x in the high word.
    if (PictureRect().adjusted(-4, -4, 4, 4).contains(e->position().toPoint()) && owner_) {
        const QPoint at = mapTo(window(), e->position().toPoint());
        // Example: the point (120, 45) in the window packs to 120 × 65536 + 45 = 7864365.
        WindowMessageEvent m(0x81F, kind_ == Peer ? 0 : 1, static_cast<LPARAM>((at.x() << 16) | (at.y() & 0xFFFF)));
        QApplication::sendEvent(window(), &m);
        return;
    }
    // Clicks outside the picture go to the default handler.
    QWidget::mousePressEvent(e);
}
