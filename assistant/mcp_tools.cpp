// The memory tools served to connected AI tools, and the reader of refs.
#include "assistant/mcp_tools.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "assistant/memory_tools.h"
#include "assistant/tool_args.h"
#include "core/log.h"
#include "core/result.h"
#include "core/scrub.h"
#include "core/text.h"
#include "core/timeref.h"
#include "memory/memory_search.h"
#include "storage/conversations/conversations.h"
#include "storage/events/events.h"
#include "storage/google/google.h"
#include "storage/loops/loops.h"
#include "storage/meetings/meetings.h"
#include "storage/notes/notes.h"
#include "storage/people/people.h"
#include "storage/storage.h"
#include "storage/usage/usage.h"

namespace mcp_tools {

namespace {

constexpr int64_t kDayMs = 86'400'000;
constexpr size_t kNoteChars = 300;
constexpr size_t kNotesRead = 40;
constexpr int64_t kEpisodesRead = 500;
constexpr size_t kEpisodeLines = 60;
constexpr size_t kHitChars = 900;

// Names the choice as Settings > Connections shows it.
constexpr std::string_view kMinimal =
    "Quillet's sharing setting is \"Minimal: no names or quotes\", so its memory can't be searched from here. The "
    "user can change this in Quillet > Settings > Connections.";

std::mutex g_hit_text_mutex;
HitText g_hit_text;

// A member of the arguments as trimmed text; "" when absent or not text.
std::string text_member(const jsonx::json& args, const char* key) { return memory_tools::trimmed_arg(args, key); }

// The local start of a day: its midnight, or 01:00 where a clock change
// skips midnight.
std::optional<int64_t> day_start(const timeref::Date& date) {
  if (auto midnight = timeref::local_time_on(date, 0, 0)) return midnight;
  return timeref::local_time_on(date, 1, 0);
}

// The local start of the day a text member names, written YYYY-MM-DD;
// none when it is absent, not text or no real day.
std::optional<int64_t> day_of(const jsonx::json& args, const char* key) {
  if (auto date = timeref::parse_iso_date(text_member(args, key))) return day_start(*date);
  return std::nullopt;
}

// A period member: none when absent (or not text), the local start of the
// day when it is a real day written YYYY-MM-DD, else the sentence telling
// the AI tool which member it could not read and what it takes. A text
// that is no day is refused, never dropped: dropping it would widen the
// answer to all time without a word.
Result<std::optional<int64_t>> day_member(const jsonx::json& args, const char* key, std::string_view not_done) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  const std::string given = text::trim(it->get_ref<const std::string&>());
  // An empty day would read as all time without a word.
  if (given.empty())
    return fail("{} is empty, so {}. Give a day written YYYY-MM-DD, or leave {} out.", key, not_done, key);
  if (auto start = day_of(args, key)) return start;
  return fail("{} {} is not a date written YYYY-MM-DD (a real day, no time), so {}.", key,
              text::quoted(text::first_chars(given, 40)), not_done);
}

// The period of start_date and end_date, both inclusive: none when neither
// is given, from the start's day to now (or that day alone, when it lies
// ahead) without an end, else the refusal. An end alone is refused unless
// the tool has a start of its own (the calendar starts today).
Result<std::optional<std::pair<int64_t, int64_t>>> period_members(const jsonx::json& args, std::string_view not_done,
                                                                  int64_t now_ms, bool end_alone = false) {
  const auto start = TRY(day_member(args, "start_date", not_done));
  const auto end = TRY(day_member(args, "end_date", not_done));
  if (!start && !end) return std::nullopt;
  if (!start) {
    if (end_alone) return std::nullopt;
    return fail("end_date needs a start_date as well (both written YYYY-MM-DD), so {}.", not_done);
  }
  if (end && *end < *start)
    return fail("end_date {} is before start_date {}, so {}. Give an end on or after the start.",
                text::quoted(text_member(args, "end_date")), text::quoted(text_member(args, "start_date")), not_done);
  if (!end) return std::pair{*start, std::max(now_ms + 1, *start + kDayMs)};
  return std::pair{*start, *end + kDayMs};
}

std::string hit_text(const memory_search::MemoryHit& hit, size_t number, const std::vector<std::string>& terms) {
  HitText writer;
  {
    std::lock_guard lock(g_hit_text_mutex);
    writer = g_hit_text;
  }
  // With the day, so the AI tool can say when a thing was from.
  if (writer) return writer(hit, number, terms, kHitChars, true);
  return memory_search::render_hit(hit, kHitChars);
}

// Whether a hit is dated inside [from, to). A person has no date, and a
// conversation counts when one of its messages falls inside.
bool dated_within(const storage::Storage& store, const memory_search::MemoryHit& hit, int64_t from, int64_t to) {
  using H = memory_search::MemoryHit;
  const auto inside = [&](int64_t at) { return at >= from && at < to; };
  struct Visit {
    const storage::Storage& store;
    int64_t from, to;
    const decltype(inside)& in;
    bool operator()(const H::Event& e) const { return in(e.ts_utc); }
    bool operator()(const H::Summary& s) const { return s.row.started_at < to && s.row.ended_at >= from; }
    bool operator()(const H::Person&) const { return false; }
    bool operator()(const H::Conversation& c) const {
      return storage::count_conversation_messages_after(store, c.id, from - 1) >
             storage::count_conversation_messages_after(store, c.id, to - 1);
    }
    bool operator()(const H::Episode& e) const { return in(e.started_at); }
    bool operator()(const H::Note& n) const { return in(n.at); }
  };
  return std::visit(Visit{store, from, to, inside}, hit.value);
}

Answer refused(std::string text) { return Answer{std::move(text), true}; }

// The member each tool cannot do without.
struct Required {
  std::string_view tool, name;
};
constexpr Required kRequired[] = {
    {"search_memory", "query"}, {"read_memory", "ref"},      {"lookup_person", "name"},
    {"related_memories", "about"}, {"how_they_work", "query"},
};

// Whether a member the tool cannot do without is missing, blank or not text.
bool lacks_required(std::string_view tool, const jsonx::json& args) {
  for (const auto& m : kRequired)
    if (m.tool == tool && text_member(args, std::string(m.name).c_str()).empty()) return true;
  return false;
}

// Each note goes through the sharing level on its own, as a row's field
// does: scrubbed as one text, a label at one note's end would reach into
// the next note and hide what it says.
std::string recent_notes(const storage::Storage& store, const jsonx::json& args, int64_t now_ms,
                         export_::ExportPolicy policy) {
  const int64_t days = memory_tools::day_count_arg(args, "days", 1, 365, 14);
  const auto items = storage::recent_notes(store, now_ms - days * kDayMs, kNotesRead);
  if (items.empty()) return fmt::format("No notes, call cards or meetings in the last {} day(s).", days);
  std::string lines;
  for (const auto& item : items) {
    if (!lines.empty()) lines += "\n";
    lines += export_::apply_policy(note_line(item), policy);
  }
  return fmt::format("Notes, call cards and meetings from the last {} day(s), newest first:\n{}", days, lines);
}

Answer recent_activity(const storage::Storage& store, const jsonx::json& args, int64_t now_ms) {
  int64_t from = 0, to = 0;
  std::string label;
  // A date that names no real day gives way to the days.
  if (auto day = day_of(args, "date")) {
    from = *day;
    to = *day + kDayMs;
    label = fmt::format("on {}", text_member(args, "date"));
  } else {
    const int64_t days = memory_tools::day_count_arg(args, "days", 1, 30, 1);
    from = now_ms - days * kDayMs;
    to = now_ms;
    label = fmt::format("in the last {} day(s)", days);
  }
  auto episodes = storage::episodes_started_between(store, from, to, kEpisodesRead);
  if (episodes.empty()) return {fmt::format("No activity recorded {}.", label)};
  std::string lines;
  for (size_t i = 0; i < episodes.size() && i < kEpisodeLines; ++i) {
    if (i) lines += "\n";
    lines += episode_line(episodes[i]);
  }
  return {fmt::format("What the user was doing {}:\n{}", label, lines)};
}

std::string nothing_stored(std::string_view ref) {
  return fmt::format("Nothing is stored under {} any more -- it may have been forgotten.", text::quoted(ref));
}

std::string with_line(const std::vector<std::string>& names) {
  if (names.empty()) return "";
  std::string joined;
  for (const auto& n : names) joined += (joined.empty() ? "" : ", ") + n;
  return "\nWith: " + joined;
}

std::string read_person(const storage::Storage& store, std::string_view ref, const std::string& id) {
  // Forgetting deletes the person, so a person who is not stored was
  // forgotten (or never known): never "known".
  const auto display = storage::person_display_name(store, id);
  if (!display) return nothing_stored(ref);
  const std::string& name = *display;
  const std::string context = storage::people_context_for(store, id).value_or("");
  std::string contact;
  if (auto line = storage::gcontact_line(store, name)) contact = "\n" + *line;
  if (!context.empty()) return context + contact;
  return fmt::format("{}: known, but nothing settled about them yet.{}", name, contact);
}

}  // namespace

