// The world model's housekeeping passes over statuses, duplicate entities
// and the relationships that transcripts and summaries state.
#include "memory/world_passes.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/app.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "core/timeref.h"
#include "models/openai.h"
#include "storage/edges/edges.h"
#include "storage/episodes/episodes.h"
#include "storage/meetings/meetings.h"
#include "storage/storage.h"
#include "storage/world/world.h"

namespace world {

namespace {

constexpr size_t kStatusBatch = 25;
constexpr size_t kMeetingPassageChars = 6000;

constexpr const char* kStatusSystem =
    "You are Nimbo, judging what each recorded status asks of the reader, and when it stops being true.\n"
    "\n"
    "For every item you are given -- each has an id, the status text, and the date it was noticed -- return:\n"
    "- kind: \"action_needed\" when the READER has to do something (pay, reply, send, confirm, decide); \"awaiting\" "
    "when the reader is waiting on someone else; \"informational\" when it is worth knowing but needs nothing. Be "
    "strict: \"access was shared\", \"order delivered\", \"alert dismissed\" are informational.\n"
    "- until: the date the status STOPS being true, as YYYY-MM-DD, resolved against the date it was noticed -- "
    "\"tomorrow\" noticed on 2026-09-13 means 2026-09-14; \"closes 14 Sep\" means 2026-09-14; \"due in 2 days\" "
    "noticed on the 13th means 2026-09-15. null when the status names no end.\n"
    "A day named anywhere in the text IS an end date. \"window closes 14 Sep 2026\" is 2026-09-14; \"applications "
    "closed 11 Sep 2026\" is 2026-09-11; a bare \"today\" or \"before this evening\" resolves to the day it was "
    "noticed. Overlooking a date that is written out is the common failure here.\n"
    "\n"
    "Judge only what the text says. Respond with a single JSON object and nothing else: {\"items\": [{\"id\": 1, "
    "\"kind\": \"...\", \"until\": \"YYYY-MM-DD\" or null}]}";

constexpr const char* kEdgesSystem =
    "You are Nimbo, recording how the things in someone's world relate to EACH OTHER.\n"
    "\n"
    "You are given a passage and the list of entities already known. Return the relationships the passage actually "
    "states between two of those known entities.\n"
    "\n"
    "Strict rules, no exceptions:\n"
    "1. Both ends must come from the KNOWN list, spelled exactly as listed. Never invent an entity, and never relate "
    "something to itself.\n"
    "2. Only what the passage states. Two things appearing in the same sentence is NOT a relationship -- if the text "
    "does not say how they are connected, return nothing for them. This is the common mistake.\n"
    "3. relation: a short verb phrase in the direction subject -> object, three to five words, lowercase -- settles "
    "payments for, is a customer of, works at, is billed by, supplies, replaced. Never the word related, never "
    "mentioned with, never a noun on its own.\n"
    "4. evidence: the sentence from the passage that states it, copied exactly. If you cannot copy one, the "
    "relationship is not in the text and must not be returned.\n"
    "5. Prefer durable structure over one-off events. That a company processes another's payments is worth "
    "recording; that someone sent a file on Tuesday is not.\n"
    "6. Most passages state one or two real relationships, and many state none. Returning an empty list is the "
    "correct and common answer.\n"
    "7. Respond with a single JSON object and nothing else: {\"edges\": [{\"subject\": \"...\", \"object\": \"...\", "
    "\"relation\": \"...\", \"evidence\": \"...\"}]}";

std::shared_ptr<storage::Storage> store_of(shell::App& app) { return app.registry().try_state<storage::Storage>(); }

// The array under `key` of a reply, or none.
jsonx::json items_of(std::string_view reply, const char* key) {
  auto doc = jsonx::parse_strict(text::trim(reply));
  if (!doc || !doc->is_object()) return jsonx::json::array();
  auto it = doc->find(key);
  if (it == doc->end() || !it->is_array()) return jsonx::json::array();
  return *it;
}

// A signed 64-bit integer, and nothing for a fraction, a text or a number
// beyond the range.
std::optional<int64_t> whole_number(const jsonx::json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

// 23:59:59 local time of a YYYY-MM-DD day.
std::optional<int64_t> end_of_day(const jsonx::json& until) {
  if (!until.is_string()) return std::nullopt;
  auto day = timeref::parse_iso_date(text::trim(until.get<std::string>()));
  if (!day) return std::nullopt;
  auto minute = timeref::local_time_on(*day, 23, 59);
  if (!minute) return std::nullopt;
  return *minute + 59'000;
}

// The edges of one passage: none when it mentions fewer than two known
// names (no model call), else the model's reply checked against it.
struct PassageResult {
  std::optional<std::string> error;
  std::vector<StatedEdge> edges;
};

PassageResult read_passage(const std::vector<std::string>& known, std::string_view whole, std::string_view passage) {
  PassageResult out;
  auto mentioned = mentioned_names(known, whole);
  if (mentioned.size() < 2) return out;
  std::string user = "KNOWN ENTITIES:\n";
  for (const auto& n : mentioned) user += "- " + n + "\n";
  user += "\nPASSAGE:\n";
  user += passage;
  auto reply = openai::require_reasoning_backend(kEdgesSystem, user, "json", "entity_edges");
  if (!reply) {
    out.error = reply.error();
    return out;
  }
  out.edges = stated_edges(*reply, mentioned, passage);
  return out;
}

int64_t record(const storage::Storage& db, const std::vector<StatedEdge>& edges, std::string_view source_kind,
               std::string_view source_id) {
  int64_t recorded = 0;
  for (const auto& e : edges)
    if (storage::record_entity_edge(db, e.subject, e.object, e.relation, e.evidence, source_kind, source_id))
      ++recorded;
  return recorded;
}

}  // namespace

std::vector<std::string> mentioned_names(const std::vector<std::string>& known, std::string_view passage) {
  const std::string lower = text::to_lower(passage);
  std::vector<std::string> out;
  for (const auto& name : known)
    if (name.size() >= 4 && lower.find(text::to_lower(name)) != std::string::npos) out.push_back(name);
  return out;
}

std::vector<StatedEdge> stated_edges(std::string_view reply, const std::vector<std::string>& mentioned,
                                     std::string_view passage) {
  static const std::set<std::string> kVague = {"related", "related to", "mentioned with", "associated with"};
  const std::string lower_passage = text::to_lower(passage);
  auto known_end = [&](const jsonx::json& item, const char* key) -> std::optional<std::string> {
    auto it = item.find(key);
    if (it == item.end() || !it->is_string()) return std::nullopt;
    std::string given = text::trim(it->get<std::string>());
    for (const auto& name : mentioned)
      if (text::ascii_iequal(given, name)) return name;
    return std::nullopt;
  };
  std::vector<StatedEdge> out;
  for (const auto& item : items_of(reply, "edges")) {
    if (!item.is_object()) continue;
    auto subject = known_end(item, "subject");
    if (!subject) continue;
    auto object = known_end(item, "object");
    if (!object || text::ascii_iequal(*subject, *object)) continue;
    auto rel = item.find("relation");
    if (rel == item.end() || !rel->is_string()) continue;
    std::string relation = text::to_lower(text::trim(rel->get<std::string>()));
    if (relation.empty() || text::split_white(relation).size() > 6 || kVague.contains(relation)) continue;
    auto ev = item.find("evidence");
    std::string evidence = ev != item.end() && ev->is_string() ? text::trim(ev->get<std::string>()) : std::string();
    if (evidence.size() < 12 || lower_passage.find(text::to_lower(evidence)) == std::string::npos) continue;
    out.push_back({std::move(*subject), std::move(*object), std::move(relation), std::move(evidence)});
  }
  return out;
}

void classify_statuses(shell::App& app) {
  auto db = store_of(app);
  if (!db) return;
  auto rows = storage::statuses_needing_classification(*db, kStatusBatch);
  if (rows.empty()) return;
  std::vector<std::string> lines;
  std::set<int64_t> sent;
  for (const auto& r : rows) {
    lines.push_back(fmt::format("{{\"id\": {}, \"status\": {}, \"noticed_on\": \"{}\"}}", r.row_id,
                                text::quoted(r.status), r.noticed_on));
    sent.insert(r.row_id);
  }
  auto reply = openai::require_reasoning_backend(kStatusSystem, fmt::format("{}", fmt::join(lines, "\n")), "json",
                                                 "status_kind");
  if (!reply) {
    vlog::info("world", "status classification failed: {}", reply.error());
    return;
  }
  static const std::set<std::string> kKinds = {"action_needed", "informational", "awaiting"};
  int64_t counted = 0;
  for (const auto& item : items_of(*reply, "items")) {
    if (!item.is_object()) continue;
    auto id_it = item.find("id");
    auto kind_it = item.find("kind");
    if (id_it == item.end() || kind_it == item.end() || !kind_it->is_string()) continue;
    auto id = whole_number(*id_it);
    // Only a row that was sent may be classified: an invented id could
    // otherwise class a status the model never saw.
    if (!id || !sent.contains(*id)) continue;
    std::string kind = text::to_lower(text::trim(kind_it->get<std::string>()));
    if (!kKinds.contains(kind)) continue;
    auto until = item.find("until");
    storage::set_status_class(*db, *id, kind, until == item.end() ? std::nullopt : end_of_day(*until));
    ++counted;
  }
  vlog::info("world", "classified {} status(es)", counted);
}

void graph_upkeep(shell::App& app) {
  auto db = store_of(app);
  if (!db) return;
  if (int64_t n = storage::merge_same_name_entities(*db); n > 0)
    vlog::info("world", "folded {} duplicate entity row(s)", n);
  if (int64_t m = storage::prune_dangling_edges(*db); m > 0) vlog::info("world", "pruned {} edge(s) pointing at nothing", m);
}

void relationships_from_meetings(shell::App& app) {
  auto db = store_of(app);
  if (!db) return;
  auto notes = storage::meetings_needing_edges(*db, 1);
  if (notes.empty()) return;
  const auto known = storage::entity_names(*db);
  for (const auto& [id, transcript] : notes) {
    // Names count anywhere in the transcript; evidence only within what
    // was sent.
    const std::string passage = text::first_chars(transcript, kMeetingPassageChars);
    auto result = read_passage(known, transcript, passage);
    if (result.error) {
      vlog::info("world", "meeting {} edge extraction failed: {}", id, *result.error);
      continue;
    }
    if (int64_t n = record(*db, result.edges, "meeting", id); n > 0)
      vlog::info("world", "{} relationship(s) from meeting {}", n, id);
    storage::mark_meeting_edges_scanned(*db, id);
  }
}

void relationships_from_summaries(shell::App& app) {
  auto db = store_of(app);
  if (!db) return;
  auto summaries = storage::summaries_needing_edges(*db, 2);
  if (summaries.empty()) return;
  const auto known = storage::entity_names(*db);
  for (const auto& [id, text] : summaries) {
    auto result = read_passage(known, text, text);
    if (result.error) {
      vlog::info("world", "edge extraction failed for {}: {}", id, *result.error);
      continue;
    }
    if (int64_t n = record(*db, result.edges, "summary", std::to_string(id)); n > 0)
      vlog::info("world", "{} relationship(s) from summary {}", n, id);
    storage::mark_edges_scanned(*db, id);
  }
}

}  // namespace world
