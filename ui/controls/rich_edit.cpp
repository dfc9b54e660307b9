// CFormatRichEdit and CChatRichEdit.
#include "ui/controls/rich_edit.h"

#include <QApplication>
#include <QBuffer>
#include <QPixmap>
#include <QClipboard>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextList>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "platform/codepage.h"
#include "platform/fs.h"
#include "ui/controls/chat_text.h"
#include "ui/controls/control_messages.h"
#include "ui/controls/skin.h"

namespace {

constexpr int kProtectedProperty = QTextFormat::UserProperty + 1;
constexpr int kBulletOffsetProperty = QTextFormat::UserProperty + 3;  // twips from a bullet to its text
constexpr int kCodeProperty = CChatRichEdit::kImageCodeProperty;
std::function<void(const QString&)> g_messageHook;
std::map<int, QString> g_fileMessages;

// The first characters of a text that fit, never half a surrogate pair.
QString CutToRoom(const QString& text, int room) {
  if (text.size() <= room) return text;
  if (room > 0 && text.at(room - 1).isHighSurrogate()) --room;
  return text.left(std::max(room, 0));
}

bool HasBit(const QTextCharFormat& f, int bit) {
  switch (bit) {
    case 0: return f.fontWeight() >= QFont::Bold;
    case 1: return f.fontItalic();
    case 2: return f.fontUnderline();
    case 3: return f.fontStrikeOut();
    case 4: return f.boolProperty(kProtectedProperty);
    default: return f.isAnchor();
  }
}

// Calls f for the character format of every character of the selection (the cursor's format
// when nothing is selected).
template <typename F>
void ForEachFormat(const QTextCursor& c, F&& f) {
  if (!c.hasSelection()) {
    f(c.charFormat());
    return;
  }
  const int start = c.selectionStart(), end = c.selectionEnd();
  for (QTextBlock b = c.document()->findBlock(start); b.isValid() && b.position() < end; b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment frag = it.fragment();
      if (frag.position() + frag.length() <= start || frag.position() >= end) continue;
      f(frag.charFormat());
    }
  }
}

// --- A small RTF reader and writer: text, paragraphs with their alignment, indents and spacing, bold,
// italic, underline, strike-out, sub- and superscript, font face, size and colour, PNG and JPEG pictures.
// Table cells come in as their text, a tab between cells and a row to a paragraph.

// Twips (1440 to the inch) and the control's pixels.
qreal TwipsToPixels(long twips, qreal dpi) { return twips * dpi / 1440.0; }
long PixelsToTwips(qreal pixels, qreal dpi) { return std::lround(pixels * 1440.0 / dpi); }

// Where a paragraph starts (its first line; a bulleted one's bullet) and its offset (where its other
// lines, or a bulleted paragraph's text, stand from the start), in twips.
struct Indents {
  long start = 0, offset = 0;
};
Indents ParagraphIndents(const QTextBlock& b, qreal dpi, qreal step) {
  const QTextBlockFormat bf = b.blockFormat();
  if (const QTextList* l = b.textList()) {
    const qreal listIndent = (bf.indent() + l->format().indent()) * step;
    const long text = PixelsToTwips(bf.leftMargin() + listIndent, dpi);
    const long offset = bf.hasProperty(kBulletOffsetProperty) ? bf.intProperty(kBulletOffsetProperty) : PixelsToTwips(listIndent, dpi);
    return {text - offset, offset};
  }
  return {PixelsToTwips(bf.leftMargin() + bf.indent() * step + bf.textIndent(), dpi), -PixelsToTwips(bf.textIndent(), dpi)};
}

// A picture's hex digits beyond this are no picture the control keeps (8 MiB of image).
constexpr size_t kMaxPictureHex = size_t(16) << 20;

struct RtfState {
  bool bold = false, italic = false, underline = false, strike = false, protect = false;
  int script = 0;  // 1 subscript, 2 superscript
  bool skip = false;
  int uc = 1;
  int font = -1;    // index into the font table; -1: the default
  int size = 0;     // half-points; 0: the default
  int colour = 0;   // index into the colour table; 0: automatic
  enum class Table { None, Fonts, Colours, Picture } table = Table::None;
};

struct RtfParagraph {
  Qt::Alignment align = Qt::AlignLeft;
  long left = 0, right = 0, first = 0, before = 0, after = 0, line = 0;  // twips
  bool lineMultiple = false;
};

struct RtfPicture {
  size_t depth = 0;  // the group that holds it
  bool shown = false, png = false, jpeg = false, tooBig = false;
  long width = 0, height = 0, goalWidth = 0, goalHeight = 0, scaleX = 100, scaleY = 100;
  std::string hex;
};