void set_hit_text(HitText writer) {
  std::lock_guard lock(g_hit_text_mutex);
  g_hit_text = std::move(writer);
}

// Secrets are taken out before the cut: one that the cut split would
// keep its first part, which the scrub after it no longer knows.
std::string cut_long(std::string_view text) {
  if (text::char_count(text) <= kCutChars) return std::string(text);
  const std::string clean = scrub::scrub_secrets(text);
  if (text::char_count(clean) <= kCutChars) return clean;
  return text::first_chars(clean, kCutChars) + "\n[... cut here; the rest is longer than one answer]";
}

std::string episode_line(const storage::Episode& e) {
  const std::string subject = e.subject && !e.subject->empty() ? " -- " + *e.subject : "";
  const std::string summary = e.summary && !e.summary->empty() ? "\n    " + *e.summary : "";
  return fmt::format("- {} {} ({} min) [{}] {}{}  (ref: episode:{}){}", storage::day_label(e.started_at),
                     storage::time_label(e.started_at), std::max<int64_t>(e.duration_minutes, 1), e.activity, e.title,
                     subject, e.id, summary);
}

std::string note_line(const storage::RecentNote& item) {
  const char* label = item.kind == "meeting" ? "meeting" : item.kind == "card" ? "call card" : "note";
  std::string people;
  for (const auto& p : item.people) people += (people.empty() ? " with " : ", ") + p;
  std::string body = text::first_chars(scrub::scrub_secrets(item.body), kNoteChars);
  std::replace(body.begin(), body.end(), '\n', ' ');
  return fmt::format("- {} [{}] {}{}  (ref: {}:{})\n  {}", storage::day_label(item.created_at), label, item.title,
                     people, item.kind, item.id, body);
}

