#pragma once
// The episode store: stretches of one activity in the user's days and the
// ended sessions waiting to be grouped into them, the workstreams that
// episodes are filed under, and the written summaries of activity.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "storage/sessions/sessions.h"

struct sqlite3;

namespace storage {

class Storage;
struct MemoryEdge;

// ---- Episodes ----

struct Episode {
  std::string id;
  int64_t started_at = 0;
  int64_t ended_at = 0;
  int64_t duration_minutes = 0;  // never negative
  std::string title;
  std::string activity;  // work, comms, meeting, leisure, admin or other
  std::optional<std::string> subject;
  std::vector<std::string> apps;  // empty when the stored list is unreadable
  std::optional<std::string> summary;
  std::optional<std::string> meeting_id;
};
// The keys in field order; absent values are null.
nlohmann::ordered_json episode_json(const Episode& e);

// What the builder writes for a new episode.
struct NewEpisode {
  int64_t started_at = 0;
  int64_t ended_at = 0;
  std::string title;
  std::string activity;
  std::optional<std::string> subject;
  std::vector<std::string> apps;
  std::optional<std::string> summary;
  std::optional<std::string> meeting_id;
};

// One ended session waiting for an episode; the three lists are the
// builder's to fill.
struct SessionMoment {
  std::string id, title, kind, source_app;
  int64_t started_at = 0;
  int64_t ended_at = 0;
  std::vector<std::string> window_titles, urls, samples;
};

struct EpisodeForExport {
  std::string title, activity;
  std::optional<std::string> subject, summary;
};

// The newest episodes, at most limit / those started in [start, end),
// newest first, at most 500. Both throw StorageError ("failed to prepare
// episodes query" / "failed to query episodes").
std::vector<Episode> newest_episodes(const Storage& store, int64_t limit);
std::vector<Episode> episodes_between(const Storage& store, int64_t start, int64_t end);
// Those started in [from, to), newest first, at most limit. Throws as
// newest_episodes.
std::vector<Episode> episodes_started_between(const Storage& store, int64_t from, int64_t to, int64_t limit);
// Writes an episode with a new id and gives it the sessions, in one
// transaction, so a failure leaves neither (an episode whose sessions still
// wait would be cut again next pass, into a duplicate); the new id, or the
// store's error ("failed to insert episode").
Result<std::string> insert_episode(const Storage& store, const NewEpisode& episode,
                                   const std::vector<std::string>& session_ids = {});
// (id, title subject summary) of every episode; empty on failure.
std::vector<std::pair<std::string, std::string>> episode_texts(const Storage& store);
// The turns of the episode's sessions, sessions oldest first. Throws
// StorageError ("failed to prepare episode turns query" / "failed to query
// episode turns").
std::vector<SessionTurn> get_episode_turns(const Storage& store, std::string_view episode_id);
std::optional<EpisodeForExport> episode_for_export(const Storage& store, std::string_view id);
// Episodes not yet folded into the world model (leisure and unsummarised
// ones left out) / work and meeting episodes of the last 30 days with no
// workstream, newest first. Throw as newest_episodes.
std::vector<Episode> undigested_episodes(const Storage& store, int64_t limit);
std::vector<Episode> episodes_without_workstream(const Storage& store, int64_t limit);
// The episodes whose id is one of `ids`, in the episodes' order.
std::vector<Episode> episodes_with_ids(std::vector<Episode> episodes, const std::vector<std::string>& ids);

// Ended sessions without an episode that ended by `until` and started at
// or after `since`, oldest first. Throws StorageError ("failed to prepare
// unepisoded sessions query" / "failed to query unepisoded sessions").
std::vector<SessionMoment> sessions_awaiting_episode(const Storage& store, int64_t until, int64_t since, int64_t limit);
// All ended sessions without an episode started since then; 0 on failure.
int64_t sessions_awaiting_episode_count(const Storage& store, int64_t since);
// Gives each session the episode, or marks it "discarded" without one; all
// or none, so a failure leaves every session waiting.
Result<void> attach_sessions_to_episode(const Storage& store, const std::vector<std::string>& session_ids,
                                        const std::optional<std::string>& episode_id);

// ---- Workstreams ----

struct Workstream {
  std::string id, title, status;
  std::optional<std::string> summary;
  int64_t first_seen_at = 0, last_seen_at = 0, minutes = 0;
};
nlohmann::ordered_json workstream_json(const Workstream& w);

// One node linked to a workstream, with the strength of its edge.
struct WorkstreamLink {
  std::string id, label;
  double strength = 0;
  int64_t reinforced = 0;
  int64_t last_seen_at = 0;
};

struct WorkstreamDetail {
  Workstream stream;
  std::vector<WorkstreamLink> people, meetings, tasks;
  int64_t episodes = 0;
};
nlohmann::ordered_json workstream_detail_json(const WorkstreamDetail& d);

// The workstream whose title matches (ASCII case ignored, or similar by
// shared words), else a new active one with the trimmed title.
std::string find_or_create_workstream(const Storage& store, std::string_view title, int64_t seen_at);
// Files work under it: last seen never moves back, minutes (negative as 0)
// are added, and it is active again. Failures are ignored.
void touch_workstream(const Storage& store, std::string_view id, int64_t seen_at, int64_t minutes);
// Active workstreams last seen before the time turn dormant; how many.
int64_t age_workstreams(const Storage& store, int64_t before);
// All workstreams, most recently seen first; empty on failure.
std::vector<Workstream> list_workstreams(const Storage& store);
// The workstream with the people, meetings and loops linked to it; none
// for an unknown id.
std::optional<WorkstreamDetail> workstream_detail(const Storage& store, std::string_view id, int64_t now);
// The same from the edges at the workstream, in their order.
WorkstreamDetail workstream_detail_from_edges(const Storage& store, Workstream stream,
                                              const std::vector<MemoryEdge>& edges);

// Episode id -> the title of a workstream linked to it (when several are,
// the last row read); empty on any failure.
std::unordered_map<std::string, std::string> workstream_titles_by_episode(const Storage& store);

// ---- Summaries ----

// Ended sessions of one local day and kind without a day summary.
struct SessionDay {
  std::string day;  // YYYY-MM-DD
  std::string kind, source_app;
  int64_t started_at = 0, ended_at = 0;
  int64_t sessions = 0;
  int64_t produced = 0;  // loops made from the app during the span
};

struct StoredSummary {
  std::string kind;
  std::optional<std::string> app_name;
  std::string text;
  int64_t started_at = 0, ended_at = 0;
};

struct NewSummary {
  std::string kind, ref_id;
  std::optional<std::string> app_name, title;
  std::string text;
  int64_t started_at = 0, ended_at = 0;
  int64_t event_count = 0;
};

// Writes the summary of (kind, ref_id), or rewrites its text, end, count
// and time and marks it for embedding again; the row's id, 0 when it
// cannot be read back.
int64_t record_summary(const Storage& store, const NewSummary& summary);
std::optional<StoredSummary> summary_by_id(const Storage& store, int64_t id);
// (id, text) of summaries longer than 20 characters trimmed that wait for
// embedding, oldest first / that no relation reading has seen, newest
// first. Empty on failure.
std::vector<std::pair<int64_t, std::string>> summaries_needing_embedding(const Storage& store, int64_t limit);
std::vector<std::pair<int64_t, std::string>> summaries_needing_edges(const Storage& store, int64_t limit);
void mark_summaries_embedded(const Storage& store, const std::vector<int64_t>& ids, int64_t at);
// Day groups whose sessions all ended more than settle_ms ago, busiest
// (most loops produced) first, then most recent. Empty on failure.
std::vector<SessionDay> session_days_needing_summary(const Storage& store, int64_t settle_ms, int64_t limit);

}  // namespace storage

namespace storage::held {

// On a held connection inside the caller's transaction: each session's
// episode id set to `value` (an id or "discarded").
Result<void> attach_sessions(sqlite3* conn, const std::vector<std::string>& session_ids, std::string_view value);

// On a held connection: (title, started_at) of the episodes of a meeting
// note in start order, or the error's text.
Result<std::vector<std::pair<std::string, int64_t>>> episodes_of_meeting(sqlite3* conn, std::string_view meeting_id);

// On a held connection: the display title of a memory node (person, task,
// episode, meeting or workstream); the id itself for any other kind, no
// row or a failure.
std::string memory_item_title(sqlite3* conn, std::string_view kind, std::string_view id);

}  // namespace storage::held