// Reads RTF as more() hands it on (more appends to the buffer and answers false at the end), into the
// cursor's document until that holds limit characters.
void RtfRead(const std::function<bool(std::string&)>& more, QTextCursor& cursor, int limit, qreal dpi) {
  std::string rtf;
  bool atEnd = false, full = false;
  QTextDocument* doc = cursor.document();
  auto room = [&] { return limit - (doc->characterCount() - 1); };
  RtfParagraph para;
  RtfPicture pict;
  int pictures = 0;
  bool cellPending = false;
  std::vector<RtfState> stack{RtfState{}};
  std::string pendingBytes;  // \'hh bytes in the ANSI code page
  std::map<int, QString> fonts;
  int tableFont = -1;
  std::string fontName;
  std::vector<std::optional<QColor>> colours;
  int red = 0, green = 0, blue = 0;
  bool colourSet = false;
  bool bullet = false;
  QTextList* list = nullptr;
  auto fmt = [&] {
    QTextCharFormat f;
    const RtfState& s = stack.back();
    f.setFontWeight(s.bold ? QFont::Bold : QFont::Normal);
    f.setFontItalic(s.italic);
    f.setFontUnderline(s.underline);
    f.setFontStrikeOut(s.strike);
    if (s.protect) f.setProperty(kProtectedProperty, true);
    if (const auto it = fonts.find(s.font); it != fonts.end() && !it->second.isEmpty()) f.setFontFamilies({it->second});
    if (s.size > 0) f.setFontPointSize(s.size / 2.0);
    if (s.colour > 0 && s.colour < static_cast<int>(colours.size()) && colours[s.colour]) f.setForeground(*colours[s.colour]);
    if (s.script == 1) f.setVerticalAlignment(QTextCharFormat::AlignSubScript);
    else if (s.script == 2) f.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
    return f;
  };
  auto alignBlock = [&] {
    QTextBlockFormat bf = cursor.blockFormat();
    const QTextBlockFormat before = bf;
    bf.setAlignment(para.align);
    // A bulleted paragraph's text stands its offset (160 twips when none is given) right of the bullet.
    const long offset = para.first != 0 ? -para.first : CFormatRichEdit::kBulletOffsetTwips;
    bf.setLeftMargin(TwipsToPixels(std::max(0L, bullet ? para.left + para.first + offset : para.left), dpi));
    bf.setTextIndent(bullet ? 0 : TwipsToPixels(para.first, dpi));
    if (bullet) bf.setProperty(kBulletOffsetProperty, static_cast<int>(offset));
    else bf.clearProperty(kBulletOffsetProperty);
    bf.setRightMargin(TwipsToPixels(std::max(0L, para.right), dpi));
    bf.setTopMargin(TwipsToPixels(std::max(0L, para.before), dpi));
    bf.setBottomMargin(TwipsToPixels(std::max(0L, para.after), dpi));
    if (para.line > 0 && para.lineMultiple)
      bf.setLineHeight(para.line * 100.0 / 240.0, QTextBlockFormat::ProportionalHeight);
    else if (para.line > 0)
      bf.setLineHeight(TwipsToPixels(para.line, dpi), QTextBlockFormat::MinimumHeight);
    else if (para.line < 0)
      bf.setLineHeight(TwipsToPixels(-para.line, dpi), QTextBlockFormat::FixedHeight);
    else
      bf.setLineHeight(0, QTextBlockFormat::SingleHeight);
    if (bf != before) cursor.setBlockFormat(bf);
    // A bulleted paragraph joins the list of the bulleted one before it.
    const QTextBlock block = cursor.block();
    if (bullet && !block.textList()) {
      if (list && block.previous().isValid() && block.previous().textList() == list) {
        list->add(block);
      } else {
        QTextListFormat lf;
        lf.setStyle(QTextListFormat::ListDisc);
        lf.setIndent(0);  // the paragraphs' margins hold start and offset
        list = cursor.createList(lf);
      }
    } else if (!bullet && block.textList()) {
      block.textList()->remove(block);
      QTextBlockFormat plain = cursor.blockFormat();
      plain.setIndent(0);
      cursor.setBlockFormat(plain);
    }
  };
  // Text goes in as far as the limit holds it; what is cut ends the reading.
  auto insert = [&](QString text) {
    if (full || text.isEmpty()) return;
    if (cellPending) {
      cellPending = false;
      text.prepend(u'\t');
    }
    if (text.size() > room()) {
      text = CutToRoom(text, room());
      full = true;
    }
    if (text.isEmpty()) return;
    alignBlock();
    cursor.insertText(text, fmt());
  };
  auto paragraph = [&] {
    cellPending = false;
    if (full) return;
    if (room() < 1) {
      full = true;
      return;
    }
    alignBlock();
    cursor.insertBlock();
  };
  auto picture = [&] {
    if (!pict.shown || pict.hex.empty()) return;
    if (full || room() < 1) {  // nothing more goes in: not even decoded
      full = true;
      return;
    }
    if (pict.tooBig || !(pict.png || pict.jpeg)) {
      qWarning("rtf picture left out: %s", pict.tooBig ? "too large" : "not PNG or JPEG");
      return;
    }
    const QImage image =
        ctl::ReadBoundedImage(QByteArray::fromHex(QByteArray::fromStdString(pict.hex)), pict.png ? "PNG" : "JPEG");
    if (image.isNull()) {
      qWarning("rtf picture left out: unreadable or too large");
      return;
    }
    const QString name = QStringLiteral("rtfpict:%1").arg(++pictures);
    doc->addResource(QTextDocument::ImageResource, QUrl(name), image);
    QTextImageFormat f;
    f.setName(name);
    const qreal w = pict.goalWidth > 0 ? TwipsToPixels(pict.goalWidth, dpi) : image.width();
    const qreal h = pict.goalHeight > 0 ? TwipsToPixels(pict.goalHeight, dpi) : image.height();
    f.setWidth(w * std::clamp(pict.scaleX, 1L, 1000L) / 100.0);
    f.setHeight(h * std::clamp(pict.scaleY, 1L, 1000L) / 100.0);
    alignBlock();
    cursor.insertImage(f);
  };
  auto flush = [&] {
    if (pendingBytes.empty()) return;
    const RtfState& s = stack.back();
    if (s.table == RtfState::Table::Fonts) {
      fontName += pendingBytes;  // the name runs to its ';'
      const size_t semi = fontName.find(';');
      if (semi == std::string::npos && fontName.size() > 256) fontName.resize(256);  // kept: what a face can use
      if (semi != std::string::npos) {
        if (tableFont >= 0 && fonts.size() < 256)
          fonts[tableFont] = QString::fromStdU16String(plat::ToUtf16(fontName.substr(0, semi), CP_ACP)).trimmed().left(31);
        fontName.clear();
      }
    } else if (s.table == RtfState::Table::Colours) {
      for (char ch : pendingBytes) {
        if (ch != ';' || colours.size() >= 256) continue;
        colours.push_back(colourSet ? std::optional<QColor>(QColor(red, green, blue)) : std::nullopt);
        red = green = blue = 0;
        colourSet = false;
      }
    } else if (!s.skip) {
      insert(QString::fromStdU16String(plat::ToUtf16(pendingBytes, CP_ACP)));
    }
    pendingBytes.clear();
  };
  // Text bytes gather until a control word ends them; a run surely longer than the box can still take
  // (a character is at most two bytes a unit, a few bytes spare for one cut short) is flushed, and so
  // cut there, so that no document is held whole however long its run.
  auto addByte = [&](char b) {
    pendingBytes.push_back(b);
    if (pendingBytes.size() > 2 * static_cast<size_t>(std::max(0, room())) + 8) flush();
  };
  auto put = [&](const QString& s) {
    flush();
    if (!stack.back().skip) insert(s);
  };
  auto inTable = [&] { return stack.back().table != RtfState::Table::None; };
  size_t i = 0;
  int skipChars = 0;
  while (!full && (i < rtf.size() || !atEnd)) {
    // Every token is read within 64 bytes of its start.
    if (!atEnd && rtf.size() - i < 64) {
      rtf.erase(0, i);
      i = 0;
      atEnd = !more(rtf);
      continue;
    }
    const char c = rtf[i];
    if (c == '{') {
      flush();
      if (stack.size() >= 256) break;  // nesting this deep is no document
      stack.push_back(stack.back());
      ++i;
      if (rtf.compare(i, 2, "\\*") == 0) {
        stack.back().skip = true;
        stack.back().table = RtfState::Table::None;
      }
      continue;
    }
    if (c == '}') {
      flush();
      if (stack.back().table == RtfState::Table::Picture && stack.size() == pict.depth) {
        picture();
        pict = RtfPicture{};
      }
      if (stack.size() > 1) stack.pop_back();
      ++i;
      continue;
    }
    if (c == '\r' || c == '\n') { ++i; continue; }
    if (c != '\\') {
      if (stack.back().table == RtfState::Table::Picture) {
        if (pict.shown && std::isxdigit(static_cast<unsigned char>(c))) {
          if (pict.hex.size() < kMaxPictureHex) pict.hex.push_back(c);
          else pict.tooBig = true;
        }
        ++i;
        continue;
      }
      if (skipChars > 0) { --skipChars; ++i; continue; }
      if (!stack.back().skip || inTable()) {
        addByte(c);
        // A long run goes in by pieces, each ending on a single-byte character.
        if (pendingBytes.size() >= 4096 && static_cast<unsigned char>(c) < 0x80) flush();
      }
      ++i;
      continue;
    }
    // A control symbol or word.
    ++i;
    if (i >= rtf.size()) break;
    const char n = rtf[i];
    if (n == '\\' || n == '{' || n == '}') {
      if (!stack.back().skip) addByte(n);
      ++i;
      continue;
    }
    if (n == '\'') {
      if (i + 2 < rtf.size()) {
        const std::string hex = rtf.substr(i + 1, 2);
        char* end = nullptr;
        const long v = std::strtol(hex.c_str(), &end, 16);
        if (end && *end == '\0' && hex.size() == 2) {
          if (skipChars > 0) --skipChars;
          else if (!stack.back().skip || inTable()) addByte(static_cast<char>(v));
        }
      }
      i += 3;
      continue;
    }
    if (!std::isalpha(static_cast<unsigned char>(n))) { ++i; continue; }
    size_t w = i;
    while (w < rtf.size() && std::isalpha(static_cast<unsigned char>(rtf[w])) && w - i < 32) ++w;
    const std::string word = rtf.substr(i, w - i);
    bool hasParam = false;
    long param = 0;
    size_t p = w;
    if (p < rtf.size() && (rtf[p] == '-' || std::isdigit(static_cast<unsigned char>(rtf[p])))) {
      const size_t ps = p;
      ++p;
      while (p < rtf.size() && std::isdigit(static_cast<unsigned char>(rtf[p])) && p - ps < 10) ++p;
      param = std::strtol(rtf.substr(ps, p - ps).c_str(), nullptr, 10);
      hasParam = true;
    }
    if (p < rtf.size() && rtf[p] == ' ') ++p;
    i = p;
    RtfState& s = stack.back();
    const bool on = !hasParam || param != 0;
    if (word == "fonttbl") {
      flush();
      s.skip = true;
      s.table = RtfState::Table::Fonts;
    } else if (word == "colortbl") {
      flush();
      s.skip = true;
      s.table = RtfState::Table::Colours;
    } else if (word == "stylesheet" || word == "info" || word == "pntext" || word == "nonshppict") {
      flush();
      s.skip = true;
      s.table = RtfState::Table::None;
    } else if (word == "shppict") {
      s.skip = false;  // the picture that the alternative beside it stands in for
    } else if (word == "pict") {
      flush();
      pict = RtfPicture{};
      pict.depth = stack.size();
      pict.shown = !s.skip;
      s.skip = true;
      s.table = RtfState::Table::Picture;
    } else if (s.table == RtfState::Table::Picture) {
      if (word == "pngblip") pict.png = true;
      else if (word == "jpegblip") pict.jpeg = true;
      else if (word == "picwgoal") pict.goalWidth = std::clamp(param, 0L, 1440L * 100);
      else if (word == "pichgoal") pict.goalHeight = std::clamp(param, 0L, 1440L * 100);
      else if (word == "picscalex") pict.scaleX = param;
      else if (word == "picscaley") pict.scaleY = param;
      else if (word == "bin") pict.tooBig = true;  // raw bytes: no picture of ours
    } else if (s.table == RtfState::Table::Fonts) {
      if (word == "f" && hasParam) {
        flush();
        tableFont = static_cast<int>(param);
        fontName.clear();
      }
    } else if (s.table == RtfState::Table::Colours) {
      flush();  // the entries ended so far
      const int v = static_cast<int>(std::clamp(param, 0L, 255L));
      if (word == "red") { red = v; colourSet = true; }
      else if (word == "green") { green = v; colourSet = true; }
      else if (word == "blue") { blue = v; colourSet = true; }
    } else if (word == "par" || word == "row") {
      flush();
      if (!s.skip) paragraph();
    } else if (word == "line") {
      put(QStringLiteral("\n"));
    } else if (word == "cell") {
      flush();
      if (!s.skip) cellPending = true;
    } else if (word == "tab") {
      put(QStringLiteral("\t"));
    } else if (word == "b") { flush(); s.bold = on; }
    else if (word == "i") { flush(); s.italic = on; }
    else if (word == "ul") { flush(); s.underline = on; }
    else if (word == "ulnone") { flush(); s.underline = false; }
    else if (word == "strike") { flush(); s.strike = on; }
    else if (word == "plain") { flush(); s.bold = s.italic = s.underline = s.strike = s.protect = false; s.script = 0; s.font = -1; s.size = 0; s.colour = 0; }
    else if (word == "sub") { flush(); s.script = on ? 1 : 0; }
    else if (word == "super") { flush(); s.script = on ? 2 : 0; }
    else if (word == "nosupersub") { flush(); s.script = 0; }
    else if (word == "f" && hasParam) { flush(); s.font = static_cast<int>(param); }
    else if (word == "fs" && hasParam) { flush(); s.size = static_cast<int>(std::clamp(param, 0L, 3276L)); }
    else if (word == "cf" && hasParam) { flush(); s.colour = static_cast<int>(std::clamp(param, 0L, 255L)); }
    else if (word == "protect") { flush(); s.protect = on; }
    else if (word == "pnlvlblt") { flush(); bullet = true; }
    else if (word == "pard") { flush(); para = RtfParagraph{}; bullet = false; }
    else if (word == "ql") { flush(); para.align = Qt::AlignLeft; }
    else if (word == "qr") { flush(); para.align = Qt::AlignRight; }
    else if (word == "qc") { flush(); para.align = Qt::AlignHCenter; }
    else if (word == "qj") { flush(); para.align = Qt::AlignJustify; }
    else if (hasParam && (word == "li" || word == "ri" || word == "fi" || word == "sb" || word == "sa" || word == "sl")) {
      flush();
      const long v = std::clamp(param, -31680L, 31680L);  // 22 inches
      (word == "li" ? para.left : word == "ri" ? para.right : word == "fi" ? para.first
       : word == "sb" ? para.before : word == "sa" ? para.after : para.line) = v;
    }
    else if (word == "slmult") { flush(); para.lineMultiple = on; }
    else if (word == "uc" && hasParam) { s.uc = static_cast<int>(std::clamp(param, 0L, 10L)); }
    else if (word == "u" && hasParam) {
      put(QString(QChar(static_cast<char16_t>(param < 0 ? param + 65536 : param))));
      skipChars = s.uc;
    }
  }
  flush();
  if (!full) alignBlock();
}

