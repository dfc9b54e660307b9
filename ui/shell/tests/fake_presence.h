// A messaging plug-in for frame tests: records the buddies it is asked to add and remove, so that a
// service account can log in and its buddy states reach the frame on a live connection.
#pragma once

#include <string>
#include <vector>

#include "service/presence_core.h"

namespace fakepresence {

inline std::vector<std::string> added;
inline std::vector<int> removed;

inline int RecordAdd(PresenceConnectionRec*, const char* name) {
    added.emplace_back(name);
    return 0;
}
inline void RecordRemove(PresenceConnectionRec*, int uid) { removed.push_back(uid); }
inline PresenceProtocolOps ops = {6, 4, nullptr, {"png", 0, 0, 96, 96, 2}, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, RecordAdd, RecordRemove, nullptr, nullptr};
inline PresencePluginInfo info = {4, 2, ACCOUNT_TYPE_SERVICE, "KX", "1", "", "", "", "", nullptr, nullptr, &ops};
inline PresencePlugin plugin = {&info};
inline PresencePlugin* const registry[] = {&plugin, nullptr};

// Installs the plug-in for a test's life.
struct Installed {
    Installed() {
        presence_use_plugins(registry);
        presence_core_register(true);
        added.clear();
        removed.clear();
    }
    ~Installed() {
        presence_core_register(false);
        presence_use_plugins(nullptr);
    }
};

}  // namespace fakepresence
