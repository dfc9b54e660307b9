// Group message, SMS and recipient dialogs offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/account.h"
#include "ui/chat/chat_record_frame.h"
#include "ui/chat/chat_sms_dialogs.h"
#include "ui/controls/shaped_button.h"
#include "ui/controls/skin.h"
#include "ui/shell/shell_config.h"
#include "ui/chat/chat_room_dialogs.h"
#include <QAbstractButton>
#include <QTest>
#include <QClipboard>
#include <QMessageBox>
#include <QTextCursor>
#include <QTimer>
#include <functional>
#include "ui/shell/shell_config.h"

namespace {

class SmsDialogs : public ::testing::Test {
 protected:
    void SetUp() override {
        char tmpl[] = "/tmp/chatsmsXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        root_ = tmpl;
        shell::LoadConfigPaths(TESSALY_BINARY_DIR, root_, false);
        shell::ApplyLanguageCode("eng");
        account_ = Account_New("alice", ACCOUNT_TYPE_SERVICE);
        Account_Add(account_);
        CSendSmsDlg::SetHooks([this](const QString& t, QMessageBox::Icon icon) {
                                  boxes_ << t;
                                  icons_.push_back(icon);
                              },
                              [this](const std::string& src, const std::string& text, const std::vector<std::string>& n) {
                                  sent_.push_back({src, text, n});
                                  return true;
                              });
    }
    void TearDown() override {
        CSendSmsDlg::SetHooks(nullptr, nullptr);
        Account_Remove(account_);
        Account_Free(account_);
        std::system(("rm -rf " + root_).c_str());
    }
    struct Sent {
        std::string source, text;
        std::vector<std::string> numbers;
    };
    std::string root_;
    Account* account_ = nullptr;
    QStringList boxes_;
    std::vector<QMessageBox::Icon> icons_;
    std::vector<Sent> sent_;
};

SmsBookEntry Record(const char* name, const char* number) { return {name, number}; }

TEST_F(SmsDialogs, NumbersSplitAndTheSendChecksWhatIsMissing) {
    EXPECT_EQ((std::vector<std::string>{"123", "456"}), chat::SplitSmsNumbers("123,,456,"));
    EXPECT_TRUE(chat::IsTypedSmsNumber("13800138000"));
    EXPECT_FALSE(chat::IsTypedSmsNumber("0123"));
    EXPECT_FALSE(chat::IsTypedSmsNumber(QString(19, '9')));
    CSendSmsDlg dlg;
    EXPECT_FALSE(dlg.SendSms());
    EXPECT_EQ("Please enter at least one mobile number.", boxes_.back());
    dlg.AppendNumbers({"123"});
    dlg.AppendNumbers({"456", ""});
    EXPECT_EQ("123,456", dlg.Numbers()->text());
    EXPECT_FALSE(dlg.SendSms());
    EXPECT_EQ("Please enter the text of the message.", boxes_.back());
    dlg.Numbers()->setText("123,,456,");
    dlg.Text()->setPlainText("See you at 3");
    EXPECT_TRUE(dlg.SendSms());
    ASSERT_EQ(1u, sent_.size());
    EXPECT_EQ("alice", sent_[0].source);
    EXPECT_EQ((std::vector<std::string>{"123", "456"}), sent_[0].numbers);
    dlg.OnSmsResult(5);
    EXPECT_EQ("The message could not be sent.", boxes_.back());
    EXPECT_EQ("See you at 3", dlg.Text()->toPlainText());  // kept for another try
    dlg.OnSmsResult(0);
    EXPECT_TRUE(dlg.Text()->toPlainText().isEmpty());
    // Separators only: nothing is queued and nothing said.
    dlg.Numbers()->setText(",,");
    dlg.Text()->setPlainText("again");
    const auto shown = boxes_.size();
    EXPECT_FALSE(dlg.SendSms());
    EXPECT_EQ(1u, sent_.size());
    EXPECT_EQ(shown, boxes_.size());
    // Only an empty text is missing: blanks are a text.
    dlg.Numbers()->setText("123");
    dlg.Text()->setPlainText("  ");
    EXPECT_TRUE(dlg.SendSms());
    ASSERT_EQ(2u, sent_.size());
    EXPECT_EQ("  ", sent_[1].text);
}

TEST_F(SmsDialogs, TheNumberListNeverPassesItsLimit) {
    CSendSmsDlg dlg;
    std::vector<std::string> many(300, "1380013800");  // 11 characters each with the comma
    EXPECT_FALSE(dlg.AppendNumbers(many));
    EXPECT_LE(dlg.Numbers()->text().size(), CSendSmsDlg::kNumbersMax);
    EXPECT_EQ(1, boxes_.size());
}

// Every non-empty entry between the commas is a number as it stands: blanks around one stay, and an
// entry of blanks is an entry; the server judges them.
TEST_F(SmsDialogs, EveryNonEmptyEntryIsSentAsItStands) {
    const struct {
        const char* text;
        std::vector<std::string> numbers;
    } cases[] = {
        {"123,,456,", {"123", "456"}},
        {" 123 , ,456", {" 123 ", " ", "456"}},
        {",, ,", {" "}},
        {",,", {}},
    };
    CSendSmsDlg dlg;
    dlg.Text()->setPlainText("hi");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.numbers, chat::SplitSmsNumbers(c.text));
        sent_.clear();
        dlg.Numbers()->setText(c.text);
        EXPECT_EQ(!c.numbers.empty(), dlg.SendSms());
        std::vector<std::string> queued;
        for (const Sent& s : sent_) queued.insert(queued.end(), s.numbers.begin(), s.numbers.end());
        EXPECT_EQ(c.numbers.empty() ? 0u : 1u, sent_.size());
        EXPECT_EQ(c.numbers, queued);
    }
}

