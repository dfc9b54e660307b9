// The chat window's sending side: the input box (emoticons, pastes, the length limit, links), Send,
// press-to-talk and the input font.
#include "ui/chat/chat_window.h"

#include <QApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "platform/codepage.h"
#include "service/presence_core.h"
#include "ui/chat/chat_art.h"
#include "ui/chat/chat_emoticon_popup.h"
#include "ui/controls/chat_text.h"
#include "ui/controls/rich_edit.h"
#include "ui/controls/shaped_button.h"
#include "ui/controls/skin_toolbar.h"
#include "ui/shell/capture_probe.h"
#include "ui/shell/frame_logic.h"
#include "ui/shell/main_frame.h"

#include "ui/chat/chat_window_internal.h"

using chat::ChatText;
using chat::FromAnsi;
using chat::ToAnsi;
using namespace chatwin;

namespace {
std::function<int()> g_captureProbe;
// The emoticon pictures are the main window's, 19 x 19.
constexpr int kFaceSize = 19;
}  // namespace

RecipientChoice CIMDlg::ViewRecipientChoice() const {
    RecipientChoice c;
    if (m_chatType == CHAT_ONE || recipient_->currentIndex() < 0) return c;
    c.selected = true;
    c.userId = recipient_->currentData().toInt();
    c.entryText = ToAnsi(recipient_->currentText());
    return c;
}

void CIMDlg::ViewFocusInput() {
    if (isActiveWindow()) input_->setFocus();
}

void CIMDlg::OnSend() {
    // Signed in but no account to send with: only the selection goes.
    const bool noAccount = m_bOnline && !m_pAccount;
    std::string text = input_->GetTextWithImageCodes(false, nullptr);
    SendOutcome outcome = SendText(text);
    // A busy lock or nobody to address keeps the typed text (it went nowhere and is shown nowhere);
    // everything else empties the box, as an edit Ctrl+Z takes back until the text has gone out.
    if (noAccount) input_->textCursor().removeSelectedText();
    else if (outcome != SendOutcome::Busy && outcome != SendOutcome::NoRecipient) ClearInput();
    if (outcome == SendOutcome::Sent || outcome == SendOutcome::NotSent) {
        input_->document()->clearUndoRedoStacks();
        input_->setFocus();  // the text is in the history now
    }
}

void CIMDlg::ClearInput() {
    QTextCursor c(input_->document());
    c.select(QTextCursor::Document);
    c.removeSelectedText();
}

void CIMDlg::SetCaptureProbe(std::function<int()> probe) { g_captureProbe = std::move(probe); }

void CIMDlg::OnPttPress() {
    const int code = g_captureProbe ? g_captureProbe() : shell::HasWaveInDevice();
    PttPress(code, GetTickCount());
    // Removed from the room: what was typed goes too.
    if (code == 0 && m_pAccount && m_bKicked) ClearInput();
}

void CIMDlg::OnPttRelease() {
    uint32_t wait = 0;
    if (!PttRelease(GetTickCount(), &wait) || !m_pAccount) return;
    if (m_bKicked) {
        ClearInput();  // removed from the room: what was typed goes too
        return;
    }
    ptt_->setEnabled(false);
    // The recording lasts at least half a second. The window waits the rest here, so nothing else
    // it handles (a text coming in, a Send) runs before the stop; the button comes back a second after it.
    if (wait > 0) Sleep(wait);
    StopVoiceRecording();
    pttTimer_.start(1000);
}

void CIMDlg::StopVoiceRecording() {
    if (PresenceConnectionRec* c = Connection()) presence_serv_stop_audio(c);
}