std::string RtfEscape(const QString& text) {
  std::string out;
  for (QChar ch : text) {
    const char16_t u = ch.unicode();
    if (u == '\\' || u == '{' || u == '}') { out += '\\'; out += static_cast<char>(u); }
    else if (u == '\t') out += "\\tab ";
    else if (u == QChar::LineSeparator || u == '\n') out += "\\line ";
    else if (u < 0x80) out += static_cast<char>(u);
    else out += "\\u" + std::to_string(static_cast<int16_t>(u)) + "?";
  }
  return out;
}

// A picture of the text as PNG in hex, at its shown size.
std::string RtfPicture(const QTextDocument* doc, const QTextImageFormat& f, qreal dpi) {
  const QVariant v = doc->resource(QTextDocument::ImageResource, QUrl(f.name()));
  const QImage image = v.typeId() == QMetaType::QPixmap ? v.value<QPixmap>().toImage() : v.value<QImage>();
  if (image.isNull()) return std::string();
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return std::string();
  const qreal w = f.width() > 0 ? f.width() : image.width(), h = f.height() > 0 ? f.height() : image.height();
  std::string out = "{\\pict\\pngblip\\picw" + std::to_string(image.width()) + "\\pich" + std::to_string(image.height()) +
                    "\\picwgoal" + std::to_string(PixelsToTwips(w, dpi)) + "\\pichgoal" + std::to_string(PixelsToTwips(h, dpi)) + "\n";
  const QByteArray hex = png.toHex();
  for (qsizetype k = 0; k < hex.size(); k += 128) out += hex.mid(k, 128).toStdString() + "\n";
  return out + "}";
}