// The chooser's numbers go into the number box whole, past the 2048 characters typing may fill; the
// send takes them all. Typing then waits until deleting has brought the list under the limit again.
TEST_F(SmsDialogs, TheChoosersNumbersGoInWholeAndTypingKeepsTheLimit) {
    CSendSmsDlg dlg;
    dlg.show();
    std::vector<std::string> held, typed;
    for (int i = 0; i < 170; ++i) held.push_back(std::to_string(13800000000LL + i));  // 170 x 12 - 1 = 2039
    for (int i = 0; i < 30; ++i) typed.push_back(std::to_string(13900000000LL + i));
    ASSERT_TRUE(dlg.AppendNumbers(held));
    QString chooser;
    QTimer::singleShot(0, [&] {
        auto* modal = qobject_cast<CSelectRecipientsDlg*>(QApplication::activeModalWidget());
        if (!modal) return;
        chooser = modal->objectName();
        for (const std::string& n : typed) {
            modal->FindEdit()->setText(QString::fromStdString(n));
            modal->Add();
        }
        modal->accept();
    });
    dlg.SelectRecipients();
    ASSERT_EQ("selectRecipientsDlg", chooser);
    std::vector<std::string> all = held;
    all.insert(all.end(), typed.begin(), typed.end());
    QString whole;
    for (const std::string& n : all) whole += (whole.isEmpty() ? "" : ",") + QString::fromStdString(n);
    ASSERT_EQ(2399, whole.size());
    EXPECT_EQ(whole, dlg.Numbers()->text());
    dlg.Text()->setPlainText("hi");
    ASSERT_TRUE(dlg.SendSms());
    ASSERT_EQ(1u, sent_.size());
    EXPECT_EQ(all, sent_[0].numbers);
    // Over the limit: a typed digit is refused; a deletion in the middle keeps the caret where it was.
    QLineEdit* numbers = dlg.Numbers();
    numbers->setFocus();
    numbers->setCursorPosition(numbers->text().size());
    QTest::keyClick(numbers, Qt::Key_5);
    EXPECT_EQ(whole, numbers->text());
    numbers->setCursorPosition(5);
    QTest::keyClick(numbers, Qt::Key_Backspace);
    EXPECT_EQ(QString(whole).remove(4, 1), numbers->text());
    EXPECT_EQ(4, numbers->cursorPosition());
    QTest::keyClick(numbers, Qt::Key_5);
    EXPECT_EQ(2398, numbers->text().size()) << "still over the limit";
    // Under it again, typing fills it to 2048 characters and no further.
    numbers->setSelection(0, 400);
    QTest::keyClick(numbers, Qt::Key_Delete);
    ASSERT_EQ(1998, numbers->text().size());
    numbers->setCursorPosition(numbers->text().size());
    QTest::keyClicks(numbers, QString(60, '7'));
    EXPECT_EQ(CSendSmsDlg::kNumbersMax, numbers->text().size());
    EXPECT_TRUE(numbers->text().endsWith(QString(50, '7')));
}

