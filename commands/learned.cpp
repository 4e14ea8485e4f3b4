// The portrait, trait and playbook commands: reading what was learned, the
// user's confirmations, rejections and own procedures, and fresh passes.
#include "commands/learned.h"

#include "core/app.h"
#include "memory/portrait/portrait.h"
#include "memory/procedural/procedural.h"
#include "storage/storage.h"

namespace commands {

namespace {

using jsonx::or_null;
using jsonx::ordered_json;

// How many evidence lines the page shows under a procedure.
constexpr int64_t kExamplesShown = 8;

// The user changed what the profile text rests on: rebuild it next time.
void profile_is_stale(const storage::Storage& store) { store.set_string_setting("profile_generated_at", "0"); }

// A store call that changed `rows` rows: none means the id is unknown.
Result<void> changed(const storage::Storage& store, int64_t rows) {
  if (rows == 0) return fail("Nimbo does not have that one.");
  profile_is_stale(store);
  return {};
}

Result<void> then_stale(const storage::Storage& store, Result<void> done) {
  if (done) profile_is_stale(store);
  return done;
}

}  // namespace

ordered_json trait_json(const storage::TraitRow& t) {
  ordered_json j;
  j["id"] = t.id;
  j["kind"] = t.kind;
  j["statement"] = t.statement;
  j["detail"] = t.detail;
  j["strength"] = t.strength;
  j["confidence"] = t.confidence;
  j["status"] = t.status;
  j["person_id"] = or_null(t.person_id);
  j["evidence"] = t.evidence;
  j["times_seen"] = t.times_seen;
  j["first_seen_at"] = t.first_seen_at;
  j["last_seen_at"] = t.last_seen_at;
  return j;
}

ordered_json evidence_json(const procedural::Evidence& e) {
  ordered_json j;
  j["stance"] = e.stance;
  j["source_kind"] = e.source_kind;
  j["source_id"] = e.source_id;
  j["person_id"] = or_null(e.person_id);
  j["excerpt"] = e.excerpt;
  j["seen_at"] = e.seen_at;
  return j;
}

ordered_json procedure_json(const procedural::Procedure& p, const std::vector<procedural::Evidence>& examples) {
  ordered_json j;
  j["id"] = p.id;
  j["kind"] = p.kind;
  j["scope"] = p.scope;
  j["person_id"] = or_null(p.person_id);
  j["person"] = or_null(p.person);
  j["title"] = p.title;
  j["body"] = p.body;
  j["steps"] = p.steps;
  j["trigger"] = p.trigger;
  j["confidence"] = p.confidence;
  j["status"] = p.status;
  j["origin"] = p.origin;
  j["support"] = p.support;
  j["against"] = p.against;
  j["days_seen"] = p.days_seen;
  j["uses"] = p.uses;
  j["last_used_at"] = or_null(p.last_used_at);
  j["first_seen_at"] = p.first_seen_at;
  j["last_seen_at"] = p.last_seen_at;
  j["updated_at"] = p.updated_at;
  j["retired_reason"] = or_null(p.retired_reason);
  ordered_json ex = ordered_json::array();
  for (const auto& e : examples) ex.push_back(evidence_json(e));
  j["examples"] = std::move(ex);
  return j;
}

ordered_json get_portrait_body(const storage::Storage& store) {
  ordered_json j;
  auto snap = portrait::snapshot(store);
  j["snapshot"] = snap ? portrait::snapshot_json(*snap) : ordered_json(nullptr);
  ordered_json traits = ordered_json::array();
  for (const auto& t : storage::list_traits(store)) traits.push_back(trait_json(t));
  j["traits"] = std::move(traits);
  return j;
}

ordered_json list_procedures_body(const storage::Storage& store) {
  ordered_json out = ordered_json::array();
  for (const auto& p : storage::all_procedures(store))
    out.push_back(procedure_json(p, storage::procedure_evidence(store, p.id, kExamplesShown)));
  return out;
}

Result<void> confirm_trait_body(const storage::Storage& store, std::string_view id) {
  return changed(store, storage::confirm_trait(store, id));
}

Result<void> reject_trait_body(const storage::Storage& store, std::string_view id) {
  return changed(store, storage::reject_trait(store, id));
}

Result<std::string> teach_procedure_body(shell::App& app, const storage::Storage& store, std::string_view kind,
                                         std::string_view scope, std::string_view title, std::string_view body,
                                         const std::vector<std::string>& steps) {
  auto id = TRY(procedural::teach(store, kind, scope, title, body, steps));
  procedural::embed_soon(app);
  profile_is_stale(store);
  return id;
}

Result<void> edit_procedure_body(shell::App& app, const storage::Storage& store, std::string_view id,
                                 std::string_view title, std::string_view body, const std::vector<std::string>& steps) {
  TRY(procedural::edit(store, id, title, body, steps));
  procedural::embed_soon(app);
  profile_is_stale(store);
  return {};
}

Result<void> confirm_procedure_body(const storage::Storage& store, std::string_view id) {
  return then_stale(store, procedural::confirm(store, id));
}

Result<void> reject_procedure_body(const storage::Storage& store, std::string_view id) {
  return then_stale(store, procedural::reject(store, id));
}

void register_learned(Registry& r) {
  using storage::Storage;
  using Store = std::shared_ptr<Storage>;
  using Steps = std::vector<std::string>;
  const auto storage = state_param<Storage>("storage");
  r.add("get_portrait", Exec::pool, [](Store s) { return get_portrait_body(*s); }, storage);
  r.add("refresh_portrait_now", Exec::pool, [](Store s) { portrait::queue_refresh(*s); }, storage);
  r.add(
      "confirm_trait", Exec::pool, [](Store s, std::string id) { return confirm_trait_body(*s, id); }, storage,
      arg<std::string>("id"));
  r.add(
      "reject_trait", Exec::pool, [](Store s, std::string id) { return reject_trait_body(*s, id); }, storage,
      arg<std::string>("id"));
  r.add("learn_procedures_now", Exec::pool, [](Store s) { procedural::queue_learning(*s); }, storage);
  r.add(
      "teach_procedure", Exec::pool,
      [](shell::App* app, Store s, std::string kind, std::string scope, std::string title, std::string body,
         Steps steps) { return teach_procedure_body(*app, *s, kind, scope, title, body, steps); },
      app_param(), storage, arg<std::string>("kind"), arg<std::string>("scope"), arg<std::string>("title"),
      arg<std::string>("body"), arg<Steps>("steps"));
  r.add(
      "edit_procedure", Exec::pool,
      [](shell::App* app, Store s, std::string id, std::string title, std::string body, Steps steps) {
        return edit_procedure_body(*app, *s, id, title, body, steps);
      },
      app_param(), storage, arg<std::string>("id"), arg<std::string>("title"), arg<std::string>("body"),
      arg<Steps>("steps"));
  r.add(
      "confirm_procedure", Exec::pool, [](Store s, std::string id) { return confirm_procedure_body(*s, id); },
      storage, arg<std::string>("id"));
  r.add(
      "reject_procedure", Exec::pool, [](Store s, std::string id) { return reject_procedure_body(*s, id); },
      storage, arg<std::string>("id"));
  r.add("list_procedures", Exec::pool, [](Store s) { return list_procedures_body(*s); }, storage);
}

}  // namespace commands
