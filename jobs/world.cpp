// The world digest and world reconciliation jobs.
#include "jobs/world.h"

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "jobs/retrieval.h"
#include "loops/tasks.h"
#include "loops/world_digest.h"
#include "models/openai.h"
#include "storage/conversations/conversations.h"
#include "storage/edges/edges.h"
#include "storage/episodes/episodes.h"
#include "storage/loops/loops.h"
#include "storage/meetings/meetings.h"
#include "storage/notes/notes.h"
#include "storage/people/people.h"
#include "storage/remote_memory/remote_memory.h"
#include "storage/storage.h"

namespace jobs {
namespace {

using json = nlohmann::json;

constexpr int64_t kDigestMessages = 30;
constexpr int64_t kEpisodesPerPass = 8;
constexpr int64_t kMeetingsPerPass = 4;
constexpr int64_t kWorkstreamEpisodes = 40;
constexpr int64_t kSightingsRead = 30;
constexpr size_t kSightingsNeeded = 3;
constexpr size_t kMaxTastes = 5;
constexpr size_t kMaxTasteName = 60;
constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kFortnightMs = 1'209'600'000;

constexpr std::string_view kTastesPrompt =
    "You are given a list of films, shows, music and games one person has spent time on, each with how many "
    "different days it was seen on and when.\n\nReturn the few tastes this list actually supports -- a genre, a "
    "language, a kind of story, an artist -- each as a short name and a one-sentence summary that names the "
    "evidence. Two or three is typical. Return none rather than guess: one viewing of anything supports no taste, "
    "and three unrelated titles support no taste either. Name each taste once: an artist and that artist's music "
    "are one taste, not two.\n\nNever describe the person. \"Hindi thrillers\" is a taste; \"an anxious person\" "
    "is not.\n\nRespond with a single JSON object and nothing else:\n{\"tastes\": [{\"name\": \"Hindi thrillers\", "
    "\"summary\": \"Three thrillers in Hindi across September, one watched twice.\"}]}";

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += sep;
    out += s;
  }
  return out;
}

std::string episode_text(const storage::Episode& e) {
  std::string t = fmt::format("ACTIVITY: {} [{}]\n", e.title, e.activity);
  if (e.subject) t += fmt::format("SUBJECT: {}\n", *e.subject);
  if (!e.apps.empty()) t += fmt::format("IN: {}\n", joined(e.apps, ", "));
  if (e.summary) t += fmt::format("WHAT HAPPENED: {}\n", *e.summary);
  return t;
}

std::string meeting_text(const storage::MeetingNote& m) {
  std::string t = fmt::format("MEETING: {}\n", m.title.value_or(m.service));
  if (!m.participants.empty()) t += fmt::format("WITH: {}\n", joined(m.participants, ", "));
  if (m.summary) t += fmt::format("WHAT WAS SAID AND DECIDED:\n{}\n", *m.summary);
  return t;
}

// Files the episodes that belong to no workstream under one, with the
// links to their meeting, its people and the loops they track.
void attach_workstreams(const storage::Storage& store) {
  std::vector<storage::Task> open;
  for (auto& t : storage::list_tasks(store))
    if (t.status == "open") open.push_back(std::move(t));
  const storage::NodeRef me{"me", "me"};
  size_t handled = 0;
  for (const auto& ep : storage::episodes_without_workstream(store, kWorkstreamEpisodes)) {
    const int64_t at = ep.ended_at;
    const storage::NodeRef ws{"workstream", storage::find_or_create_workstream(store, ep.title, at)};
    storage::touch_workstream(store, ws.id, at, ep.duration_minutes);
    auto edge = [&](const storage::NodeRef& a, const storage::NodeRef& b, std::string_view relation) {
      storage::reinforce_edge(store, a, b, relation, at, 1.0);
    };
    edge(ws, {"episode", ep.id}, "contains");
    edge(me, ws, "worked on");
    if (ep.meeting_id) {
      const storage::NodeRef meeting{"meeting", *ep.meeting_id};
      edge(ws, meeting, "held");
      std::set<std::string> people;
      for (const auto& name : storage::meeting_participants(store, *ep.meeting_id))
        if (auto id = storage::find_person_by_name(store, name)) people.insert(*id);
      for (const auto& id : people) {
        const storage::NodeRef person{"person", id};
        edge(ws, person, "involves");
        edge(meeting, person, "attended by");
        edge(me, person, "worked with");
      }
      // Each pair once, the smaller id as the source (the set is in byte order).
      for (auto a = people.begin(); a != people.end(); ++a)
        for (auto b = std::next(a); b != people.end(); ++b) edge({"person", *a}, {"person", *b}, "works with");
    }
    for (const auto& loop : open) {
      if (!storage::descriptions_similar(loop.description, ep.title)) continue;
      edge(ws, {"task", loop.id}, "tracks");
      if (loop.contact)
        if (auto id = storage::find_person_by_name(store, *loop.contact)) edge(ws, {"person", *id}, "involves");
    }
    ++handled;
  }
  if (handled > 0) vlog::info("world", "{} episode(s) attached to workstreams", handled);
}

