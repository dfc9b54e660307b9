// Skin pictures read at run time: paths built from the skin's name, key-colour masks and image strips.
#pragma once

#include <QColor>
#include <QCursor>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QString>
#include <optional>
#include <string>

#include "ui/controls/colour.h"

namespace ctl {

// The current skin's name (the skin type); "default" until set.
void SetSkinType(const std::string& type);
std::string SkinType();
// "skin/<type>/<name>", relative to the current folder; any length.
std::string SkinFilePath(const std::string& type, const std::string& name);
std::string SkinFilePath(const std::string& name);
// The skin's settings file "skin/<type>/corvina.ini".
std::string SkinIniPath();
// Folder of the program's own pictures (bitmap resources by number); "res" until set.
void SetResourceFolder(const std::string& folder);
QString ResourcePath(int id);
// Any other file of that folder (menu templates, tool-bar resources, icons, the string table).
QString ResourceFile(const QString& name);

// The program's cursor resource `id` (<id>.cur with its hot spot, else <id>.bmp with the hot spot at
// the top-left); none when missing or unreadable.
std::optional<QCursor> ResourceCursor(int id);
// The hot spot that a cursor file gives for a picture of `size`; the top-left for any other file, or
// when the file's hot spot lies outside the picture.
QPoint CursorHotSpot(const QString& path, const QSize& size);
// The program's hand, over links and buttons that act at a click.
constexpr int kHandCursor = 106;

// A bitmap file, or a null image when it is missing or unreadable (never reported). The pictures read this
// way since the skin was set, each file counted once, hold at most kSkinPixelBudget pixels together: a
// picture that would pass it is refused with a log line (once per file).
QImage LoadBitmapFile(const QString& path);
// Some twenty times what the program's own skin, pictures, faces and head pictures hold together (about 0.7
// million pixels).
inline constexpr qint64 kSkinPixelBudget = 16 * 1024 * 1024;
// The pixels the pictures read so far hold.
qint64 SkinPixelsHeld();
// The same for a Windows bitmap file only (any other picture format gives a null image).
QImage LoadBmpFile(const QString& path);
// Picture data read from a document, under the same bound on its size as a skin's pictures.
QImage ReadBoundedImage(const QByteArray& data, const char* format);
inline QImage LoadBitmapFile(const std::string& path) { return LoadBitmapFile(QString::fromStdString(path)); }
// The image with every pixel of the key colour made transparent.
QPixmap KeyedPixmap(const QImage& image, COLORREF key);
// Cuts a strip into images of w x h, keyed; an image with no full cell gives none.
QList<QPixmap> CutStrip(const QImage& strip, int w, int h, COLORREF key);
// A copy of the image with each pixel mapped through f (alpha and the key colour kept).
QImage MapPixels(const QImage& image, COLORREF (*f)(COLORREF), COLORREF keep);

inline QColor ToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
inline COLORREF ToColorRef(const QColor& c) { return RGB(c.red(), c.green(), c.blue()); }

}  // namespace ctl