std::string RtfWrite(const QTextDocument* doc, qreal dpi) {
  // The tables first: every face and colour the text uses.
  std::vector<QString> fonts{doc->defaultFont().family()};
  std::vector<QColor> colours;
  auto fontIndex = [&fonts](const QString& family) {
    for (size_t k = 0; k < fonts.size(); ++k)
      if (fonts[k] == family) return static_cast<int>(k);
    fonts.push_back(family);
    return static_cast<int>(fonts.size()) - 1;
  };
  auto colourIndex = [&colours](const QColor& c) {
    for (size_t k = 0; k < colours.size(); ++k)
      if (colours[k].rgb() == c.rgb()) return static_cast<int>(k) + 1;
    colours.push_back(c);
    return static_cast<int>(colours.size());
  };
  std::string body;
  bool first = true;
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
    if (!first) body += "\\par\n";
    first = false;
    body += "\\pard";
    if (b.textList()) body += "{\\*\\pn\\pnlvlblt\\pnindent160{\\pntxtb\\'b7}}{\\pntext\\'b7\\tab}";
    const Qt::Alignment a = b.blockFormat().alignment() & Qt::AlignHorizontal_Mask;
    if (a == Qt::AlignRight) body += "\\qr";
    else if (a == Qt::AlignHCenter) body += "\\qc";
    else if (a == Qt::AlignJustify) body += "\\qj";
    else body += "\\ql";
    const QTextBlockFormat bf = b.blockFormat();
    auto twips = [&](const char* word, qreal pixels) {
      const long t = PixelsToTwips(pixels, dpi);
      if (t != 0) body += std::string("\\") + word + std::to_string(t);
    };
    if (!b.textList()) {
      twips("li", bf.leftMargin());
      twips("fi", bf.textIndent());
    } else {
      const Indents in = ParagraphIndents(b, dpi, doc->indentWidth());
      if (in.offset != 0) body += "\\fi" + std::to_string(-in.offset);
      if (in.start + in.offset != 0) body += "\\li" + std::to_string(in.start + in.offset);
    }
    twips("ri", bf.rightMargin());
    twips("sb", bf.topMargin());
    twips("sa", bf.bottomMargin());
    if (bf.lineHeightType() == QTextBlockFormat::ProportionalHeight && bf.lineHeight() != 100)
      body += "\\sl" + std::to_string(std::lround(bf.lineHeight() * 240 / 100)) + "\\slmult1";
    else if (bf.lineHeightType() == QTextBlockFormat::MinimumHeight)
      twips("sl", bf.lineHeight());
    else if (bf.lineHeightType() == QTextBlockFormat::FixedHeight)
      twips("sl", -bf.lineHeight());
    body += ' ';
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment frag = it.fragment();
      const QTextCharFormat f = frag.charFormat();
      if (f.isImageFormat()) {
        // One picture per object character, encoded once.
        const std::string picture = RtfPicture(doc, f.toImageFormat(), dpi);
        for (int k = 0; k < frag.length(); ++k) body += picture;
        continue;
      }
      std::string open;
      const QStringList families = f.fontFamilies().toStringList();
      if (!families.isEmpty() && !families.first().isEmpty()) open += "\\f" + std::to_string(fontIndex(families.first()));
      if (f.fontPointSize() > 0) open += "\\fs" + std::to_string(static_cast<int>(std::lround(f.fontPointSize() * 2)));
      if (f.hasProperty(QTextFormat::ForegroundBrush) && f.foreground().style() != Qt::NoBrush)
        open += "\\cf" + std::to_string(colourIndex(f.foreground().color()));
      if (f.fontWeight() >= QFont::Bold) open += "\\b";
      if (f.fontItalic()) open += "\\i";
      if (f.fontUnderline()) open += "\\ul";
      if (f.fontStrikeOut()) open += "\\strike";
      if (f.boolProperty(kProtectedProperty)) open += "\\protect";
      if (f.verticalAlignment() == QTextCharFormat::AlignSubScript) open += "\\sub";
      else if (f.verticalAlignment() == QTextCharFormat::AlignSuperScript) open += "\\super";
      body += open.empty() ? RtfEscape(frag.text()) : "{" + open + " " + RtfEscape(frag.text()) + "}";
    }
  }
  std::string out = "{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl";
  for (size_t k = 0; k < fonts.size(); ++k) out += "{\\f" + std::to_string(k) + "\\fnil " + RtfEscape(fonts[k]) + ";}";
  out += "}";
  if (!colours.empty()) {
    out += "{\\colortbl ;";
    for (const QColor& c : colours)
      out += "\\red" + std::to_string(c.red()) + "\\green" + std::to_string(c.green()) + "\\blue" + std::to_string(c.blue()) + ";";
    out += "}";
  }
  out += "\\uc1 " + body + "}";
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// CFormatRichEdit