int64_t setting_ms(const storage::Storage& store, std::string_view key) {
  auto v = store.get_string_setting(key);
  if (!v) return 0;
  try {
    size_t used = 0;
    int64_t n = std::stoll(*v, &used);
    return used == v->size() ? n : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

// Generalises the leisure sightings into tastes at most once a day.
Result<void> generalise_tastes(const storage::Storage& store, int64_t now) {
  if (auto record = store.get_string_setting("record_leisure"); record && *record != "true") return {};
  if (now - setting_ms(store, "tastes_generalised_at") < kDayMs) return {};
  auto sightings = storage::leisure_sightings(store, kSightingsRead);
  if (sightings.size() < kSightingsNeeded) {
    store.set_string_setting("tastes_generalised_at", std::to_string(now));
    return {};
  }
  std::vector<std::string> lines;
  for (const auto& s : sightings) lines.push_back(entity_line(s));
  const std::string list = joined(lines, "\n");
  auto reply = TRY(openai::require_reasoning_backend(kTastesPrompt, list, "json", "tastes"));
  std::vector<Taste> kept;
  std::set<std::string> summaries;
  for (auto& t : parse_tastes(reply))
    if (summaries.insert(text::to_lower(text::trim(t.summary))).second) kept.push_back(std::move(t));
  const storage::EntitySource source{"", "Leisure", list, "episode"};
  for (const auto& t : kept) storage::upsert_world_entity(store, {t.name, "preference", t.summary}, source);
  vlog::info("world", "{} taste(s) generalised from {} sighting(s)", kept.size(), sightings.size());
  store.set_string_setting("tastes_generalised_at", std::to_string(now));
  return {};
}

void fade(const storage::Storage& store, int64_t now) {
  storage::age_workstreams(store, now - kFortnightMs);
  if (auto n = storage::prune_forgotten_edges(store, now); n > 0) vlog::info("world", "forgot {} faded edge(s)", n);
  if (auto n = storage::expire_stale_informational_statuses(store, now - kFortnightMs); n > 0)
    vlog::info("world", "cleared {} stale informational status(es)", n);
}

}  // namespace

std::string_view month_name(uint32_t month) {
  static constexpr std::array<std::string_view, 12> kNames = {
      "January", "February", "March",     "April",   "May",      "June",
      "July",    "August",   "September", "October", "November", "December"};
  return kNames[std::clamp<uint32_t>(month, 1, 12) - 1];
}

std::string entity_line(const storage::LeisureSighting& s) {
  return fmt::format("- {} ({}) seen on {} day{}, last {}", s.subject, s.context, s.seen_count,
                     s.seen_count == 1 ? "" : "s", storage::day_label(s.last_seen_at));
}

std::optional<Taste> taste_from(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto name = value.find("name");
  auto summary = value.find("summary");
  if (name == value.end() || !name->is_string() || summary == value.end() || !summary->is_string())
    return std::nullopt;
  Taste t{text::trim(name->get<std::string>()), text::trim(summary->get<std::string>())};
  if (t.name.empty() || t.name.size() > kMaxTasteName || t.summary.empty()) return std::nullopt;
  return t;
}

std::vector<Taste> parse_tastes(std::string_view reply) {
  auto j = json::parse(text::trim(reply), nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("tastes") || !j["tastes"].is_array()) return {};
  std::vector<Taste> out;
  for (const auto& e : j["tastes"]) {
    if (out.size() >= kMaxTastes) break;
    if (auto t = taste_from(e)) out.push_back(std::move(*t));
  }
  return out;
}

Result<size_t> apply_world_digest(const storage::Storage& store, std::string_view text,
                                  std::optional<timeref::Date> latest, const storage::EntitySource& source) {
  auto digest = TRY(deliberation::digest_world(known_entities_block(store, text), text, latest));
  retire_ended_facts(store, digest.retired, vclock::get().now_ms());
  for (const auto& u : digest.entities) {
    storage::EntitySighting s{u.name, u.kind, u.summary, u.status, u.status_kind, u.status_until, u.relation_to_user,
                              {}};
    for (const auto& f : u.facts) s.facts.emplace_back(f.kind, f.value);
    storage::upsert_world_entity(store, s, source);
  }
  if (!digest.entities.empty()) vlog::info("jobs", "world: {} entit(y/ies) revised", digest.entities.size());
  for (const auto& d : digest.dates) {
    // A day the calendar never has is a misread, not a date to remember.
    if (d.day < 1 || d.day > 31) continue;
    const std::string date_text = fmt::format("{} {}", d.day, month_name(d.month));
    if (storage::record_remembered_date(store, d.person, d.kind, date_text, d.quote, source))
      vlog::info("jobs", "dates: {} {} {}", vlog::content(d.person), d.kind, date_text);
  }
  return digest.entities.size();
}

Result<void> digest_conversation_world(const storage::Storage& store, const std::string& conversation_id) {
  auto digest = storage::conversation_digest(store, conversation_id, kDigestMessages);
  if (!digest || !conversation_involves_reader(store, conversation_id, digest->app_name, digest->title)) return {};
  std::optional<timeref::Date> latest;
  if (auto ts = storage::conversation_latest_ts(store, conversation_id)) latest = tasks::local_date_of(*ts);
  TRY(apply_world_digest(store, digest->text, latest,
                         {conversation_id, digest->app_name, digest->text, "thread"}));
  return {};
}

Result<size_t> reconcile_world(const storage::Storage& store) {
  size_t digested = 0;
  for (const auto& ep : storage::undigested_episodes(store, kEpisodesPerPass)) {
    TRY(digest_text_into_world(store, episode_text(ep), ep.apps.empty() ? "Screen" : ep.apps.front(), "episode"));
    storage::mark_world_digested(store, "episode", ep.id);
    ++digested;
  }
  for (const auto& m : storage::undigested_meetings(store, kMeetingsPerPass)) {
    TRY(digest_text_into_world(store, meeting_text(m), m.service, "meeting"));
    storage::mark_world_digested(store, "meeting", m.id);
    ++digested;
  }
  attach_workstreams(store);
  const int64_t now = vclock::get().now_ms();
  TRY(generalise_tastes(store, now));
  fade(store, now);
  return digested;
}

size_t learn_remote_documents(const storage::Storage& store, int64_t now_ms) {
  size_t learned = 0;
  for (const auto& doc : storage::supermemory_docs_to_learn(store, now_ms - 2'592'000'000, 15)) {
    std::string text = fmt::format("A document in their own Supermemory: {}\n\n{}", text::trim(doc.title), doc.text);
    storage::EntitySource source{doc.key, "Supermemory", text, "document"};
    auto r = apply_world_digest(store, text, timeref::local_date_of(doc.updated_ms), source);
    if (!r) {
      vlog::info("supermemory", "learning stopped: {}", r.error());
      break;
    }
    storage::mark_supermemory_doc_learned(store, doc.key, doc.text_hash);
    ++learned;
  }
  if (learned > 0) vlog::info("supermemory", "learned from {} document(s)", learned);
  return learned;
}

}  // namespace jobs
