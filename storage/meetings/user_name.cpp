// The user's first name as the store keeps it: the setting "user_name",
// else the account's first name.
#include "core/log.h"
#include "core/notch.h"
#include "storage/meetings/meetings.h"
#include "storage/storage.h"

namespace notch {

std::string user_first_name(const storage::Storage& store) {
  return user_first_name(store.get_string_setting("user_name"));
}

std::string set_user_name(const storage::Storage& store, std::string_view name) {
  try {
    store.set_string_setting("user_name", clean_user_name(name));
  } catch (const storage::StorageError& e) {
    vlog::info("notch", "could not save the user's name: {}", e.what());
  }
  return user_first_name(store);
}

}  // namespace notch