CFormatRichEdit::CFormatRichEdit(QWidget* parent) : QTextEdit(parent) {
  setAcceptRichText(false);
  applyBulletOffset();
}

void CFormatRichEdit::applyBulletOffset() {
  // One list step is the bullet offset, in pixels at the control's resolution.
  document()->setIndentWidth(kBulletOffsetTwips * static_cast<qreal>(logicalDpiX()) / 1440.0);
}

void CFormatRichEdit::SetMessageBoxHook(std::function<void(const QString&)> hook) { g_messageHook = std::move(hook); }

void CFormatRichEdit::SetFileMessageText(int id, const QString& text) {
  if (text.isEmpty()) g_fileMessages.erase(id);
  else g_fileMessages[id] = text;
}

QString CFormatRichEdit::FileMessageText(int id) {
  if (auto it = g_fileMessages.find(id); it != g_fileMessages.end()) return it->second;
  switch (id) {
    case kInvalidFileNameText: return QStringLiteral("无效的文件名。");
    case kOpenFailedText: return QStringLiteral("打开文档失败。");
    case kSaveFailedText: return QStringLiteral("保存文档失败。");
    default: return QString();
  }
}

void CFormatRichEdit::messageBox(const QString& text) {
  if (g_messageHook) g_messageHook(text);
  else QMessageBox::warning(nullptr, QString(), text);
}

int CFormatRichEdit::query(Bit bit) const {
  int state = -2;
  ForEachFormat(textCursor(), [&](const QTextCharFormat& f) {
    const int v = HasBit(f, static_cast<int>(bit)) ? 1 : 0;
    state = state == -2 ? v : (state == v ? v : -1);
  });
  return state == -2 ? 0 : state;
}

void CFormatRichEdit::toggle(Bit bit) {
  const bool all = query(bit) == 1;
  QTextCharFormat f;
  switch (bit) {
    case Bit::Bold: f.setFontWeight(all ? QFont::Normal : QFont::Bold); break;
    case Bit::Italic: f.setFontItalic(!all); break;
    case Bit::Underline: f.setFontUnderline(!all); break;
    case Bit::StrikeOut: f.setFontStrikeOut(!all); break;
    case Bit::Protected: f.setProperty(kProtectedProperty, !all); break;
    case Bit::Link: f.setAnchor(!all); break;
  }
  mergeCurrentCharFormat(f);
}

int CFormatRichEdit::IsSelectionBold() const { return query(Bit::Bold); }
int CFormatRichEdit::IsSelectionItalic() const { return query(Bit::Italic); }
int CFormatRichEdit::IsSelectionUnderline() const { return query(Bit::Underline); }
int CFormatRichEdit::IsSelectionStrikeOut() const { return query(Bit::StrikeOut); }
int CFormatRichEdit::IsSelectionProtected() const { return query(Bit::Protected); }
int CFormatRichEdit::IsSelectionLink() const { return query(Bit::Link); }
void CFormatRichEdit::ToggleSelectionBold() { toggle(Bit::Bold); }
void CFormatRichEdit::ToggleSelectionItalic() { toggle(Bit::Italic); }
void CFormatRichEdit::ToggleSelectionUnderline() { toggle(Bit::Underline); }
void CFormatRichEdit::ToggleSelectionStrikeOut() { toggle(Bit::StrikeOut); }
void CFormatRichEdit::ToggleSelectionProtected() { toggle(Bit::Protected); }
void CFormatRichEdit::ToggleSelectionLink() { toggle(Bit::Link); }

int CFormatRichEdit::GetSelectionFontSize() const {
  double size = -1;
  bool mixed = false;
  ForEachFormat(textCursor(), [&](const QTextCharFormat& f) {
    const double s = f.fontPointSize() > 0 ? f.fontPointSize() : document()->defaultFont().pointSizeF();
    if (size < 0) size = s;
    else if (s != size) mixed = true;
  });
  return mixed || size < 0 ? 0 : static_cast<int>(size * 20) / 20;
}

void CFormatRichEdit::SetSelectionFontSize(int points) {
  QTextCharFormat f;
  f.setFontPointSize(points);
  mergeCurrentCharFormat(f);
}

QString CFormatRichEdit::GetSelectionFaceName() const {
  QString face;
  bool mixed = false, any = false;
  ForEachFormat(textCursor(), [&](const QTextCharFormat& f) {
    const QStringList fam = f.fontFamilies().toStringList();
    const QString s = fam.isEmpty() ? document()->defaultFont().family() : fam.first();
    if (!any) face = s;
    else if (s != face) mixed = true;
    any = true;
  });
  return mixed ? QString() : face;
}

void CFormatRichEdit::SetSelectionFaceName(const QString& name) {
  QTextCharFormat f;
  f.setFontFamilies({name.left(31)});
  mergeCurrentCharFormat(f);
}

void CFormatRichEdit::SetSelectionColor(COLORREF colour) {
  QTextCharFormat f;
  f.setForeground(ctl::ToQColor(colour));
  mergeCurrentCharFormat(f);
}

int CFormatRichEdit::alignmentIs(Qt::Alignment a) const {
  const QTextCursor c = textCursor();
  const QTextBlock first = document()->findBlock(c.selectionStart());
  const QTextBlock last = document()->findBlock(c.selectionEnd());
  const Qt::Alignment want = first.blockFormat().alignment() & Qt::AlignHorizontal_Mask;
  for (QTextBlock b = first; b.isValid(); b = b.next()) {
    if ((b.blockFormat().alignment() & Qt::AlignHorizontal_Mask) != want) return -1;
    if (b == last) break;
  }
  const Qt::Alignment norm = (want == Qt::AlignLeading || want == 0) ? Qt::AlignLeft : want;
  return norm == a ? 1 : 0;
}

void CFormatRichEdit::setAlignmentTo(Qt::Alignment a) { setAlignment(a); }

