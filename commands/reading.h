#pragma once
// The reading choice commands: what Nimbo may read (all apps or chosen
// ones, which websites, whether new websites are read), and reading the app
// in front once or always.
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace storage {
class Storage;
}

namespace commands {

class Registry;

// One app or site of the reading choice lists.
struct ReadingItem {
  std::string id;
  std::string label;
  bool on = false;
  bool used = false;
  bool scanned = false;
  // What the user should know of how the app is read, if anything.
  std::optional<std::string> note;
};

struct ReadingChoice {
  bool chosen = false;
  bool read_new_sites = true;
  bool read_all_apps = false;
  std::vector<ReadingItem> apps;
  std::vector<ReadingItem> sites;
};

ReadingChoice reading_choice_body(const storage::Storage& db);
jsonx::ordered_json reading_choice_json(const ReadingChoice& c);
void set_reading_choice_body(const storage::Storage& db, const std::vector<std::string>& apps,
                             const std::vector<std::string>& sites);
// The ReadingNow record of the app in front, or null.
jsonx::ordered_json reading_now_body();
Result<void> read_this_now_body();
Result<void> read_this_always_body(const storage::Storage& db);

// reading_choice, set_reading_choice, set_read_all_apps, set_read_new_sites,
// reading_now, read_this_now and read_this_always.
void register_reading(Registry& r);

}  // namespace commands
