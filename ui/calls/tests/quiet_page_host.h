// A call page host that does nothing: a test overrides what it watches.
#pragma once

#include <string>

#include "ui/calls/call_page_model.h"

namespace callstest {

struct QuietPageHost : calls::CallPageHost {
    void PlaySound(const std::string&, bool) override {}
    void StopSound() override {}
    int SendEvent(int, int, int, int) override { return 0; }
    bool IsConfCall(int) override { return true; }
    void CallLogChanged() override {}
    void MissedCall() override {}
    void ActivatePageOfType(int) override {}
    void PageEnded(calls::CallPageModel*) override {}
    void StopTrayAnimation() override {}
    void ShowBox(const std::string&) override {}
    void Changed(calls::CallPageModel*) override {}
    std::string DisplayNameOf(const std::string& n) override { return n; }
    std::string OwnNumber() override { return "me@x"; }
    std::string SkinPath(const std::string& f) override { return "/skin/" + f; }
};

}  // namespace callstest