int CFormatRichEdit::IsParagraphLeft() const { return alignmentIs(Qt::AlignLeft); }
int CFormatRichEdit::IsParagraphRight() const { return alignmentIs(Qt::AlignRight); }
int CFormatRichEdit::IsParagraphCenter() const { return alignmentIs(Qt::AlignHCenter); }
int CFormatRichEdit::IsParagraphJustify() const { return alignmentIs(Qt::AlignJustify); }
void CFormatRichEdit::SetParagraphLeft() { setAlignmentTo(Qt::AlignLeft); }
void CFormatRichEdit::SetParagraphRight() { setAlignmentTo(Qt::AlignRight); }
void CFormatRichEdit::SetParagraphCenter() { setAlignmentTo(Qt::AlignHCenter); }
void CFormatRichEdit::SetParagraphJustify() { setAlignmentTo(Qt::AlignJustify); }

int CFormatRichEdit::IsParagraphBulleted() const {
  const QTextCursor c = textCursor();
  const QTextBlock first = document()->findBlock(c.selectionStart());
  const QTextBlock last = document()->findBlock(c.selectionEnd());
  const bool want = first.textList() != nullptr;
  for (QTextBlock b = first; b.isValid(); b = b.next()) {
    if ((b.textList() != nullptr) != want) return -1;
    if (b == last) break;
  }
  return want ? 1 : 0;
}

void CFormatRichEdit::ToggleParagraphBullet() {
  QTextCursor c = textCursor();
  const qreal dpi = logicalDpiX();
  const QTextBlock first = document()->findBlock(c.selectionStart());
  const QTextBlock last = document()->findBlock(c.selectionEnd());
  // The first paragraph's indents go to every paragraph of the selection.
  Indents in = ParagraphIndents(first, dpi, document()->indentWidth());
  const bool bulleted = IsParagraphBulleted() == 1;
  if (bulleted) in.offset = 0;
  else if (in.offset == 0) in.offset = kBulletOffsetTwips;
  c.beginEditBlock();
  for (QTextBlock b = first; b.isValid(); b = b.next()) {
    if (bulleted) {
      if (QTextList* l = b.textList()) l->remove(b);
    }
    QTextCursor bc(b);
    QTextBlockFormat bf = b.blockFormat();
    bf.setIndent(0);
    bf.setTextIndent(0);
    // A bulleted paragraph's text stands the offset right of its bullet; a plain one's lines start together.
    bf.setLeftMargin(TwipsToPixels(std::max(0L, in.start + in.offset), dpi));
    if (bulleted) bf.clearProperty(kBulletOffsetProperty);
    else bf.setProperty(kBulletOffsetProperty, static_cast<int>(in.offset));
    bc.setBlockFormat(bf);
    if (b == last) break;
  }
  if (!bulleted) {
    QTextListFormat lf;
    lf.setStyle(QTextListFormat::ListDisc);
    lf.setIndent(0);  // the paragraphs' margins hold start and offset
    c.createList(lf);
  }
  c.endEditBlock();
}

void CFormatRichEdit::SetContent(const std::string& content) {
  bool given = false;
  streamIn(content.rfind("{\\rtf", 0) == 0, [&](std::string& buffer) {
    if (given) return false;
    given = true;
    buffer += content;
    return !content.empty();
  });
}

void CFormatRichEdit::streamIn(bool rtf, const std::function<bool(std::string&)>& more) {
  clear();
  applyBulletOffset();
  const int limit = streamLimit();
  if (rtf) {
    QTextCursor c(document());
    RtfRead(more, c, limit, logicalDpiX());
    return;
  }
  // Plain text: no more bytes than the limit's characters can take in the code page (4 bytes at most).
  std::string bytes;
  const size_t enough = static_cast<size_t>(limit) * 4 + 4;
  while (bytes.size() < enough && more(bytes)) {
  }
  QString text = QString::fromStdU16String(plat::ToUtf16(bytes.substr(0, enough), CP_ACP));
  setPlainText(CutToRoom(text, limit));
}

void CFormatRichEdit::SetContentBytes(const std::vector<char>& bytes) { SetContent(std::string(bytes.begin(), bytes.end())); }

bool CFormatRichEdit::LoadResourceContent(int resourceId) {
  QFile f(QStringLiteral(":/RTF/%1").arg(resourceId));
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray data = f.readAll();
  if (data.isEmpty()) return false;
  SetContentBytes(std::vector<char>(data.begin(), data.end()));
  return true;
}

bool CFormatRichEdit::LoadFile(const QString& path) {
  const QFileInfo info(path);
  if (path.isEmpty() || !info.exists() || info.isDir()) {
    messageBox(FileMessageText(kInvalidFileNameText));
    return false;
  }
  // Opened without waiting and only as a regular file: a FIFO would hold the program until someone wrote to it.
  const int fd = plat::OpenRegularFile(QFile::encodeName(path).toStdString(), O_RDONLY);
  if (fd < 0) {
    if (errno == EINVAL) qWarning("document %s refused: not a regular file", qPrintable(path));
    messageBox(FileMessageText(kOpenFailedText));
    return false;
  }
  QFile f;
  if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    messageBox(FileMessageText(kOpenFailedText));
    return false;
  }
  // Streamed in by pieces: only what the control keeps is ever held.
  QByteArray first = f.read(kLoadChunkBytes);
  const bool rtf = first.startsWith("{\\rtf");
  streamIn(rtf, [&](std::string& buffer) {
    const QByteArray piece = first.isNull() ? f.read(kLoadChunkBytes) : std::exchange(first, QByteArray());
    buffer.append(piece.constData(), static_cast<size_t>(piece.size()));
    return !piece.isEmpty();
  });
  return true;
}

void CFormatRichEdit::GetContent(std::string* out, bool rtf) const {
  out->clear();
  if (rtf) {
    *out = RtfWrite(document(), logicalDpiX());
    return;
  }
  // Plain text ends its paragraphs with CR LF, as the control's text streams out.
  QString text = toPlainText();
  text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  *out = plat::FromUtf16(text.toStdU16String(), CP_ACP);
}

void CFormatRichEdit::GetContentBytes(std::vector<char>* out, bool rtf) const {
  std::string content;
  GetContent(&content, rtf);
  out->assign(content.begin(), content.end());
}

