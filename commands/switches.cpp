// The resolution switch commands: the setting first, then the in-memory
// flag, then the log line.
#include "commands/switches.h"

#include <atomic>

#include "relay/conversations.h"
#include "core/log.h"
#include "storage/storage.h"

namespace commands {

namespace {

using StoragePtr = std::shared_ptr<storage::Storage>;

void add_switch(Registry& r, const char* setter, const char* getter, const char* key, std::atomic<bool>* flag,
                const char* what) {
  r.add(
      setter, Exec::pool,
      [key, flag, what](StoragePtr s, bool enabled) {
        s->set_string_setting(key, enabled ? "on" : "off");
        flag->store(enabled);
        vlog::info("resolution", "{} {}", what, enabled ? "enabled" : "disabled");
        return enabled;
      },
      state_param<storage::Storage>("storage"), arg<bool>("enabled"));
  r.add(
      getter, Exec::pool, [key](StoragePtr s) { return s->get_string_setting(key).value_or("on") == "on"; },
      state_param<storage::Storage>("storage"));
}

}  // namespace

void register_resolution_switches(Registry& r) {
  add_switch(r, "set_people_context_enabled", "get_people_context_enabled", "persona_context",
             &conversations::persona_context, "persona context");
  add_switch(r, "set_cross_app_resolution_enabled", "get_cross_app_resolution_enabled", "cross_app_resolution",
             &conversations::cross_app_resolution, "cross-app resolution");
}

}  // namespace commands