void CIMDlg::InsertEmoticon(int index) {
    const auto& table = chat::EmoticonTable();
    if (index < 0 || index >= static_cast<int>(table.size())) return;
    // The new length: the input's characters, less the span of the selection it replaces (a selected
    // picture is one place there, whatever its code), plus the code.
    const QTextCursor sel = input_->textCursor();
    const int span = sel.selectionEnd() - sel.selectionStart();
    const int units = input_->CountTextUnits(nullptr, nullptr);
    if (units - span + static_cast<int>(table[index].code.size()) > ctl::kChatCharLimit) return;
    input_->InsertImage(chat::EmoticonImage(index, kFaceSize), table[index].code);
    input_->setFocus();
}

int CIMDlg::InsertEmoticonImages(int start, int length, int* removed) {
    const unsigned mask = input_->NotifyMask();
    input_->SetNotifyMask(mask & ~ENM_CHANGE);
    int made = 0, taken = 0;
    const int loaded = chat::EmoticonCount();
    QTextCursor c(input_->document());
    QString all = input_->toPlainText();
    int end = std::min<int>(all.size(), start + length);
    for (int i = std::max(0, start); i < end;) {
        int len = 0;
        int index = chat::EmoticonAt(all, i, &len);
        // A code whose picture the installation lacks stays text, as in the history.
        if (index < 0 || index >= loaded || i + len > end) {
            ++i;
            continue;
        }
        c.setPosition(i);
        c.setPosition(i + len, QTextCursor::KeepAnchor);
        const QTextCharFormat keep = c.charFormat();
        c.removeSelectedText();
        input_->setTextCursor(c);
        input_->InsertImage(chat::EmoticonImage(index, kFaceSize), chat::EmoticonTable()[index].code);
        input_->setCurrentCharFormat(keep);
        all = input_->toPlainText();
        end -= len - 1;
        taken += len - 1;
        ++i;
        ++made;
    }
    if (removed) *removed = taken;
    input_->SetNotifyMask(mask);
    return made > 0 ? 0 : 1;
}

LRESULT CIMDlg::OnPasteText(const char* text) {
    if (!text) return 0;
    const unsigned mask = input_->NotifyMask();
    input_->SetNotifyMask(mask & ~ENM_CHANGE);
    QTextCursor c = input_->textCursor();
    const int start = c.selectionStart();
    const QString pasted = FromAnsi(text);
    c.insertText(pasted);
    input_->setTextCursor(c);
    int removed = 0;
    InsertEmoticonImages(start, static_cast<int>(pasted.size()), &removed);
    // The caret ends after the pasted text, not after its last picture.
    c.setPosition(start + static_cast<int>(pasted.size()) - removed);
    input_->setTextCursor(c);
    input_->ClearPastePosition();
    input_->SetNotifyMask(mask);
    MarkInputLinks();
    return 0;
}