bool CFormatRichEdit::SaveFile(const QString& path, bool rtf) {
  std::string content;
  GetContent(&content, rtf);
  // Written beside the file and renamed over it, so that a failed write leaves the old file whole.
  QSaveFile f(path);
  f.setDirectWriteFallback(true);  // a folder that takes no new file: written in place, as before
  if (!f.open(QIODevice::WriteOnly) ||
      f.write(content.data(), static_cast<qint64>(content.size())) != static_cast<qint64>(content.size()) ||
      !f.commit()) {
    f.cancelWriting();
    messageBox(FileMessageText(kSaveFailedText));
    return false;
  }
  return true;
}

void CFormatRichEdit::SetWordWrap(bool wrap, int lineWidth) {
  // The target-device line width without a device: 0 wraps at the window edge, 1 does not wrap, any
  // other width is in twips (1440 to the inch).
  const int width = wrap || lineWidth != 0 ? lineWidth : 1;
  if (width == 0) {
    setLineWrapMode(QTextEdit::WidgetWidth);
  } else if (width == 1) {
    setLineWrapMode(QTextEdit::NoWrap);
  } else {
    setLineWrapMode(QTextEdit::FixedPixelWidth);
    setLineWrapColumnOrWidth(std::max(1, static_cast<int>(std::lround(width * static_cast<double>(logicalDpiX()) / 1440.0))));
  }
}

// ---------------------------------------------------------------------------
// CChatRichEdit

struct PictureAt {
  size_t position;
  std::string code;
};

CChatRichEdit::CChatRichEdit(QWidget* parent) : CFormatRichEdit(parent) {}

CChatRichEdit::InsertError::InsertError(long status)
    : std::runtime_error("picture insertion failed"), status_(status) {}

void CChatRichEdit::InsertImage(const QImage& image, const std::string& code) {
  QTextCursor c = textCursor();
  InsertImageAt(c, image, code);
  setTextCursor(c);
  ensureCursorVisible();
  setFocus();
}

void CChatRichEdit::InsertImageAt(QTextCursor& cursor, const QImage& image, const std::string& code, const QString& name) {
  // The code is kept for the control's life, even when the picture then fails to go in.
  QByteArray kept;
  if (!code.empty()) {
    imageCodes_.push_back(ctl::MakeImageCode(code));
    kept = QByteArray::fromStdString(imageCodes_.back());
  }
  if (image.isNull()) throw InsertError(InsertError::kNoPicture);
  // Numbered across all the controls: a picture dragged into another box keeps its name there.
  static int pictures = 0;
  const QString resource = name.isEmpty() ? QStringLiteral("tessaly-picture:%1").arg(++pictures) : name;
  document()->addResource(QTextDocument::ImageResource, QUrl(resource), image);
  QTextImageFormat f;
  f.setName(resource);
  f.setWidth(image.width());
  f.setHeight(image.height());
  if (!code.empty()) f.setProperty(kCodeProperty, kept);
  cursor.insertImage(f);
}

void CChatRichEdit::InsertImageFile(const QString& path, const std::string& code) {
  InsertImage(ctl::LoadBmpFile(path), code);
}

std::u16string CChatRichEdit::rawText(std::vector<PictureAt>* pictures) const {
  std::u16string text;
  for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
    // Paragraphs end with CR LF, as in the control's window text; positions are the text's own.
    if (b != document()->begin()) text += u"\r\n";
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment frag = it.fragment();
      const QTextCharFormat f = frag.charFormat();
      if (f.isImageFormat()) {
        const QByteArray code = f.property(kCodeProperty).toByteArray();
        for (int k = 0; k < frag.length(); ++k) {
          pictures->push_back({text.size(), code.toStdString()});
          text += u'\xFFFC';
        }
      } else {
        text += frag.text().toStdU16String();
      }
    }
  }
  return text;
}

std::string CChatRichEdit::GetTextWithImageCodes(bool selectionOnly, int* expansion) const {
  std::vector<PictureAt> pics;
  const std::u16string text = rawText(&pics);
  std::vector<ctl::PictureCode> codes;
  for (const auto& p : pics) codes.push_back({p.position, p.code});
  const QTextCursor c = textCursor();
  // A position in the text: each paragraph end before it is one place in the control, two in the text.
  auto at = [this](int position) { return static_cast<size_t>(position + document()->findBlock(position).blockNumber()); };
  return ctl::CodedText(text, codes, selectionOnly, at(c.selectionStart()), at(c.selectionEnd()), expansion);
}

int CChatRichEdit::CountTextUnits(int* cutPosition, int* expansion) const {
  int grown = 0;
  const std::string coded = GetTextWithImageCodes(false, &grown);
  const ctl::CountResult r = ctl::CountTextUnits(coded, grown, cutPosition != nullptr);
  if (cutPosition) *cutPosition = r.cutPosition;
  if (expansion) *expansion = grown;
  return r.characters;
}

int CChatRichEdit::PasteWithinLimit() {
  const QClipboard* clip = QApplication::clipboard();
  if (!clip) return 0;
  return PasteTextWithinLimit(clip->text());
}

int CChatRichEdit::PasteTextWithinLimit(const QString& pasted) {
  int selExpansion = 0;
  const std::string selected = GetTextWithImageCodes(true, &selExpansion);
  const int selectionChars = textCursor().hasSelection() ? ctl::CountUnits(selected) / 2 : 0;
  const int allowed = ctl::PasteAllowance(selectionChars, CountTextUnits(nullptr, nullptr));
  if (allowed < 1) return 1;
  // At most 1023 bytes, never half a double-byte character.
  const std::string text = ctl::CutToBytes(plat::FromUtf16(pasted.toStdU16String(), CP_ACP), ctl::kPasteBytesMax);
  const std::string cut = ctl::CutToCharacters(text, allowed);
  const LRESULT answer = ctl::SendOwnerMessage(this, WM_CHAT_PASTE, 0, reinterpret_cast<LPARAM>(cut.c_str()));
  if (answer != 0) return 0;
  int expansion = 0;
  CountTextUnits(nullptr, &expansion);
  limit_ = ctl::kChatCharLimit - expansion;
  return 1;
}

namespace {
// What a drag carries: the control's own data (its text, HTML and document formats, pictures as
// pictures), and for a chat box it is dropped in, the selection itself with its pictures' images.
class PictureSelection : public QMimeData {
 public:
  explicit PictureSelection(QMimeData* own) : own_(own) {}
  QStringList formats() const override { return own_->formats(); }
  bool hasFormat(const QString& format) const override { return own_->hasFormat(format); }
  QTextDocumentFragment fragment;
  std::vector<std::pair<QUrl, QVariant>> images;

 protected:
  QVariant retrieveData(const QString& format, QMetaType) const override {
    return own_->hasFormat(format) ? QVariant(own_->data(format)) : QVariant();
  }

