// Forgetting a person: their identity, aliases, facts, links and what other
// stores keep about them go; their loops, messages, voice turns and
// commitment events stay without the link; messages, captures, summaries,
// rosters and mail that only name them stay.
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/text.h"
#include "storage/edges/edges.h"
#include "storage/forget/inner.h"
#include "storage/loops/loops.h"
#include "storage/meetings/meetings.h"
#include "storage/notes/notes.h"
#include "storage/procedures/procedures.h"
#include "storage/sessions/sessions.h"
#include "storage/traits/traits.h"
#include "storage/storage.h"

namespace storage::forget_detail {

namespace {

// A world entity that stands for the person, and its memory-node id.
struct Entity {
  std::string name, kind;
  std::string node;  // its memory-node id, "name|kind"
};

// Meetings whose roster has a line naming the person.
Result<std::vector<std::string>> meetings_with(sqlite3* conn, std::string_view display) {
  std::vector<std::string> out;
  for (const auto& row : TRY(held::meetings_with_participants(conn))) {
    auto first = row.find('\x1f');
    auto second = row.find('\x1f', first == std::string::npos ? first : first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    std::string title = row.substr(0, first);
    auto started = parse_setting_int(row.substr(first + 1, second - first - 1));
    if (!started) continue;
    bool named = false;
    for (auto line : held::lines_of(std::string_view(row).substr(second + 1))) {
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (text::ascii_iequal(text::trim(line), display)) named = true;
    }
    if (named) out.push_back(fmt::format("{} ({})", title, day_label(*started)));
  }
  return out;
}

bool named_as(const std::vector<std::string>& names, std::string_view name) {
  return std::ranges::any_of(names, [&](const std::string& n) { return text::ascii_iequal(n, name); });
}

}  // namespace

Result<ForgetManifest> forget_person(sqlite3* conn, std::string_view id, bool apply,
                                     const std::vector<std::string>& self_names, int64_t now) {
  constexpr std::string_view kMissing = "Nimbo does not know that person.";
  std::string display;
  {
    auto st = sql::prepare(conn, "SELECT display_name FROM people WHERE id = ?1");
    if (!st) return fail(std::string(kMissing));
    st->bind(1, id);
    if (st->step() != SQLITE_ROW || !st->text(0)) return fail(std::string(kMissing));
    display = *st->text(0);
  }
  const std::string trimmed = text::trim(display);
  const std::string folded = text::fold_case(trimmed);
  for (const auto& own : self_names) {
    std::string t = text::trim(own);
    if (!t.empty() && text::fold_case(t) == folded) return fail("{} is you. Nimbo will not forget you.", display);
  }

  auto aliases = TRY(lines_from(conn, "SELECT app_name, raw_name FROM person_aliases WHERE person_id = ?1 "
                                      "ORDER BY app_name, raw_name",
                                {id}, [](const sql::Stmt& st) { return fmt::format("{}: {}", col(st, 0), col(st, 1)); }));
  auto facts = TRY(lines_from(conn,
                              "SELECT fact_type, value, confidence, last_seen_at FROM person_facts "
                              "WHERE person_id = ?1 ORDER BY fact_type, last_seen_at DESC",
                              {id}, [](const sql::Stmt& st) {
                                std::string confidence = col(st, 2);
                                std::ranges::replace(confidence, '_', ' ');
                                return fmt::format("{}: {} ({}, seen {})", col(st, 0), col(st, 1), confidence,
                                                   day_label(st.int64(3)));
                              }));
  auto sightings = TRY(lines_from(conn,
                                  "SELECT o.app_name, o.excerpt FROM person_fact_observations o "
                                  "JOIN person_facts f ON f.id = o.fact_id WHERE f.person_id = ?1 "
                                  "ORDER BY o.seen_at DESC",
                                  {id}, [](const sql::Stmt& st) {
                                    return fmt::format("{}: {}", col(st, 0), quote_line(col(st, 1), 90));
                                  }));
  auto associations = TRY(held::edges_of_node(conn, "person", id, now));
  auto statements = TRY(held::entity_statements_about(conn, display));
  auto tasks = TRY(task_rows_for_person(conn, id));
  int64_t messages = TRY(count_rows(conn, RowCount::messages_of_person, id));
  auto per_conversation = TRY(held::message_counts_for_person(conn, id));
  auto turns = TRY(held::turns_about_person(conn, id));
  for (auto& t : turns) t = quote_line(t, 70);
  int64_t commitment_events = TRY(count_rows(conn, RowCount::commitment_events_of_person, id));
  auto contact_tasks = TRY(task_rows_for_contact_name(conn, display, id));
  auto meetings = TRY(meetings_with(conn, trimmed));
  auto procedures = TRY(held::forget_procedure_matches(conn, {ProcedureSelector::Kind::person, std::string(id)}));
  auto traits = TRY(held::trait_statements_about(conn, id));

  // What other stores keep about the person by their id or name.
  auto card = TRY(lines_from(conn, "SELECT summary FROM person_cards WHERE person_id = ?1", {id},
                             [](const sql::Stmt& st) { return truncate_chars(col(st, 0), 120); }));
  auto rejections = TRY(lines_from(conn,
                                   "SELECT fact_type, value FROM person_fact_rejections WHERE person_id = ?1 "
                                   "ORDER BY fact_type, value",
                                   {id}, [](const sql::Stmt& st) { return fmt::format("{}: {}", col(st, 0), col(st, 1)); }));
  std::vector<Entity> entities;
  auto entity_lines = TRY(lines_from(conn,
                                     "SELECT name, kind, summary FROM world_entities WHERE person_id = ?1 ORDER BY id",
                                     {id}, [&](const sql::Stmt& st) {
                                       entities.push_back({col(st, 0), col(st, 1), col(st, 0) + "|" + col(st, 1)});
                                       return fmt::format("{} ({}): {}", col(st, 0), col(st, 1),
                                                          truncate_chars(col(st, 2), 120));
                                     }));
  std::vector<std::string> versions, entity_links, entity_statements, settled;
  std::vector<std::pair<const Entity*, int64_t>> versions_per, links_per, statements_per;
  std::vector<NodeRef> gone_nodes{{"person", std::string(id)}};
  // Names whose statements are listed already, the display name's first.
  std::vector<std::string> gone_names{display};
  std::vector<std::pair<std::string, int64_t>> settled_per;
  auto settled_named = [&](std::string_view name) {
    return std::ranges::any_of(settled_per, [&](const auto& p) { return text::ascii_iequal(p.first, name); });
  };
  for (const auto& e : entities) {
    auto v = TRY(lines_from(conn,
                            "SELECT summary, COALESCE(status, ''), held_from FROM world_entity_versions "
                            "WHERE name = ?1 COLLATE NOCASE AND kind = ?2 ORDER BY held_from DESC",
                            {e.name, e.kind}, [](const sql::Stmt& st) {
                              std::string status = col(st, 1);
                              return fmt::format("from {}: {}{}", day_label(st.int64(2)), truncate_chars(col(st, 0), 80),
                                                 status.empty() ? "" : fmt::format(" [{}]", status));
                            }));
    versions_per.emplace_back(&e, static_cast<int64_t>(v.size()));
    versions.insert(versions.end(), v.begin(), v.end());
    // Each edge is listed once: those at the person's node or at an entity
    // listed before go with that one.
    int64_t links = 0;
    for (auto& edge : TRY(held::edges_at_node(conn, "entity", e.node, now))) {
      if (std::ranges::find(gone_nodes, edge.other) != gone_nodes.end()) continue;
      entity_links.push_back(std::move(edge.line));
      ++links;
    }
    links_per.emplace_back(&e, links);
    gone_nodes.push_back({"entity", e.node});
    if (!named_as(gone_names, e.name)) {
      int64_t count = 0;
      auto rows = TRY(lines_from(conn,
                                 "SELECT subject, relation, object FROM entity_edges "
                                 "WHERE subject = ?1 COLLATE NOCASE OR object = ?1 COLLATE NOCASE",
                                 {e.name}, [&](const sql::Stmt& st) {
                                   if (named_as(gone_names, col(st, 0)) || named_as(gone_names, col(st, 2))) return std::string();
                                   ++count;
                                   return fmt::format("{} \u2192 {} \u2192 {}", col(st, 0), col(st, 1), col(st, 2));
                                 }));
      for (auto& r : rows)
        if (!r.empty()) entity_statements.push_back(std::move(r));
      statements_per.emplace_back(&e, count);
      gone_names.push_back(e.name);
    }
    // A settled status stays while another entity still carries the name.
    if (!settled_named(e.name)) {
      auto kept = TRY(lines_from(conn,
                                 "SELECT 1 FROM world_entities WHERE name = ?1 COLLATE NOCASE "
                                 "AND (person_id IS NULL OR person_id != ?2)",
                                 {e.name, id}, [](const sql::Stmt&) { return std::string(); }));
      if (kept.empty()) {
        auto s = TRY(lines_from(conn, "SELECT name, status FROM settled_statuses WHERE name = ?1 COLLATE NOCASE",
                                {e.name}, [](const sql::Stmt& st) { return fmt::format("{}: {}", col(st, 0), col(st, 1)); }));
        settled_per.emplace_back(e.name, static_cast<int64_t>(s.size()));
        settled.insert(settled.end(), s.begin(), s.end());
      }
    }
  }
  auto learned_in_chats = TRY(lines_from(conn,
                                         "SELECT name, kind FROM world_entities WHERE learned_from = ?1 "
                                         "AND (person_id IS NULL OR person_id != ?1) ORDER BY name",
                                         {id}, [](const sql::Stmt& st) { return fmt::format("{} ({})", col(st, 0), col(st, 1)); }));
  auto situation = TRY(lines_from(conn, "SELECT summary, updated_at FROM situations WHERE person_id = ?1", {id},
                                  [](const sql::Stmt& st) {
                                    std::string summary = truncate_chars(col(st, 0), 120);
                                    return summary.empty() ? fmt::format("followed since {}", day_label(st.int64(1)))
                                                           : summary;
                                  }));
  auto situation_runs = TRY(lines_from(conn,
                                       "SELECT at, \"trigger\" FROM situation_runs WHERE person_id = ?1 ORDER BY at DESC",
                                       {id}, [](const sql::Stmt& st) {
                                         return fmt::format("{}: {}", day_label(st.int64(0)), col(st, 1));
                                       }));
  auto next_steps = TRY(lines_from(conn,
                                   "SELECT kind, text FROM situation_next WHERE person = ?1 COLLATE NOCASE "
                                   "ORDER BY created_at DESC",
                                   {trimmed}, [](const sql::Stmt& st) {
                                     return fmt::format("{}: {}", col(st, 0), truncate_chars(col(st, 1), 80));
                                   }));
  auto briefed = TRY(lines_from(conn,
                                "SELECT item_kind, briefed_at FROM briefing_items WHERE person_id = ?1 "
                                "ORDER BY briefed_at DESC",
                                {id}, [](const sql::Stmt& st) {
                                  return fmt::format("{} ({})", col(st, 0), day_label(st.int64(1)));
                                }));
  const std::string name_key = "name:" + text::to_lower(trimmed);
  auto identities = TRY(lines_from(conn,
                                   "SELECT kind, value FROM person_identities WHERE person_key = ?1 OR person_key = ?2 "
                                   "ORDER BY seen_at DESC",
                                   {id, name_key}, [](const sql::Stmt& st) { return fmt::format("{}: {}", col(st, 0), col(st, 1)); }));
  constexpr const char* kResearch =
      "FROM person_research WHERE key = ?2 OR name = ?3 COLLATE NOCASE OR key IN "
      "(SELECT value FROM person_identities WHERE (person_key = ?1 OR person_key = ?2) AND kind = 'email')";
  auto research = TRY(lines_from(conn, fmt::format("SELECT name, researched_at {} ORDER BY researched_at DESC", kResearch),
                                 {id, name_key, trimmed}, [](const sql::Stmt& st) {
                                   return fmt::format("{} (looked up {})", col(st, 0), day_label(st.int64(1)));
                                 }));

  ForgetManifest m;
  m.kind = "person";
  m.id = std::string(id);
  m.title = display;
  m.removes = {forget_section("Identity", {display}),
               forget_section("Also known as", std::move(aliases)),
               forget_section("Facts Nimbo holds about them", std::move(facts)),
               forget_section("Where those facts were seen", std::move(sightings)),
               forget_section("Associations in memory", std::move(associations)),
               forget_section("Statements extracted about them", std::move(statements))};
  for (auto& g : procedure_groups(procedures)) m.removes.push_back(std::move(g));
  m.removes.push_back(forget_section("What Nimbo understood about your time with them", std::move(traits)));
  const size_t extra = m.removes.size();
  for (auto& g : {forget_section("Card Nimbo wrote about them", std::move(card)),
                  forget_section("Values you crossed out", std::move(rejections)),
                  forget_section("Their entry in your world", std::move(entity_lines)),
                  forget_section("Earlier versions of that entry", std::move(versions)),
                  forget_section("Associations of that entry", std::move(entity_links)),
                  forget_section("Statements about that entry", std::move(entity_statements)),
                  forget_section("Statuses you settled about them", std::move(settled)),
                  forget_section("The situation Nimbo followed with them", std::move(situation)),
                  forget_section("Times Nimbo looked at that situation", std::move(situation_runs)),
                  forget_section("Next steps Nimbo offered about them", std::move(next_steps)),
                  forget_section("Morning-brief items about them", std::move(briefed)),
                  forget_section("Ways to reach them", std::move(identities)),
                  forget_section("What Nimbo looked up about them", std::move(research))})
    m.removes.push_back(g);

  ForgetSection message_group = forget_section("Messages: kept, no longer attributed to them", std::move(per_conversation));
  message_group.total = messages;
  std::vector<std::string> events_line;
  if (commitment_events != 0) events_line.push_back(fmt::format("{} event(s)", commitment_events));
  m.unlinks = {forget_section("Tasks: kept, no longer attributed to them", std::move(tasks)), std::move(message_group),
               forget_section("Voice-conversation turns: kept, no longer attributed", std::move(turns)),
               forget_section("Commitment events: kept, no longer attributed", std::move(events_line)),
               forget_section("Things first learned in your chats with them: kept", std::move(learned_in_chats))};
  m.stays = {forget_section("Tasks that name them as the contact", std::move(contact_tasks)),
             forget_section("Meetings they took part in (transcripts untouched)", std::move(meetings)),
             forget_section("Kept and still searchable",
                            {"Message texts, screen captures (with their full-text entries) and summaries stay and "
                             "can still be searched; a new message under the same label makes them a person again. "
                             "Meeting rosters and mail stay as they are."})};
  if (!apply) return m;

  auto total = [&](size_t removes_index) { return m.removes[removes_index].total; };
  auto step = [&](std::string_view statement, std::initializer_list<std::string_view> values, int64_t listed,
                  std::string_view label) { return expect_manifest_rows(conn, statement, values, listed, label); };
  TRY(step("UPDATE session_turns SET person_id = NULL WHERE person_id = ?1", {id}, m.unlinks[2].total, "voice turns"));
  TRY(step("UPDATE world_events SET person_id = NULL WHERE person_id = ?1", {id}, commitment_events,
           "commitment events"));
  TRY(step("UPDATE tasks SET person_id = NULL WHERE person_id = ?1", {id}, m.unlinks[0].total, "tasks"));
  TRY(step("UPDATE messages SET person_id = NULL WHERE person_id = ?1", {id}, messages, "messages"));
  TRY(step("DELETE FROM person_fact_observations WHERE fact_id IN (SELECT id FROM person_facts WHERE person_id = ?1)",
           {id}, total(3), "fact observations"));
  TRY(step("DELETE FROM person_facts WHERE person_id = ?1", {id}, total(2), "facts"));
  TRY(step("DELETE FROM person_aliases WHERE person_id = ?1", {id}, total(1), "aliases"));
  TRY(step("DELETE FROM memory_edges WHERE (src_kind = 'person' AND src_id = ?1) OR (dst_kind = 'person' AND dst_id = ?1)",
           {id}, total(4), "associations"));
  TRY(step("DELETE FROM entity_edges WHERE subject = ?1 COLLATE NOCASE OR object = ?1 COLLATE NOCASE", {display},
           total(5), "statements"));
  TRY(held::delete_procedure_evidence_item(conn, procedures, now));
  TRY(step("DELETE FROM portrait_traits WHERE person_id = ?1", {id}, total(extra - 1), "portrait"));

  TRY(step("DELETE FROM person_cards WHERE person_id = ?1", {id}, total(extra), "card"));
  TRY(step("DELETE FROM person_fact_rejections WHERE person_id = ?1", {id}, total(extra + 1), "crossed-out values"));
  for (const auto& [e, n] : links_per)
    TRY(step("DELETE FROM memory_edges WHERE (src_kind = 'entity' AND src_id = ?1) OR (dst_kind = 'entity' AND dst_id = ?1)",
             {e->node}, n, "entity associations"));
  for (const auto& [e, n] : statements_per)
    TRY(step("DELETE FROM entity_edges WHERE subject = ?1 COLLATE NOCASE OR object = ?1 COLLATE NOCASE", {e->name}, n,
             "entity statements"));
  for (const auto& [e, n] : versions_per)
    TRY(step("DELETE FROM world_entity_versions WHERE name = ?1 COLLATE NOCASE AND kind = ?2", {e->name, e->kind}, n,
             "earlier versions"));
  TRY(step("DELETE FROM world_entities WHERE person_id = ?1", {id}, total(extra + 2), "entity"));
  for (const auto& [name, n] : settled_per)
    TRY(step("DELETE FROM settled_statuses WHERE name = ?1 COLLATE NOCASE", {name}, n, "settled statuses"));
  TRY(step("UPDATE world_entities SET learned_from = NULL WHERE learned_from = ?1", {id}, m.unlinks[4].total,
           "first learned from"));
  TRY(step("DELETE FROM situations WHERE person_id = ?1", {id}, total(extra + 7), "situation"));
  TRY(step("DELETE FROM situation_runs WHERE person_id = ?1", {id}, total(extra + 8), "situation runs"));
  TRY(step("DELETE FROM situation_next WHERE person = ?1 COLLATE NOCASE", {trimmed}, total(extra + 9), "next steps"));
  TRY(step("DELETE FROM briefing_items WHERE person_id = ?1", {id}, total(extra + 10), "briefing items"));
  // Research first: it is found through the identities.
  TRY(step(fmt::format("DELETE {}", kResearch), {id, name_key, trimmed}, total(extra + 12), "research"));
  TRY(step("DELETE FROM person_identities WHERE person_key = ?1 OR person_key = ?2", {id, name_key}, total(extra + 11),
           "identities"));
  TRY(step("DELETE FROM people WHERE id = ?1", {id}, 1, "identity"));
  return m;
}

}  // namespace storage::forget_detail