TEST_F(SmsDialogs, TheChooserAddsTypedOrSelectedNumbers) {
    std::vector<SmsBookEntry> book{Record("Ann", "123"), Record("Bob", "456"), Record("Cat", "789"), Record("Dan", "123")};
    CSelectRecipientsDlg dlg(book, "123", nullptr);
    ASSERT_EQ(4, dlg.Book()->topLevelItemCount());
    ASSERT_EQ(1, dlg.Chosen()->topLevelItemCount());
    EXPECT_EQ("Ann", dlg.Chosen()->topLevelItem(0)->text(0));
    // Both lists show the skin's mobile picture.
    const QImage mobile = ctl::KeyedPixmap(ctl::LoadBitmapFile(shell::SkinFile("addr_mobile.bmp")), RGB(0xEC, 0xE9, 0xD8)).toImage();
    ASSERT_FALSE(mobile.isNull());
    EXPECT_EQ(mobile, dlg.Chosen()->topLevelItem(0)->icon(0).pixmap(mobile.size()).toImage());
    EXPECT_EQ(mobile, dlg.Book()->topLevelItem(0)->icon(0).pixmap(mobile.size()).toImage());
    // "0123" is no number to add: the selected rows go in instead.
    dlg.Book()->topLevelItem(1)->setSelected(true);
    dlg.FindEdit()->setText("0123");
    dlg.Book()->clearSelection();
    dlg.Book()->topLevelItem(1)->setSelected(true);
    dlg.Add();
    EXPECT_EQ(2, dlg.Chosen()->topLevelItemCount());
    dlg.FindEdit()->setText("555");
    dlg.Add();
    EXPECT_TRUE(dlg.FindEdit()->text().isEmpty());
    // Typed again once chosen: nothing happens, the typed number stays in the box.
    dlg.FindEdit()->setText("555");
    dlg.Add();
    EXPECT_EQ(3, dlg.Chosen()->topLevelItemCount());
    EXPECT_EQ("555", dlg.FindEdit()->text());
    dlg.FindEdit()->setText("B");
    dlg.Find();
    EXPECT_EQ(1, dlg.Book()->topLevelItemCount());
    dlg.FindEdit()->setText("ann");  // the name is matched as written
    dlg.Find();
    EXPECT_EQ(0, dlg.Book()->topLevelItemCount());
    dlg.FindEdit()->setText("");
    dlg.Find();
    EXPECT_EQ(4, dlg.Book()->topLevelItemCount());
    dlg.accept();
    EXPECT_EQ(",123,456,555", dlg.m_strResult);
}

