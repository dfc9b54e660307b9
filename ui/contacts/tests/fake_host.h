// A host that records what the address-book windows ask of the frame, for the widget tests.
#pragma once

#include <QDialog>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

#include "common/addrbook.h"
#include "ui/contacts/addrbook_host.h"

namespace booktest {

// Implements BookHost for widget tests by recording requests instead of acting on them. Calls,
// chats, SMS and broadcasts become text lines in log; SendCommand and PostRequest append to
// commands and requests; boxes, URLs and questions go into their own vectors. Public fields set
// what the host reports back, such as status, dialEnabled, busyCall and callPageNumber. exec,
// answers and groupTextResult script the replies to dialogs, questions and group texts. When
// sendThrough or postThrough is set, each recorded command or request is forwarded and that result
// is returned; otherwise the result is 1.
class FakeHost : public contacts::BookHost {
public:
    struct Command {
        int command;
        std::string s1, s2, s3, s4;
        int i1, i2;
    };
    struct Request {
        int command;
        void* data;
        uint32_t kind;
    };
    int status = 0;
    bool dialEnabled = true;
    bool busyCall = false;
    bool talkingCall = true;  // with busyCall: the call is talking, not still calling out
    // ShowCallPage succeeds only for exactly this number.
    std::string callPageNumber;
    // One formatted line per event: CallContact with the contact bob, type 3 and number 138 gives
    // "call bob 3 138", and a null contact or id prints "-".
    std::vector<std::string> log;
    std::vector<Command> commands;
    std::vector<Request> requests;
    std::vector<std::pair<QString, QString>> boxes;
    std::vector<int> boxIcons;
    std::vector<QString> urls;
    std::vector<QString> questions;
    std::vector<bool> answers;  // Ask's answers in turn; Yes once they run out
    int dialButtons = -1;       // last SetDialButtons: dial + 2 * hangup
    // Runs a modal dialog: the test fills it and answers.
    std::function<int(QDialog*)> exec = [](QDialog*) { return int(QDialog::Rejected); };
    // Where SendCommand and PostRequest go besides the record (the real client in end-to-end tests).
    std::function<int(const Command&)> sendThrough;
    std::function<int(const Request&)> postThrough;

    int PresenceStatus() const override { return status; }
    bool DialEnabled() const override { return dialEnabled; }
    bool BusyCallPage() const override { return busyCall; }
    // AnyCallPage mirrors BusyCallPage, so both follow busyCall.
    bool AnyCallPage() const override { return busyCall; }
    // A talking call is reported only while busyCall is set, so talkingCall alone has no effect.
    bool TalkingCallPage() const override { return busyCall && talkingCall; }
    // Only the number alice counts as calling oneself.
    bool IsCallingSelf(const QString& number) override { return number == "alice"; }
    bool ShowCallPage(const QString& number) override {
        if (number.toStdString() != callPageNumber) return false;
        log.push_back("show call page " + callPageNumber);
        return true;
    }
    void CallContact(AddrNode* contact, uint32_t type, const QString& number) override {
        log.push_back("call " + std::string(contact && contact->id ? contact->id : "-") + " " + std::to_string(type) + " " +
                      number.toStdString());
    }
    void OpenChat(int type, const std::vector<AddrNode*>& identities) override {
        std::string s = "chat " + std::to_string(type);
        // Each identity's id is read without a check, so every pointer passed must be non-null and
        // carry an id.
        for (AddrNode* i : identities) s += " " + std::string(i->id);
        log.push_back(s);
    }
    int SendGroupText(const QString& text, const std::vector<AddrNode*>& identities) override {
        std::string s = "group text " + text.toStdString() + " to";
        for (AddrNode* i : identities) s += " " + std::string(i->id);
        log.push_back(s);
        return groupTextResult;
    }
    int groupTextResult = 0;
    void OpenSms(int op, const std::string& id) override { log.push_back("sms " + std::to_string(op) + " " + id); }
    void FrameCommand(int command, AddrNode* node) override {
        log.push_back("frame " + std::to_string(command) + " " + std::string(node && node->id ? node->id : "-"));
    }
    int SendCommand(int command, const char* s1, const char* s2, int i1, const char* s3, const char* s4, int i2) override {
        // Null strings are stored as the text (null), so tests can tell them apart from empty
        // strings.
        auto t = [](const char* s) { return std::string(s ? s : "(null)"); };
        commands.push_back({command, t(s1), t(s2), t(s3), t(s4), i1, i2});
        // The forwarder gets the copy that was just recorded.
        return sendThrough ? sendThrough(commands.back()) : 1;
    }
    int PostRequest(int command, void* data, uint32_t kind) override {
        requests.push_back({command, data, kind});
        return postThrough ? postThrough(requests.back()) : 1;
    }
    void OpenUrl(const QString& url) override { urls.push_back(url); }
    // Each box adds one entry to boxes and one to boxIcons, so the two vectors stay index-aligned;
    // AppBox records its box with the default warning icon.
    void Box(const QString& text, const QString& title, int icon = BOX_WARNING) override {
        boxes.push_back({text, title});
        boxIcons.push_back(icon);
    }
    void AppBox(const QString& text, const QString& title) override { Box(text, title); }
    bool Ask(const QString& text, const QString&) override {
        questions.push_back(text);
        // Answers are taken from the front, so the first Ask gets answers[0]; once the list is
        // empty every further question is answered yes.
        if (answers.empty()) return true;
        const bool a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    // Dial off with hangup on gives 2; both on gives 3.
    void SetDialButtons(bool dial, bool hangup) override { dialButtons = (dial ? 1 : 0) + (hangup ? 2 : 0); }
    // Defers to exec, whose default rejects every dialog without showing it.
    int Exec(QDialog* dialog) override { return exec(dialog); }
    void BroadcastToChats(unsigned message, uintptr_t wParam, const std::string& id) override {
        log.push_back("broadcast " + std::to_string(message) + " " + std::to_string(wParam) + " " + id);
    }
    bool AskGroupMessage(QString* text) override {
        *text = "hello all";
        return true;
    }
    void PressDialButton() override { log.push_back("dial button"); }
};

}  // namespace booktest