 private:
  std::unique_ptr<QMimeData> own_;
};

// The first characters of a fragment that fit, never half a surrogate pair.
QTextDocumentFragment FirstCharacters(const QTextDocumentFragment& fragment, int room) {
  QTextDocument doc;
  QTextCursor c(&doc);
  c.insertFragment(fragment);
  const QString text = doc.toRawText();
  if (room > 0 && room <= text.size() && text.at(room - 1).isHighSurrogate()) --room;
  c.setPosition(0);
  c.setPosition(std::clamp(room, 0, static_cast<int>(text.size())), QTextCursor::KeepAnchor);
  return c.selection();
}
}  // namespace

QMimeData* CChatRichEdit::createMimeDataFromSelection() const {
  if (dragging_) {
    // A drag is the control's own: the pictures stay pictures wherever the selection is dropped.
    auto* mime = new PictureSelection(CFormatRichEdit::createMimeDataFromSelection());
    const QTextCursor c = textCursor();
    mime->fragment = c.selection();
    const int start = c.selectionStart(), end = c.selectionEnd();
    for (QTextBlock b = document()->findBlock(start); b.isValid() && b.position() < end; b = b.next()) {
      for (auto it = b.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        if (f.position() >= end || f.position() + f.length() <= start || !f.charFormat().isImageFormat()) continue;
        const QUrl name(f.charFormat().toImageFormat().name());
        const bool held = std::any_of(mime->images.begin(), mime->images.end(), [&](const auto& i) { return i.first == name; });
        if (!held) mime->images.emplace_back(name, document()->resource(QTextDocument::ImageResource, name));
      }
    }
    return mime;
  }
  // Cut and copy: with a coded picture selected the clipboard gets the text with the codes alone.
  int expansion = 0;
  const std::string coded = GetTextWithImageCodes(true, &expansion);
  if (expansion < 1) return CFormatRichEdit::createMimeDataFromSelection();
  auto* mime = new QMimeData;
  mime->setText(QString::fromStdU16String(plat::ToUtf16(coded, CP_ACP)));
  return mime;
}

void CChatRichEdit::insertFromMimeData(const QMimeData* source) {
  // Where the control's own paste began is noted for the owner's change handling (a drop is not a
  // paste); the owner's paste command is PasteWithinLimit.
  if (!dropping_) pastePosition_ = textCursor().selectionStart();
  const int room = roomLeft();
  // A selection dragged from a chat box, this one or another, comes in with its pictures and their codes.
  if (const auto* dragged = dynamic_cast<const PictureSelection*>(source); dropping_ && dragged) {
    if (room <= 0) return;
    for (const auto& [name, image] : dragged->images) {
      if (!document()->resource(QTextDocument::ImageResource, name).isValid())
        document()->addResource(QTextDocument::ImageResource, name, image);
    }
    QTextCursor c = textCursor();
    c.insertFragment(dragged->fragment.toRawText().size() <= room ? dragged->fragment : FirstCharacters(dragged->fragment, room));
    setTextCursor(c);
    ensureCursorVisible();
    return;
  }
  // Under a limit only what fits comes in, as plain text.
  if (limit_ > 0 && source && source->hasText() && source->text().size() > room) {
    if (room <= 0) return;
    QTextCursor c = textCursor();
    c.insertText(CutToRoom(source->text(), room));
    setTextCursor(c);
    ensureCursorVisible();
    return;
  }
  // Text is inserted as typed text is: right after a picture it would otherwise take the picture's
  // format, each character becoming a copy of the picture with its code.
  if (source && source->hasText()) {
    QTextCursor c = textCursor();
    c.insertText(source->text());
    setTextCursor(c);
    ensureCursorVisible();
    return;
  }
  CFormatRichEdit::insertFromMimeData(source);
}

int CChatRichEdit::roomLeft() const {
  if (limit_ <= 0) return INT_MAX;
  const QTextCursor c = textCursor();
  return limit_ - (document()->characterCount() - 1) + (c.selectionEnd() - c.selectionStart());
}

void CChatRichEdit::inputMethodEvent(QInputMethodEvent* event) {
  // A composed text is committed only as far as the limit leaves room.
  const int room = roomLeft();
  if (limit_ > 0 && event->commitString().size() > room) {
    QInputMethodEvent cut(event->preeditString(), event->attributes());
    cut.setCommitString(room > 0 ? CutToRoom(event->commitString(), room) : QString(), event->replacementStart(),
                        event->replacementLength());
    CFormatRichEdit::inputMethodEvent(&cut);
    event->accept();
    return;
  }
  CFormatRichEdit::inputMethodEvent(event);
}

void CChatRichEdit::dropEvent(QDropEvent* event) {
  dropping_ = true;
  CFormatRichEdit::dropEvent(event);
  dropping_ = false;
}

// A drag begins only on a mouse move after a left press, and not after a double click (the move then
// widens the selection by words or lines and gives it to the selection clipboard, as a copy).
void CChatRichEdit::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    const bool third = doubleClicked_.isValid() && doubleClicked_.elapsed() < QApplication::doubleClickInterval() &&
                       (event->position() - doubleClickAt_).manhattanLength() < QApplication::startDragDistance();
    doubleClicked_.invalidate();
    mayDrag_ = !third;
  }
  CFormatRichEdit::mousePressEvent(event);
}

void CChatRichEdit::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    mayDrag_ = false;
    doubleClicked_.start();
    doubleClickAt_ = event->position();
  }
  CFormatRichEdit::mouseDoubleClickEvent(event);
}

void CChatRichEdit::mouseMoveEvent(QMouseEvent* event) {
  dragging_ = mayDrag_ && (event->buttons() & Qt::LeftButton);
  CFormatRichEdit::mouseMoveEvent(event);
  dragging_ = false;
}

bool CChatRichEdit::IsFull() const { return limit_ > 0 && document()->characterCount() - 1 >= limit_; }

void CChatRichEdit::keyPressEvent(QKeyEvent* event) {
  // Once a paste set the limit, typing stops at it (the control's own characters, a picture counts one,
  // and so does a line break).
  const QString t = event->text();
  const bool typing = !t.isEmpty() && (t[0].isPrint() || t[0] == u'\t' || t[0] == u'\r' || t[0] == u'\n') &&
                      !(event->modifiers() & Qt::ControlModifier);
  if (typing && !textCursor().hasSelection() && IsFull()) {
    event->accept();
    return;
  }
  CFormatRichEdit::keyPressEvent(event);
}
