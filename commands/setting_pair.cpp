#include "commands/setting_pair.h"

#include "storage/storage.h"

namespace commands {

void add_bool_setting_getter(Registry& r, std::string getter, std::string key, bool fallback) {
  r.add(
      std::move(getter), Exec::pool,
      [key, fallback](std::shared_ptr<storage::Storage> s) { return s->get_bool_setting(key, fallback); },
      state_param<storage::Storage>("storage"));
}

void add_bool_setting_setter(Registry& r, std::string setter, std::string key, AfterSet after) {
  r.add(
      std::move(setter), Exec::pool,
      [key, after = std::move(after)](shell::App* app, std::shared_ptr<storage::Storage> s, bool on) {
        s->set_bool_setting(key, on);
        if (after) after(*app, *s, on);
      },
      app_param(), state_param<storage::Storage>("storage"), arg<bool>("on"));
}

void add_bool_setting_pair(Registry& r, std::string getter, std::string setter, std::string key, bool fallback,
                           AfterSet after) {
  add_bool_setting_getter(r, std::move(getter), key, fallback);
  add_bool_setting_setter(r, std::move(setter), std::move(key), std::move(after));
}

}  // namespace commands