// A double click on the address-book list adds its selected rows, even while the find box holds a
// number Add would take; the number stays in the box.
TEST_F(SmsDialogs, ADoubleClickAddsTheSelectedRows) {
    std::vector<SmsBookEntry> book{Record("Ann", "123"), Record("Bob", "456")};
    CSelectRecipientsDlg dlg(book, "", nullptr);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    dlg.FindEdit()->setText("555");
    dlg.Book()->clearSelection();
    dlg.Book()->topLevelItem(1)->setSelected(true);
    QTreeWidgetItem* row = dlg.Book()->topLevelItem(1);
    const QPoint at = dlg.Book()->visualItemRect(row).center();
    QTest::mouseClick(dlg.Book()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(dlg.Book()->viewport(), Qt::LeftButton, {}, at);
    ASSERT_EQ(1, dlg.Chosen()->topLevelItemCount());
    EXPECT_EQ("456", dlg.Chosen()->topLevelItem(0)->text(1));
    EXPECT_EQ("555", dlg.FindEdit()->text());
}

TEST_F(SmsDialogs, AGroupMessageOfBlanksIsRefused) {
    CGroupMessageDlg dlg;
    dlg.Edit()->setPlainText("   ");
    dlg.accept();
    EXPECT_EQ(QDialog::Rejected, dlg.result());
    EXPECT_EQ(QStringList{"Please enter a message to send."}, boxes_);
    dlg.Edit()->setPlainText(QString(250, 'a'));
    EXPECT_EQ(200, dlg.Edit()->toPlainText().size());
    dlg.Edit()->setPlainText(" hi all ");
    dlg.accept();
    EXPECT_EQ(QDialog::Accepted, dlg.result());
    EXPECT_EQ("hi all", dlg.m_strMessage);
}

// Refused input (nothing to send, no room for more numbers) shows the exclamation; the server's answer,
// sent or not, is a notice.
TEST_F(SmsDialogs, RefusedInputShowsTheExclamation) {
    CSendSmsDlg sms;
    CGroupMessageDlg group;
    const struct {
        const char* name;
        std::function<void()> run;
        QMessageBox::Icon icon;
    } cases[] = {
        {"no numbers", [&] { sms.SendSms(); }, QMessageBox::Warning},
        {"no text", [&] { sms.Numbers()->setText("123"); sms.SendSms(); }, QMessageBox::Warning},
        {"numbers past the limit", [&] { sms.AppendNumbers(std::vector<std::string>(300, "1380013800")); }, QMessageBox::Warning},
        {"blank group message", [&] { group.Edit()->setPlainText(" "); group.accept(); }, QMessageBox::Warning},
        {"sent", [&] { sms.OnSmsResult(0); }, QMessageBox::Information},
        {"not sent", [&] { sms.OnSmsResult(3); }, QMessageBox::Information},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        icons_.clear();
        c.run();
        ASSERT_EQ(1u, icons_.size());
        EXPECT_EQ(c.icon, icons_[0]);
    }
}

// The SMS text (512 characters) and the group message (200) are held as an edit control holds its limit:
// a typed character that does not fit is refused, a paste is cut to what fits, the caret stays in place.
TEST_F(SmsDialogs, TheTextLimitRefusesWhatDoesNotFitAndKeepsTheCaret) {
    CSendSmsDlg sms;
    CGroupMessageDlg group;
    struct Box {
        const char* name;
        QPlainTextEdit* edit;
        int limit;
    } boxes[] = {{"sms", sms.Text(), CSendSmsDlg::kTextMax}, {"group", group.Edit(), 200}};
    struct Case {
        const char* name;
        int length;      // text before: that many 'a' ending in 'z', or limit + length when not above 0
        int caret;       // caret, or anchor..caret selected
        int anchor;
        bool paste;
        const char* input;
        const char* expectHead;  // expected text up to the caret's old place plus what went in
        int expectCaret;         // -1: the caret's old place
        int expectLength;        // 0: the limit
    };
    const Case cases[] = {
        {"typed into a full text: refused", 0, 0, 0, false, "X", "", -1, 0},
        {"typed in the middle of a full text", 0, 5, 5, false, "X", "aaaaa", -1, 0},
        {"typed with room for one", -1, 0, 0, false, "XY", "X", 1, 0},
        {"typed over a selection", 0, 4, 2, false, "X", "aaX", 3, -1},
        {"paste cut to what fits", -3, 2, 2, true, "ABCDE", "aaABC", 5, 0},
        {"paste into a full text: refused", 0, 7, 7, true, "ABCDE", "aaaaaaa", -1, 0},
        {"paste that fits", -10, 1, 1, true, "ABC", "aABC", 4, -7},
    };
    for (const Box& b : boxes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(b.name) + ": " + c.name);
            const int start = b.limit + c.length;
            b.edit->setPlainText(QString(start - 1, 'a') + "z");
            ASSERT_EQ(start, b.edit->toPlainText().size());
            QTextCursor cursor = b.edit->textCursor();
            cursor.setPosition(c.anchor);
            cursor.setPosition(c.caret, QTextCursor::KeepAnchor);
            b.edit->setTextCursor(cursor);
            if (c.paste) {
                QApplication::clipboard()->setText(c.input);
                b.edit->paste();
            } else {
                QTest::keyClicks(b.edit, c.input);
            }
            const QString text = b.edit->toPlainText();
            EXPECT_EQ(c.expectLength > 0 ? c.expectLength : b.limit + c.expectLength, text.size());
            EXPECT_TRUE(text.startsWith(c.expectHead)) << text.left(12).toStdString();
            EXPECT_TRUE(text.endsWith("z")) << "the user's last character is kept";
            EXPECT_EQ(c.expectCaret >= 0 ? c.expectCaret : c.caret, b.edit->textCursor().position());
        }
    }
}

