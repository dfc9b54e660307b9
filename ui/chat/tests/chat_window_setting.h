// The setting chat window tests start from: a fresh profile folder with English texts, the chat records in
// it, a service account, and windows made by the registry.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/account.h"
#include "ui/chat/chat_session_registry.h"
#include "ui/chat/chat_window.h"
#include "ui/shell/shell_config.h"
#include "tools/testsupport/install_copy.h"

namespace chattest {

struct ChatWindowSetting {
    std::string root;
    testsupport::InstallCopy install;  // the windows write beside the skin
    ChatRecordFile records;
    Account* account = nullptr;
    CChatSessionRegistry registry;

    // made: called for each new window before the registry takes it.
    void Start(const std::function<void(CIMDlg*)>& made = nullptr) {
        char tmpl[] = "/tmp/chatwinXXXXXX";
        if (!mkdtemp(tmpl)) return;
        root = tmpl;
        shell::LoadConfigPaths(install.Path(), root, false);
        shell::ApplyLanguageCode("eng");
        records.SetRoot(root + "/records");
        account = Account_New("10001", ACCOUNT_TYPE_SERVICE);
        Account_Add(account);
        registry.SetFactory([this, made] {
            auto* w = new CIMDlg;
            w->SetRecords(&records);
            if (made) made(w);
            return static_cast<ChatWindowBase*>(w);
        });
    }
    void Stop() {
        Account_Remove(account);
        Account_Free(account);
        account = nullptr;
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

}  // namespace chattest
