#pragma once
// The simple boolean setting commands: a getter that replies true only for
// the stored text "true" (the pair's default while no row exists), and a
// setter that stores `on` as "true"/"false" and replies null.
#include <functional>
#include <string>

#include "commands/registry.h"

namespace storage {
class Storage;
}

namespace commands {

// Runs after the setter has written its row (a log line, telling a running
// service); may be empty.
using AfterSet = std::function<void(shell::App& app, storage::Storage& storage, bool on)>;

void add_bool_setting_pair(Registry& r, std::string getter, std::string setter, std::string key, bool fallback,
                           AfterSet after = {});

// The two halves on their own, for a setting that has only one of them as a
// command (or whose other half does more than write the row).
void add_bool_setting_getter(Registry& r, std::string getter, std::string key, bool fallback);
void add_bool_setting_setter(Registry& r, std::string setter, std::string key, AfterSet after = {});

}  // namespace commands