// The frame's SMS window goes away on Escape as on Cancel and on closing: the next request opens a new one.
TEST_F(SmsDialogs, EscapeEndsTheFramesSmsWindow) {
    for (int how = 0; how < 2; ++how) {
        SCOPED_TRACE(how);
        QPointer<CSendSmsDlg> slot = new CSendSmsDlg(&slot);
        QPointer<CSendSmsDlg> watched = slot.data();
        slot->show();
        QTest::keyClicks(slot->Numbers(), "123");
        if (how == 0) QTest::keyClick(slot.data(), Qt::Key_Escape);
        else slot->close();
        EXPECT_TRUE(slot.isNull());
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(watched.isNull());
    }
}

// The number box takes digits and commas only; Enter moves on from either box, Ctrl+Enter sends, and
// Enter reaching the dialog sends only with Ctrl.
TEST_F(SmsDialogs, TheKeysOfTheSmsWindow) {
    CSendSmsDlg dlg;
    dlg.show();
    QTest::keyClicks(dlg.Numbers(), "12a,+3 4;5");
    EXPECT_EQ("12,345", dlg.Numbers()->text());
    dlg.Numbers()->setFocus();
    QTest::keyClick(dlg.Numbers(), Qt::Key_Return);
    EXPECT_TRUE(sent_.empty());
    EXPECT_TRUE(boxes_.isEmpty());
    dlg.Text()->setPlainText("hi");
    dlg.Text()->setFocus();
    QTest::keyClick(dlg.Text(), Qt::Key_Return);
    EXPECT_EQ("hi", dlg.Text()->toPlainText());  // no line end, no send
    EXPECT_TRUE(sent_.empty());
    QTest::keyClick(&dlg, Qt::Key_Return);
    EXPECT_TRUE(sent_.empty());
    QTest::keyClick(dlg.Text(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(1u, sent_.size());
    EXPECT_EQ((std::vector<std::string>{"12", "345"}), sent_[0].numbers);
    QTest::keyClick(&dlg, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(2u, sent_.size());
}

// Ctrl+Enter sends from whichever control holds the focus, the buttons included; the frame's window stays
// open with what was typed.
TEST_F(SmsDialogs, CtrlEnterSendsFromEveryControl) {
    struct Case {
        const char* name;
        std::function<QWidget*(CSendSmsDlg&)> control;
    };
    auto button = [](const char* section, const char* key, const char* english) {
        return [=](CSendSmsDlg& d) -> QWidget* {
            for (QPushButton* b : d.findChildren<QPushButton*>())
                if (b->text() == shell::LangText(section, key, english)) return b;
            return nullptr;
        };
    };
    const std::vector<Case> cases = {{"numbers", [](CSendSmsDlg& d) -> QWidget* { return d.Numbers(); }},
                                     {"text", [](CSendSmsDlg& d) -> QWidget* { return d.Text(); }},
                                     {"recipients", [](CSendSmsDlg& d) -> QWidget* { return d.RecipientsButton(); }},
                                     {"send", button("smssend_dlg", "sendsms", "&Send")},
                                     {"cancel", button("dlg_common", "IDCANCEL", "&Cancel")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sent_.clear();
        QPointer<CSendSmsDlg> slot = new CSendSmsDlg(&slot);
        QPointer<CSendSmsDlg> dlg = slot.data();
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.data()));
        dlg->Numbers()->setText("123");
        dlg->Text()->setPlainText("See you at 3");
        QWidget* target = c.control(*dlg);
        ASSERT_NE(nullptr, target);
        target->setFocus();
        // A dialog the key opens instead of sending is ended and noted.
        QString opened;
        QTimer::singleShot(0, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                opened = modal->metaObject()->className();
                modal->close();
            }
        });
        QTest::keyClick(target, Qt::Key_Return, Qt::ControlModifier);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(opened.isEmpty()) << opened.toStdString();
        ASSERT_FALSE(dlg.isNull());
        EXPECT_TRUE(dlg->isVisible());
        ASSERT_EQ(1u, sent_.size());
        EXPECT_EQ((std::vector<std::string>{"123"}), sent_[0].numbers);
        EXPECT_EQ("See you at 3", dlg->Text()->toPlainText());
        delete dlg.data();
    }
}