void CIMDlg::OnInputChange() {
    if (inInputChange_) return;
    inInputChange_ = true;
    const unsigned mask = input_->NotifyMask();
    input_->SetNotifyMask(mask & ~ENM_CHANGE);
    // Codes typed or pasted next to the caret become pictures: 8 characters either side.
    QTextCursor caret = input_->textCursor();
    const int size = input_->document()->characterCount() - 1;
    if (!caret.hasSelection()) {
        const int paste = input_->PastePosition();
        const int from = std::max(0, (paste >= 0 ? std::min(paste, caret.position()) : caret.position()) - 8);
        const int to = std::min(size, caret.position() + 8);
        // The caret has moved with the edits already: it stays after what it followed.
        if (InsertEmoticonImages(from, to - from) == 0) {
            QTextCursor c(input_->document());
            c.setPosition(caret.position());
            input_->setTextCursor(c);
        }
    }
    input_->ClearPastePosition();
    // At 275 characters or more, what lies past the 275th goes (a picture counts as its code; a
    // character that would straddle the limit goes whole).
    if (input_->CountTextUnits(nullptr, nullptr) >= ctl::kChatCharLimit) {
        int units = 0, cutAt = -1;
        for (QTextBlock b = input_->document()->begin(); b.isValid() && cutAt < 0; b = b.next()) {
            for (auto it = b.begin(); !it.atEnd() && cutAt < 0; ++it) {
                const QTextFragment f = it.fragment();
                const QByteArray code = f.charFormat().isImageFormat() ? f.charFormat().property(CChatRichEdit::kImageCodeProperty).toByteArray()
                                                                       : QByteArray();
                const QString t = f.text();
                for (int k = 0, n = 1; k < t.size(); k += n) {
                    // A character outside the basic plane is its two halves together: never cut between them.
                    n = t[k].isHighSurrogate() && k + 1 < t.size() && t[k + 1].isLowSurrogate() ? 2 : 1;
                    const int u = f.charFormat().isImageFormat() ? ctl::CountUnits(code.toStdString())
                                                                 : ctl::CountUnits(ToAnsi(t.mid(k, n)));
                    if (units + u > ctl::kChatUnitLimit) {
                        cutAt = f.position() + k;
                        break;
                    }
                    units += u;
                }
            }
            if (cutAt >= 0 || !b.next().isValid()) continue;
            // The line break is two characters, CR and LF, as the message carries it.
            if (units + 4 > ctl::kChatUnitLimit) cutAt = b.next().position() - 1;
            else units += 4;
        }
        if (cutAt >= 0) {
            const QTextCursor keep = input_->textCursor();
            QTextCursor c(input_->document());
            c.setPosition(cutAt);
            c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            c.removeSelectedText();
            QTextCursor back(input_->document());
            const int last = input_->document()->characterCount() - 1;
            back.setPosition(std::min(keep.anchor(), last));
            back.setPosition(std::min(keep.position(), last), QTextCursor::KeepAnchor);
            input_->setTextCursor(back);
        }
    }
    // The box takes no more than what is left beside its pictures.
    int pictures = 0;
    for (QTextBlock b = input_->document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat()) pictures += it.fragment().length();
    input_->SetTextLimit(ctl::kChatCharLimit - pictures);
    MarkInputLinks();
    input_->SetNotifyMask(mask);
    inInputChange_ = false;
}

void CIMDlg::OpenEmoticonPicker() {
    CEmoticonPopup::OpenBelow(this, format_->Button(ID_EMOTICONS), 1);
}

void CIMDlg::MarkInputLinks() {
    // Addresses in the input box read as links (the text itself is left as typed).
    QList<QTextEdit::ExtraSelection> marks;
    const QString text = input_->toPlainText();
    auto it = LinkPattern().globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        QTextEdit::ExtraSelection sel;
        sel.cursor = QTextCursor(input_->document());
        sel.cursor.setPosition(static_cast<int>(m.capturedStart()));
        sel.cursor.setPosition(static_cast<int>(m.capturedEnd()), QTextCursor::KeepAnchor);
        sel.format.setForeground(input_->palette().link());
        sel.format.setFontUnderline(true);
        marks << sel;
    }
    input_->setExtraSelections(marks);
}

void CIMDlg::OnInputClick(const QPoint& at) {
    const int pos = input_->cursorForPosition(at).position();
    const QString text = input_->toPlainText();
    auto it = LinkPattern().globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        if (pos >= m.capturedStart() && pos < m.capturedEnd()) {
            chat::OpenLink(this, m.captured(), false);
            return;
        }
    }
}

void CIMDlg::ApplyInputFont(const QFont& font, const QColor& color) {
    QTextCharFormat f;
    f.setFont(font);
    if (color.isValid()) f.setForeground(color);
    inputFormat_ = f;
    // The whole input box takes it; the selection stays where it was.
    const unsigned mask = input_->NotifyMask();
    input_->SetNotifyMask(mask & ~ENM_CHANGE);
    const QTextCursor keep = input_->textCursor();
    QTextCursor all(input_->document());
    all.select(QTextCursor::Document);
    all.mergeCharFormat(f);
    input_->setTextCursor(keep);
    input_->setCurrentCharFormat(f);
    input_->SetNotifyMask(mask);
}