std::string association_line(const storage::Storage& store, std::string_view kind, std::string_view id,
                             double weight) {
  std::string name(id);
  if (kind == "workstream") {
    for (const auto& w : storage::list_workstreams(store))
      if (w.id == id) {
        name = fmt::format("{} ({}, {} min)", w.title, w.status, w.minutes);
        break;
      }
  } else if (kind == "meeting") {
    if (auto brief = storage::meeting_brief(store, id))
      name = brief->participants.empty() ? brief->title : fmt::format("{} with {}", brief->title, brief->participants);
  } else if (kind == "episode") {
    name = "a stretch of activity";
  } else if (kind == "person") {
    if (auto n = storage::person_display_name(store, id)) name = *n;
  } else if (kind == "task") {
    for (const auto& t : storage::list_tasks(store))
      if (t.id == id) {
        name = t.description;
        break;
      }
  }
  const double percent = std::isfinite(weight) ? std::round(weight * 100) : 0;
  return fmt::format("- [{}] {} (association {}%)", kind, name, static_cast<int64_t>(percent));
}

Answer run(const storage::Storage& store, const vector_store::VectorStore& vectors, std::string_view name,
           const jsonx::json& args, export_::ExportPolicy policy, int64_t now_ms) {
  if (std::find(NAMES.begin(), NAMES.end(), name) == NAMES.end())
    return refused(fmt::format("There is no tool called {}.", text::quoted(text::shortened(name, memory_tools::kEchoChars))));
  if (policy == export_::ExportPolicy::minimal) return refused(std::string(kMinimal));
  storage::mark_usage(store, "mcp_call");
  Answer out;
  if (name == "related_memories")
    out.text = memory_tools::related_memories(store, text_member(args, "about"), now_ms, false);
  else if (name == "read_memory") out = read_memory_answer(store, text_member(args, "ref"));
  else if (name == "search_memory") out = search_memory_answer(store, vectors, args, now_ms);
  else if (name == "recent_notes") {
    out.text = recent_notes(store, args, now_ms, policy);
    return out;
  }
  else if (name == "recent_activity") out = recent_activity(store, args, now_ms);
  else if (name == "calendar") {
    // The calendar would read an unreadable day as today.
    auto period = period_members(args, "no calendar was read", now_ms, true);
    out = period ? Answer{memory_tools::run_tool(store, vectors, name, args, now_ms)} : refused(period.error());
  } else out.text = memory_tools::run_tool(store, vectors, name, args, now_ms);
  // Each tool answers a missing member with its own sentence.
  if (lacks_required(name, args)) out.refused = true;
  out.text = export_::apply_policy(out.text, policy);
  return out;
}