// The recipients button is bitmap 205, at its own size where the caption fits it and stretched where it
// does not, with the caption on it.
TEST_F(SmsDialogs, TheRecipientsButtonIsDrawnFromItsBitmap) {
    ctl::SetResourceFolder(TESSALY_BINARY_DIR "/res");
    const QImage bitmap = ctl::LoadBitmapFile(ctl::ResourcePath(205)).convertToFormat(QImage::Format_RGB32);
    CSendSmsDlg dlg;
    ctl::SetResourceFolder("res");
    ASSERT_FALSE(bitmap.isNull());
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QAbstractButton* recipients = dlg.RecipientsButton();
    EXPECT_EQ(shell::LangText("smssend_dlg", "selerecip", "&Recip"), recipients->text());
    EXPECT_GE(recipients->width(), bitmap.width());
    EXPECT_EQ(bitmap.height(), recipients->height());
    const QImage drawn = recipients->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(recipients->size(), drawn.size());
    // Left of the caption the button is the picture, stretched to the button.
    const QImage stretched = bitmap.scaled(drawn.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    int off = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < 28; ++x) {
            const QColor a = drawn.pixelColor(x, y), b = stretched.pixelColor(x, y);
            if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 24) ++off;
        }
    EXPECT_LE(off, drawn.height()) << "pixels unlike the picture";
    // Enter on it opens the chooser, as on a push button.
    QString opened;
    QTimer::singleShot(0, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            opened = modal->objectName();
            modal->close();
        }
    });
    recipients->setFocus();
    QTest::keyClick(recipients, Qt::Key_Return);
    EXPECT_EQ("selectRecipientsDlg", opened);
}