bool CIMDlg::InputSelectionMixesStyles() const {
    const QTextCursor sel = input_->textCursor();
    if (!sel.hasSelection()) return false;
    int bold = -1, italic = -1;
    for (QTextBlock b = input_->document()->findBlock(sel.selectionStart()); b.isValid() && b.position() < sel.selectionEnd(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (f.position() + f.length() <= sel.selectionStart() || f.position() >= sel.selectionEnd()) continue;
            const int fb = f.charFormat().fontWeight() >= QFont::Bold ? 1 : 0, fi = f.charFormat().fontItalic() ? 1 : 0;
            if ((bold >= 0 && fb != bold) || (italic >= 0 && fi != italic)) return true;
            bold = fb;
            italic = fi;
        }
    return false;
}

void CIMDlg::TakeMainWindowFont() {
    const CMainFrame* frame = MainFrame();
    if (!frame) return;
    QColor colour;
    const QFont font = chat::FontOfChatFormat(frame->ChatTextFormat(), &colour);
    ApplyInputFont(font, colour);
}

void CIMDlg::ChooseFont() {
    QFont font = inputFormat_.hasProperty(QTextFormat::FontFamilies) ? inputFormat_.font() : input_->currentFont();
    QColor colour = inputFormat_.foreground().style() != Qt::NoBrush ? inputFormat_.foreground().color() : QColor(Qt::black);
    chat::ModalScope scope(this);
    if (!chat::ChooseChatFont(this, &font, &colour, !InputSelectionMixesStyles()) || scope.Closed()) return;
    ApplyInputFont(font, colour);
    // The main window keeps it for the next chat window and across runs.
    if (CMainFrame* frame = MainFrame()) frame->SetChatTextFormat(chat::ChatFormatOfFont(font, colour, frame->ChatTextFormat()));
}

namespace chat {

namespace {
// Heights in twips as the format keeps them. A stored height the rich edit could not take is brought
// within its 1 to 1638 points; none at all (0 or less) is the default.
constexpr int kTwipsPerPoint = 20;
constexpr int kLargestTwips = 1638 * kTwipsPerPoint;
constexpr size_t kFaceNameMax = 31;  // bytes of a face name in the format
}  // namespace

QFont FontOfChatFormat(const shell::ChatFont& format, QColor* colour) {
    QFont font = QApplication::font();
    const QString face = FromAnsi(format.faceName);
    if (!face.isEmpty()) font.setFamilies({face});
    const int twips = format.size > 0 ? std::min(format.size, kLargestTwips) : shell::ChatFont().size;
    font.setPointSizeF(std::max(twips, kTwipsPerPoint) / double(kTwipsPerPoint));
    font.setBold(format.bold);
    font.setItalic(format.italic);
    font.setUnderline(format.underline);
    font.setStrikeOut(format.strikeout);
    // A COLORREF: red in the low byte.
    if (colour) *colour = QColor(format.color & 0xFF, (format.color >> 8) & 0xFF, (format.color >> 16) & 0xFF);
    return font;
}

shell::ChatFont ChatFormatOfFont(const QFont& font, const QColor& colour, const shell::ChatFont& was) {
    shell::ChatFont f = was;
    const std::string face = ToAnsi(font.family());
    f.faceName = face.substr(0, plat::DbcsCutLength(face, kFaceNameMax));
    // Tenths of a point, twice: twips.
    if (font.pointSizeF() > 0) f.size = static_cast<int>(std::lround(font.pointSizeF() * 10)) * 2;
    f.bold = font.weight() >= QFont::Bold;
    f.italic = font.italic();
    f.underline = font.underline();
    f.strikeout = font.strikeOut();
    if (colour.isValid())
        f.color = static_cast<uint32_t>(colour.red()) | static_cast<uint32_t>(colour.green()) << 8 |
                  static_cast<uint32_t>(colour.blue()) << 16;
    return f;
}

}  // namespace chat