std::string search_memory(const storage::Storage& store, const vector_store::VectorStore& vectors,
                          const jsonx::json& args, int64_t now_ms) {
  return search_memory_answer(store, vectors, args, now_ms).text;
}

Answer search_memory_answer(const storage::Storage& store, const vector_store::VectorStore& vectors,
                            const jsonx::json& args, int64_t now_ms) {
  const auto bounded = memory_search::bound_query(text_member(args, "query"));
  const std::string& query = bounded.text;
  if (query.empty()) return refused("search_memory needs a query.");
  // A negative limit, like one that is no whole number, takes the default.
  const int64_t asked = memory_tools::day_count_arg(args, "limit", -1, 25, 10);
  const size_t limit = asked < 0 ? 10 : static_cast<size_t>(std::max<int64_t>(asked, 1));

  auto asked_period = period_members(args, "nothing was searched", now_ms);
  if (!asked_period) return refused(asked_period.error());
  std::optional<std::pair<int64_t, int64_t>> period = *asked_period;
  std::optional<memory_search::QueryKind> kind;
  const std::string kind_text = text_member(args, "kind");
  if (kind_text == "people") kind = memory_search::QueryKind::Semantic;
  else if (kind_text == "events") kind = memory_search::QueryKind::Episodic;

  auto found = memory_search::search(store, vectors, query, now_ms, period, kind);
  // The search widens an empty period for the ask command's sake; an AI
  // tool that named a period gets only what lies inside it.
  if (!period && found.period) period = std::pair{found.period->from, found.period->to};
  if (period)
    std::erase_if(found.hits, [&](const auto& h) { return !dated_within(store, h, period->first, period->second); });
  // A query beyond the bounds is searched for its start; the AI tool is
  // told, so it can ask again in fewer words.
  std::string cut;
  if (bounded.cut_chars)
    cut = fmt::format("\n\nThe query is longer than one search reads: only its first {} characters were searched.",
                      memory_search::kQueryChars);
  else if (bounded.cut_terms)
    cut = fmt::format("\n\nThe query has more words than one search reads: only its first {} were searched.",
                      memory_search::kQueryTerms);
  if (found.hits.empty())
    return {fmt::format(
        "Quillet remembers nothing that matches {}. Try other words, a person's name, or a wider period.{}",
        text::quoted(query), cut)};
  const auto terms = memory_search::query_terms(query);
  const size_t shown = std::min(limit, found.hits.size());
  std::string blocks;
  for (size_t i = 0; i < shown; ++i) {
    if (i) blocks += "\n\n---\n\n";
    blocks += fmt::format("ref: {}\n{}", found.hits[i].key(), hit_text(found.hits[i], i + 1, terms));
  }
  std::string note;
  if (found.period)
    note = fmt::format(" (read as {} to {})", storage::day_label(found.period->from),
                       storage::day_label(found.period->to - 1));
  return {fmt::format("{} result(s) for {}{}, best first. Open any one in full with read_memory and its ref.{}\n\n{}",
                      shown, text::quoted(query), note, cut, blocks)};
}

