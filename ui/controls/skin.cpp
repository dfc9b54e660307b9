// Skin pictures read at run time.
#include "ui/controls/skin.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QSet>
#include <mutex>

#include "common/debug.h"

namespace ctl {

namespace {
std::string g_skinType = "default";
std::string g_resourceFolder = "res";
constexpr int kMaxSide = 4096;  // a document's picture: none the program shows is anywhere near this

// The pictures a skin's files give, each file counted once, and those refused (each logged once). A skin
// is untrusted: its pictures together may take only so much memory, whatever the size of each.
struct SkinPictures {
  std::mutex lock;
  QHash<QString, qint64> pixels;  // by the file's canonical path
  qint64 total = 0;
  QSet<QString> refused;
  void Clear() {
    pixels.clear();
    total = 0;
    refused.clear();
  }
};
SkinPictures& Pictures() {
  static SkinPictures pictures;
  return pictures;
}
}  // namespace

void SetSkinType(const std::string& type) {
  if (type != g_skinType) {
    // The new skin's pictures replace the old one's as the windows load them again.
    std::lock_guard<std::mutex> hold(Pictures().lock);
    Pictures().Clear();
  }
  g_skinType = type;
}
std::string SkinType() { return g_skinType; }

std::string SkinFilePath(const std::string& type, const std::string& name) {
  return "skin/" + type + "/" + name;
}
std::string SkinFilePath(const std::string& name) { return SkinFilePath(g_skinType, name); }
std::string SkinIniPath() { return SkinFilePath("corvina.ini"); }

void SetResourceFolder(const std::string& folder) { g_resourceFolder = folder; }
QString ResourcePath(int id) {
  return QString::fromStdString(g_resourceFolder) + QStringLiteral("/%1.bmp").arg(id);
}
QString ResourceFile(const QString& name) {
  return QString::fromStdString(g_resourceFolder) + QLatin1Char('/') + name;
}

std::optional<QCursor> ResourceCursor(int id) {
  for (const QString& path : {ResourceFile(QStringLiteral("%1.cur").arg(id)), ResourcePath(id)}) {
    QImageReader reader(path);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > 256 || size.height() > 256) continue;
    const QImage image = reader.read();
    if (image.isNull()) continue;
    const QPoint hot = CursorHotSpot(path, image.size());
    return QCursor(QPixmap::fromImage(image), hot.x(), hot.y());
  }
  return std::nullopt;
}

QPoint CursorHotSpot(const QString& path, const QSize& size) {
  // A cursor file's first directory entry holds it (after the 6-byte header: width, height, colours,
  // reserved, then x and y); a bitmap has none.
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray head = f.read(14);
  if (head.size() < 14) return {};
  auto word = [&head](int at) { return int(uchar(head[at])) | int(uchar(head[at + 1])) << 8; };
  if (word(0) != 0 || word(2) != 2 || word(4) < 1) return {};
  const int x = word(10), y = word(12);
  if (x >= size.width() || y >= size.height()) return {};  // outside the picture: the file is wrong
  return {x, y};
}

namespace {
QImage ReadBounded(QImageReader& reader) {
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > kMaxSide || size.height() > kMaxSide) return {};
  QImage image = reader.read();
  if (image.isNull()) return {};
  return image.convertToFormat(QImage::Format_ARGB32);
}
}  // namespace

QImage ReadBoundedImage(const QByteArray& data, const char* format) {
  QBuffer buffer;
  buffer.setData(data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, format);
  return ReadBounded(reader);
}

qint64 SkinPixelsHeld() {
  std::lock_guard<std::mutex> hold(Pictures().lock);
  return Pictures().total;
}

QImage LoadBitmapFile(const QString& path) {
  if (path.isEmpty()) return {};
  QImageReader reader(path);
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty()) return {};
  const QFileInfo info(path);
  const QString key = info.canonicalFilePath().isEmpty() ? info.absoluteFilePath() : info.canonicalFilePath();
  const qint64 pixels = qint64(size.width()) * size.height();
  SkinPictures& all = Pictures();
  {
    std::lock_guard<std::mutex> hold(all.lock);
    // A file read again (another window, a state of the same button) counts once, at its size now.
    const qint64 before = all.pixels.value(key, 0);
    if (all.total - before + pixels > kSkinPixelBudget) {
      if (!all.refused.contains(key)) {
        all.refused.insert(key);
        DebugTrace(MOD_SYSTEM, DBG_NONE,
                   "Skin picture %s (%d x %d) refused: the skin's pictures would pass %lld pixels (%lld held)",
                   key.toUtf8().constData(), size.width(), size.height(), static_cast<long long>(kSkinPixelBudget),
                   static_cast<long long>(all.total));
      }
      return {};
    }
    all.total += pixels - before;
    all.pixels.insert(key, pixels);
  }
  QImage image = reader.read();
  if (image.isNull() || image.size() != size) {
    std::lock_guard<std::mutex> hold(all.lock);
    all.total -= all.pixels.take(key);
    return {};
  }
  return image.convertToFormat(QImage::Format_ARGB32);
}

QImage LoadBmpFile(const QString& path) {
  if (path.isEmpty() || !QFileInfo(path).isFile()) return {};
  QImageReader reader(path, "bmp");
  reader.setAutoDetectImageFormat(false);
  // Any bitmap the reader's own allocation limit takes: this is a file the caller chose, not a skin's.
  const QImage image = reader.read();
  return image.isNull() ? QImage() : image.convertToFormat(QImage::Format_ARGB32);
}

QPixmap KeyedPixmap(const QImage& image, COLORREF key) {
  if (image.isNull()) return {};
  QImage out = image.convertToFormat(QImage::Format_ARGB32);
  const QRgb k = qRgb(GetRValue(key), GetGValue(key), GetBValue(key));
  for (int y = 0; y < out.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x)
      if ((line[x] & 0x00FFFFFF) == (k & 0x00FFFFFF)) line[x] = 0;
  }
  return QPixmap::fromImage(out);
}

QList<QPixmap> CutStrip(const QImage& strip, int w, int h, COLORREF key) {
  QList<QPixmap> cells;
  if (strip.isNull() || w <= 0 || h <= 0 || strip.height() < h) return cells;
  for (int x = 0; x + w <= strip.width(); x += w) cells.append(KeyedPixmap(strip.copy(x, 0, w, h), key));
  return cells;
}

QImage MapPixels(const QImage& image, COLORREF (*f)(COLORREF), COLORREF keep) {
  QImage out = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < out.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      const COLORREF c = RGB(qRed(line[x]), qGreen(line[x]), qBlue(line[x]));
      if (qAlpha(line[x]) == 0 || c == keep) continue;
      const COLORREF m = f(c);
      line[x] = qRgba(GetRValue(m), GetGValue(m), GetBValue(m), qAlpha(line[x]));
    }
  }
  return out;
}

}  // namespace ctl
