// The people view's commands and the forget dialog's: reviewing the people
// the memory knows, the user's corrections (merge, split an alias off,
// confirm or reject a fact, confirm a relation) and forgetting a thing after
// seeing what goes. Each correction leaves one "[people]" or "[forget]" line.
#include "commands/people.h"

#include <memory>
#include <optional>
#include <string>

#include "commands/forget.h"
#include "commands/registry.h"
#include "core/app.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "storage/forget/forget.h"
#include "storage/people/people.h"
#include "storage/storage.h"
#include "storage/usage/usage.h"

namespace commands {

namespace {

using StoragePtr = std::shared_ptr<storage::Storage>;
using ojson = nlohmann::ordered_json;

}  // namespace

void register_people(Registry& r) {
  r.add(
      "forget_preview", Exec::pool,
      [](StoragePtr db, std::string kind, std::string id) -> Result<ojson> {
        auto manifest = TRY(storage::forget(*db, kind, id, false, own_names(*db), vclock::get().now_ms()));
        return storage::forget_manifest_json(manifest);
      },
      state_param<storage::Storage>("storage"), arg<std::string>("kind"), arg<std::string>("id"));
  r.add(
      "forget_apply", Exec::pool,
      [](shell::App* app, StoragePtr db, std::string kind, std::string id) -> Result<ojson> {
        auto manifest = TRY(forget_item(*app, *db, kind, id));
        return storage::forget_manifest_json(manifest);
      },
      app_param(), state_param<storage::Storage>("storage"), arg<std::string>("kind"), arg<std::string>("id"));
  r.add(
      "forget_person", Exec::pool,
      [](shell::App* app, StoragePtr db, std::string person_id) {
        vlog::info("people", "forgotten: {} (user correction)", person_id);
        if (auto done = forget_item(*app, *db, "person", person_id); !done)
          vlog::info("forget", "person {}: {}", person_id, done.error());
      },
      app_param(), state_param<storage::Storage>("storage"), arg<std::string>("personId"));
  r.add(
      "split_person_alias", Exec::pool,
      [](StoragePtr db, std::string person_id, std::string app_name, std::string raw_name) {
        auto made = storage::split_person_alias(*db, person_id, app_name, raw_name);
        vlog::info("people", "split {}/{} off {}: {}", app_name, vlog::content(raw_name), person_id,
                   made ? *made : std::string("no-op, alias not found"));
        return made ? json(*made) : json(nullptr);
      },
      state_param<storage::Storage>("storage"), arg<std::string>("personId"), arg<std::string>("appName"),
      arg<std::string>("rawName"));
  r.add(
      "merge_people", Exec::pool,
      [](StoragePtr db, std::string keep_id, std::string absorb_id) {
        const bool merged = storage::merge_people(*db, keep_id, absorb_id);
        if (merged) storage::mark_usage(*db, "people_merged");
        vlog::info("people", "merge {} into {}: {}", absorb_id, keep_id, merged ? "done" : "no-op");
        return merged;
      },
      state_param<storage::Storage>("storage"), arg<std::string>("keepId"), arg<std::string>("absorbId"));
  r.add(
      "reject_person_fact", Exec::pool,
      [](StoragePtr db, std::string person_id, std::string fact_type, std::string value) {
        vlog::info("people", "fact rejected for {}: {}={}", person_id, fact_type, vlog::content(text::quoted(value)));
        storage::reject_person_fact(*db, person_id, fact_type, value);
      },
      state_param<storage::Storage>("storage"), arg<std::string>("personId"), arg<std::string>("factType"),
      arg<std::string>("value"));
  r.add(
      "confirm_person_fact", Exec::pool,
      [](StoragePtr db, std::string person_id, std::string fact_type, std::string value) {
        vlog::info("people", "fact confirmed for {}: {}={}", person_id, fact_type, vlog::content(text::quoted(value)));
        storage::set_person_fact_user_confirmed(*db, person_id, fact_type, value);
      },
      state_param<storage::Storage>("storage"), arg<std::string>("personId"), arg<std::string>("factType"),
      arg<std::string>("value"));
  r.add(
      "confirm_person_relation", Exec::pool,
      [](StoragePtr db, std::string person_id, std::string relation) {
        vlog::info("people", "relation confirmed for {}: {}", person_id, vlog::content(relation));
        storage::set_person_fact_user_confirmed(*db, person_id, "relation", relation);
      },
      state_param<storage::Storage>("storage"), arg<std::string>("personId"), arg<std::string>("relation"));
  r.add(
      "get_people_for_review", Exec::pool,
      [](StoragePtr db) {
        ojson out = ojson::array();
        for (const auto& p : storage::list_people_you_know(*db)) out.push_back(storage::person_summary_json(p));
        return out;
      },
      state_param<storage::Storage>("storage"));
}

}  // namespace commands