namespace {
double Luminance(const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
}  // namespace

// The recipients caption is whole and readable on its picture in both languages, at the program's own
// font and at the common desktop fonts: it fits between the picture's sign and its end, and its colour
// stands out from the picture under it.
TEST_F(SmsDialogs, TheRecipientsCaptionFitsAndReadsOnItsPicture) {
    QFont small("DejaVu Sans"), large("DejaVu Sans"), cjk("WenQuanYi Micro Hei");
    small.setPointSize(9);
    large.setPointSize(11);
    cjk.setPixelSize(12);
    // With the picture, and with none (the face colour).
    for (const char* folder : {TESSALY_BINARY_DIR "/res", "/nonexistent"})
    for (const char* code : {"eng", "chs"}) {
        ctl::SetResourceFolder(folder);
        shell::ApplyLanguageCode(code);
        for (const QFont& font : {QApplication::font(), small, large, cjk}) {
            SCOPED_TRACE(std::string(folder) + " " + code + " " + font.toString().toStdString());
            CSendSmsDlg dlg;
            dlg.setFont(font);
            auto* recipients = dynamic_cast<CShapedButton*>(dlg.RecipientsButton());
            ASSERT_NE(nullptr, recipients);
            const QSize caption = recipients->fontMetrics().size(Qt::TextShowMnemonic | Qt::TextSingleLine, recipients->text());
            EXPECT_LE(30 + caption.width() + 2, recipients->width());
            EXPECT_LE(caption.height(), recipients->height());
            // The picture's colour under the caption, drawn without it, against the caption's colour.
            const QString text = recipients->text();
            recipients->setText(QString());
            const QImage under = recipients->grab().toImage().convertToFormat(QImage::Format_RGB32);
            recipients->setText(text);
            double sum = 0;
            int n = 0;
            const int top = (recipients->height() - caption.height()) / 2;
            for (int y = top; y < top + caption.height(); ++y)
                for (int x = 30; x < 30 + caption.width() && x < under.width(); ++x, ++n) sum += Luminance(under.pixelColor(x, y));
            ASSERT_GT(n, 0);
            const double background = sum / n;
            const QColor ink = recipients->SetCaptionColor(Qt::black);
            recipients->SetCaptionColor(ink);
            const double l = Luminance(ink);
            const double contrast = (std::max(l, background) + 0.05) / (std::min(l, background) + 0.05);
            EXPECT_GE(contrast, 4.5) << ink.name().toStdString();
        }
    }
    ctl::SetResourceFolder("res");
    shell::ApplyLanguageCode("eng");
}

// Add takes the find box's text as a number only when it is one as typed: blanks around it make it a
// name, and the selected rows go in.
TEST_F(SmsDialogs, AddTakesATypedNumberOnlyAsTyped) {
    struct Case {
        const char* typed;
        std::vector<QString> chosen;
    };
    const std::vector<Case> cases = {{"555", {"555"}}, {" 555", {"456"}}, {"555 ", {"456"}}, {"0555", {"456"}},
                                     {"1234567890123456789", {"456"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        CSelectRecipientsDlg dlg({Record("Ann", "123"), Record("Bob", "456")}, "", nullptr);
        dlg.FindEdit()->setText(c.typed);
        dlg.Book()->clearSelection();
        dlg.Book()->topLevelItem(1)->setSelected(true);
        dlg.Add();
        std::vector<QString> chosen;
        for (int i = 0; i < dlg.Chosen()->topLevelItemCount(); ++i) chosen.push_back(dlg.Chosen()->topLevelItem(i)->text(1));
        EXPECT_EQ(c.chosen, chosen);
    }
}

// Enter in the find box finds (and ends nothing); Enter elsewhere does nothing.
TEST_F(SmsDialogs, EnterInTheChoosersFindBoxFinds) {
    CSelectRecipientsDlg dlg({Record("Ann", "123"), Record("Bob", "456")}, "", nullptr);
    dlg.show();
    dlg.FindEdit()->setText("45");
    dlg.FindEdit()->setFocus();
    QTest::keyClick(dlg.FindEdit(), Qt::Key_Return);
    EXPECT_TRUE(dlg.isVisible());
    ASSERT_EQ(1, dlg.Book()->topLevelItemCount());
    EXPECT_EQ("Bob", dlg.Book()->topLevelItem(0)->text(0));
    dlg.Book()->setFocus();
    QTest::keyClick(dlg.Book(), Qt::Key_Return);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(QDialog::Rejected, dlg.result());
    // Nor does Enter click a button that has the focus: Find, Recip, Delete, Ok and Cancel alike.
    dlg.Book()->topLevelItem(0)->setSelected(true);
    const QList<QPushButton*> buttons = dlg.findChildren<QPushButton*>();
    ASSERT_EQ(5, buttons.size());
    for (QPushButton* button : buttons) {
        SCOPED_TRACE(button->text().toStdString());
        button->setEnabled(true);
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Return);
        QTest::keyClick(button, Qt::Key_Enter);
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(1, dlg.Book()->topLevelItemCount());
        EXPECT_EQ(0, dlg.Chosen()->topLevelItemCount());
    }
    EXPECT_EQ(QDialog::Rejected, dlg.result());
    EXPECT_TRUE(dlg.m_strResult.isEmpty());
}

// The SMS, group-message and room-list windows take a language change while open.
TEST_F(SmsDialogs, OpenWindowsFollowALanguageChange) {
    CSendSmsDlg sms;
    CGroupMessageDlg group;
    CChatRoomDlg::SetListRequest([] {});
    CChatRoomDlg* rooms = new CChatRoomDlg(nullptr);
    struct Window {
        QWidget* w;
        std::function<void()> reload;
    };
    const std::vector<Window> windows = {{&sms, [&] { sms.OnLanguageChanged(); }},
                                         {&group, [&] { group.OnLanguageChanged(); }},
                                         {rooms, [&] { rooms->OnLanguageChanged(); }}};
    std::vector<QStringList> english;
    auto texts = [](QWidget* w) {
        QStringList out{w->windowTitle()};
        for (auto* b : w->findChildren<QAbstractButton*>()) out << b->text();
        return out;
    };
    for (const auto& window : windows) english.push_back(texts(window.w));
    shell::ApplyLanguageCode("chs");
    for (size_t i = 0; i < windows.size(); ++i) {
        windows[i].reload();
        const QStringList chinese = texts(windows[i].w);
        EXPECT_NE(english[i][0], chinese[0]) << i;
        EXPECT_NE(english[i], chinese) << i;
    }
    shell::ApplyLanguageCode("eng");
    for (size_t i = 0; i < windows.size(); ++i) {
        windows[i].reload();
        EXPECT_EQ(english[i], texts(windows[i].w)) << i;
    }
    delete rooms;
    CChatRoomDlg::SetListRequest(nullptr);
}

// A mnemonic marks a letter and is never shown as "&": in both languages, a label carrying one hands
// it to the field it names. The query dialog's dates read as the browser writes them in both as well.
TEST_F(SmsDialogs, MnemonicsAndDatesReadRightInBothLanguages) {
    for (const char* code : {"eng", "chs"}) {
        shell::ApplyLanguageCode(code);
        CSelectRecipientsDlg chooser({Record("Ann", "13800138000")}, "", nullptr);
        CSendSmsDlg sms;
        CChatQueryDlg query({{5, "Ann"}});
        for (QDialog* dlg : std::initializer_list<QDialog*>{&chooser, &sms, &query}) {
            EXPECT_FALSE(dlg->windowTitle().contains('&')) << code << " " << dlg->objectName().toStdString();
            for (QLabel* label : dlg->findChildren<QLabel*>()) {
                if (!label->text().remove("&&").contains('&')) continue;
                EXPECT_NE(nullptr, label->buddy()) << code << " " << label->text().toStdString();
            }
        }
        const QString today = QDate::currentDate().toString("yyyy-MM-dd");
        for (QDateEdit* date : query.findChildren<QDateEdit*>()) EXPECT_EQ(today, date->text()) << code;
    }
    shell::ApplyLanguageCode("eng");
}

}  // namespace