namespace {

// The item of a kind read_memory knows, in full; none for another kind.
std::optional<std::string> read_kind(const storage::Storage& store, std::string_view ref, std::string_view kind,
                                     const std::string& id) {
  if (kind == "event" || kind == "summary") {
    auto number = storage::parse_setting_int(id);
    if (!number) return nothing_stored(ref);
    if (kind == "event") {
      auto events = storage::get_events_by_ids(store, {*number});
      if (events.empty()) return nothing_stored(ref);
      const auto& e = events.front();
      return fmt::format("Seen in {} -- {}\n{} {}\n\n{}", e.app_name, e.window_title.value_or(""),
                         storage::day_label(e.ts_utc), storage::time_label(e.ts_utc), cut_long(e.content));
    }
    auto s = storage::summary_by_id(store, *number);
    if (!s) return nothing_stored(ref);
    return fmt::format("Summary of {} from {}\n\n{}", s->app_name.value_or("the day"),
                       storage::day_label(s->started_at), s->text);
  }
  if (kind == "meeting") {
    auto m = storage::meeting_full(store, id);
    if (!m) return nothing_stored(ref);
    std::string out = fmt::format("Meeting: {}\n{} {}{}", m->title, storage::day_label(m->started_at),
                                  storage::time_label(m->started_at), with_line(storage::participant_names(m->participants)));
    if (auto notes = text::trim(m->summary); !notes.empty()) out += "\n\nNotes:\n" + notes;
    if (auto transcript = text::trim(m->transcript); !transcript.empty()) out += "\n\nTranscript:\n" + transcript;
    return cut_long(out);
  }
  if (kind == "conv") {
    auto c = storage::conversation_digest_dated(store, id, 80);
    if (!c) return nothing_stored(ref);
    return cut_long(
        fmt::format("Conversation in {} -- {} (the latest messages)\n\n{}", c->app_name, c->title, c->text));
  }
  if (kind == "note" || kind == "card") {
    auto n = storage::note_hit(store, kind, id);
    if (!n) return nothing_stored(ref);
    return cut_long(fmt::format("{}: {}\n{}{}\n\n{}", kind == "note" ? "Note" : "Card shown during a call", n->title,
                                storage::day_label(n->at), with_line(n->people), n->text));
  }
  if (kind == "smdoc") {
    auto n = storage::note_hit(store, "smdoc", id);
    if (!n) return nothing_stored(ref);
    return cut_long(
        fmt::format("Document in their Supermemory: {}\nUpdated {}\n\n{}", n->title, storage::day_label(n->at), n->text));
  }
  if (kind == "gdoc") {
    auto f = storage::gdrive_file(store, id);
    if (!f) return nothing_stored(ref);
    const std::string owners = f->owners.empty() ? "" : ", owned by " + f->owners;
    return cut_long(fmt::format("{}: {}\nLast edited {}{}\n\n{}", f->kind_label(), f->name,
                                storage::day_label(f->modified_ms), owners, f->text));
  }
  if (kind == "gcal") {
    auto g = storage::gcal_event(store, id);
    if (!g) return nothing_stored(ref);
    std::string out = g->text();
    if (!g->attendees.empty()) out += "\n\nInvited:\n" + text::replace_all(g->attendees, " (self)", " (the user)");
    if (g->meet_link) out += "\nCall link: " + *g->meet_link;
    return out;
  }
  if (kind == "episode") {
    auto e = storage::episode_for_export(store, id);
    if (!e) return nothing_stored(ref);
    return fmt::format("Stretch of activity [{}]: {}{}\n\n{}", e->activity, e->title,
                       e->subject ? " -- " + *e->subject : "", e->summary.value_or(""));
  }
  if (kind == "person") return read_person(store, ref, id);
  return std::nullopt;
}

}  // namespace

std::string read_memory(const storage::Storage& store, std::string_view ref) {
  return read_memory_answer(store, ref).text;
}

Answer read_memory_answer(const storage::Storage& store, std::string_view ref) {
  const size_t colon = ref.find(':');
  if (colon == std::string_view::npos)
    return refused("read_memory needs a ref like \"event:123\" or \"meeting:abc\", from search_memory or recent_notes.");
  const std::string_view kind = ref.substr(0, colon);
  if (auto text = read_kind(store, ref, kind, std::string(ref.substr(colon + 1)))) return Answer{std::move(*text)};
  return refused(fmt::format(
      "{} is not a kind of memory read_memory knows. Refs look like event:123, meeting:abc, note:abc, person:abc.",
      text::quoted(kind)));
}

}  // namespace mcp_tools
