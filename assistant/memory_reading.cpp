// The tools that read what the memory holds: search, a person, how the user
// works, recent activity, recent notes and the open loops.
#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "assistant/memory_reading.h"
#include "assistant/memory_tools.h"
#include "assistant/tool_args.h"
#include "core/query_terms.h"
#include "core/text.h"
#include "core/timeref.h"
#include "memory/memory_search.h"
#include "memory/prompt_lines.h"
#include "memory/procedural/procedural.h"
#include "models/openai.h"
#include "storage/episodes/episodes.h"
#include "storage/google/google.h"
#include "storage/loops/loops.h"
#include "storage/notes/notes.h"
#include "storage/people/people.h"
#include "storage/usage/usage.h"
#include "storage/world/world.h"

namespace memory_tools {
namespace {

constexpr int64_t kDayMs = 86'400'000;

// Both dates read, the end not before the start: local midnight at the
// start to local midnight after the end.
std::optional<std::pair<int64_t, int64_t>> search_window(const json& args) {
  auto start = date_arg(args, "start_date");
  auto end = date_arg(args, "end_date");
  if (!start || !end || timeref::day_number_of(*end) < timeref::day_number_of(*start)) return std::nullopt;
  auto from = timeref::local_time_on(*start, 0, 0);
  auto after = day_after(*end);
  std::optional<int64_t> to;
  if (after) to = timeref::local_time_on(*after, 0, 0);
  return std::pair{from.value_or(0), to.value_or(std::numeric_limits<int64_t>::max())};
}

bool hit_is_event(const memory_search::MemoryHit& h) {
  return std::holds_alternative<memory_search::MemoryHit::Event>(h.value);
}
bool hit_is_person(const memory_search::MemoryHit& h) {
  return std::holds_alternative<memory_search::MemoryHit::Person>(h.value);
}

}  // namespace

std::string search_memory(const storage::Storage& store, const vector_store::VectorStore& vectors, const json& args,
                          int64_t now, const HitWriter& write_hit) {
  const std::string query = trimmed_arg(args, "query");
  if (query.empty()) return "search_memory needs a query.";
  if (!write_hit) return not_available("search_memory");
  const auto terms = memory_search::query_terms(query);
  const auto window = search_window(args);
  const std::string kind = text_arg(args, "kind");
  auto found = memory_search::search(store, vectors, query, now, window);
  auto& hits = found.hits;
  if (kind == "people") std::erase_if(hits, [](const auto& h) { return !hit_is_person(h); });
  if (kind == "events") std::erase_if(hits, [](const auto& h) { return !hit_is_event(h); });
  if (hits.empty()) {
    storage::mark_usage(store, "memory_miss");
    return fmt::format("Nothing observed matches {}.", text::shortened(query, kEchoChars));
  }
  std::string out;
  size_t events = 0;
  for (size_t i = 0; i < hits.size() && i < 6; ++i) {
    if (hit_is_event(hits[i])) ++events;
    if (!out.empty()) out += "\n\n";
    out += write_hit(hits[i], hit_is_event(hits[i]) ? events : 0, terms, 420, true);
  }
  return out;
}

std::string lookup_person(const storage::Storage& store, const json& args) {
  const std::string name = trimmed_arg(args, "name");
  if (name.empty()) return "lookup_person needs a name.";
  auto id = storage::find_person_by_name(store, name);
  if (!id) return fmt::format("Nimbo does not know anyone called {}.", text::shortened(name, kEchoChars));
  std::string out = storage::people_context_for(store, *id)
                        .value_or(fmt::format("{}: known, but nothing settled about them yet.", name));
  const std::string display = storage::person_display_name(store, *id).value_or(name);
  if (auto contact = storage::gcontact_line(store, display)) out += "\n" + *contact;
  const auto words = text::split_white(text::to_lower(name));
  for (const auto& e : storage::world_entities_for(store, words, 3)) {
    // The store puts the named entities first and fills up with others;
    // only those that carry every word of the name, as whole words, are
    // about this person ("Marta" is not "Martha", "Jon" not "Jonas").
    const auto entity_words = text::alnum_words(text::to_lower(e.name));
    const bool named = std::ranges::all_of(words, [&](const std::string& w) {
      return w.size() < 3 || std::ranges::find(entity_words, w) != entity_words.end();
    }) && std::ranges::any_of(words, [](const std::string& w) { return w.size() >= 3; });
    if (!named) break;
    out += fmt::format("\n- {} ({}): {}", e.name, e.kind, e.summary);
    if (e.status) out += fmt::format(" Currently: {}", *e.status);
  }
  return out;
}

std::string how_they_work(const storage::Storage& store, const json& args, int64_t now) {
  // Cut as every search query is, before it is embedded.
  const std::string query = memory_search::bound_query(trimmed_arg(args, "query")).text;
  if (query.empty()) return "how_they_work needs a query.";
  std::optional<std::string> person;
  if (const std::string name = trimmed_arg(args, "person"); !name.empty())
    person = storage::find_person_by_name(store, name);
  std::optional<std::vector<float>> vector;
  if (auto v = openai::embed_query(query)) vector = std::move(*v);
  auto ranked = procedural::rank(store, query, vector, person, now, 6);
  if (!ranked) return not_available("how_they_work");
  if (ranked->empty()) return "Nimbo has not learned anything about how they do that yet.";
  std::vector<std::string> ids;
  std::string out;
  for (const auto& p : *ranked) {
    ids.push_back(p.id);
    out += (out.empty() ? "" : "\n") + p.line;
  }
  procedural::record_uses(store, ids, "tool");
  return out;
}

std::string recent_activity(const storage::Storage& store, const json& args, int64_t now) {
  const int64_t days = day_count_arg(args, "days", 1, 14, 1);
  const auto episodes = storage::episodes_between(store, now - days * kDayMs, now);
  if (episodes.empty()) return fmt::format("No activity recorded in the last {} day(s).", days);
  std::string out;
  for (size_t i = 0; i < episodes.size() && i < 30; ++i) {
    const auto& e = episodes[i];
    if (!out.empty()) out += "\n";
    out += fmt::format("- {} {} ({} min) [{}] {}", storage::day_label(e.started_at), storage::time_label(e.started_at),
                       std::max<int64_t>(e.duration_minutes, 1), e.activity, e.title);
    if (e.subject) out += " -- " + *e.subject;
    if (e.summary) out += "\n    " + *e.summary;
  }
  return out;
}

std::string recent_notes(const storage::Storage& store, const json& args, int64_t now) {
  const int64_t days = day_count_arg(args, "days", 1, 90, 7);
  const auto notes = storage::recent_notes(store, now - days * kDayMs, 20);
  if (notes.empty())
    return fmt::format("Nothing written down, no call cards and no meeting notes in the last {} day(s).", days);
  std::string out;
  for (const auto& n : notes) {
    const char* label = n.kind == "card" ? "call card" : n.kind == "meeting" ? "meeting" : "note";
    std::string with;
    for (const auto& p : n.people) with += (with.empty() ? " with " : ", ") + p;
    std::string body = text::first_chars(n.body, 300);
    std::ranges::replace(body, '\n', ' ');
    if (!out.empty()) out += "\n";
    out += fmt::format("- {} [{}] {}{}: {}", storage::day_label(n.created_at), label, n.title, with, body);
  }
  return out;
}

std::string open_loops(const storage::Storage& store) {
  std::vector<storage::Task> open;
  for (auto& t : storage::list_tasks(store))
    if (t.status == "open") open.push_back(std::move(t));
  return open.empty() ? "Nothing is open." : commands::open_loop_line(open, open.size());
}

std::vector<json> open_loop_row(const std::vector<storage::Task>& loops,
                                const std::map<std::string, storage::TaskProgress>& progress, int64_t now) {
  std::vector<json> rows;
  for (const auto& t : loops) {
    if (t.status != "open") continue;
    json row{{"description", t.description},
             {"deadline", t.deadline_label ? json(*t.deadline_label) : json(nullptr)},
             {"overdue", t.deadline_ts.has_value() && now >= *t.deadline_ts},
             {"from", t.source_app_name}};
    if (auto it = progress.find(t.id); it != progress.end()) {
      const storage::TaskProgress& p = it->second;
      row["progress"] = {{"state", p.state},
                         {"document", p.artifact},
                         {"tool", p.tool},
                         {"minutes", p.active_ms / 60'000},
                         {"sittings", p.sittings},
                         {"last_worked_minutes_ago", std::max<int64_t>(0, (now - p.last_seen) / 60'000)},
                         {"signal", p.signal_kind ? json(*p.signal_kind) : json(nullptr)}};
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace memory_tools
