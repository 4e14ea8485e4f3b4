// The episode builder: ended sessions grouped into runs, each run shown to
// the model as moments, and the drafts it returns checked and stored.
#include "memory/episodes.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "models/openai.h"
#include "storage/events/events.h"
#include "storage/meetings/meetings.h"
#include "storage/notes/notes.h"
#include "storage/storage.h"

namespace episodes {
namespace {

using json = nlohmann::json;
using storage::SessionMoment;

constexpr int64_t kMaxGapMs = 1'200'000;
constexpr size_t kMaxRun = 24;
constexpr int64_t kMinRunMs = 90'000;
constexpr int64_t kSettleMs = 180'000;
constexpr int64_t kSightingMinMs = 120'000;
constexpr size_t kOneUrlFrom = 9;
constexpr size_t kMaxTitleBytes = 120;

constexpr std::string_view kActivities[] = {"work", "comms", "meeting", "leisure", "admin", "other"};

constexpr std::string_view kSystemPrompt =
    "You are reading a stretch of someone's day, captured from their screen, and dividing it into EPISODES: "
    "continuous stretches where they were doing one thing.\n\n"
    "You are given MOMENTS in time order. Each has a time, an app, the window titles, the page URLs and a sample "
    "of the text on screen.\n\n"
    "Group adjacent moments by what the titles, URLs and text say, not by app: one browser can hold several "
    "episodes in a row, several apps are often one episode, and a glance in passing belongs to the episode "
    "around it or to none.\n\n"
    "For each episode return:\n"
    "- start_index and end_index (inclusive);\n"
    "- a specific title of 4-9 words; name an app only when the app is the point;\n"
    "- exactly one activity: work = building, writing, designing, researching for a purpose; comms = messages, "
    "chat, email; meeting = a live call with other people; leisure = film, television, music, games, reading for "
    "pleasure, browsing with no task; admin = banking, bills, forms, settings, accounts; other = genuinely none "
    "of these;\n"
    "- a subject: the specific thing, or null;\n"
    "- a concrete one- or two-sentence summary.\n\n"
    "DROP runs without real content rather than manufacture episodes. Returning fewer, truer episodes is the "
    "goal. Never invent a subject.\n\n"
    "Respond with a single JSON object of the form {\"episodes\": [{\"start_index\": 0, \"end_index\": 2, "
    "\"title\": \"...\", \"activity\": \"work\", \"subject\": \"...\" or null, \"summary\": \"...\"}]}.";

struct Draft {
  size_t start = 0, end = 0;
  std::string title, activity;
  std::optional<std::string> subject, summary;
};

std::optional<size_t> index_in(const json& d, const char* key, size_t moments) {
  auto it = d.find(key);
  if (it == d.end() || !(it->is_number_integer() || it->is_number_unsigned())) return std::nullopt;
  if (it->is_number_integer() && it->get<int64_t>() < 0) return std::nullopt;
  const uint64_t n = it->get<uint64_t>();
  if (n >= moments) return std::nullopt;
  return static_cast<size_t>(n);
}

std::optional<std::string> nonblank(const json& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end() || !it->is_string()) return std::nullopt;
  std::string t = text::trim(it->get<std::string>());
  if (t.empty()) return std::nullopt;
  return t;
}

// The usable drafts of a reply; none when the reply is not strict JSON.
std::vector<Draft> read_drafts(std::string_view reply, size_t moments) {
  auto parsed = jsonx::parse_strict(text::trim(reply));
  if (!parsed || !parsed->is_object()) return {};
  auto list = parsed->find("episodes");
  if (list == parsed->end() || !list->is_array()) return {};
  std::vector<Draft> out;
  for (const auto& d : *list) {
    if (!d.is_object()) continue;
    auto start = index_in(d, "start_index", moments), end = index_in(d, "end_index", moments);
    if (!start || !end || *start > *end) continue;
    auto title = nonblank(d, "title");
    if (!title || title->size() > kMaxTitleBytes) continue;
    auto activity = nonblank(d, "activity");
    if (!activity) continue;
    std::string lower = text::to_lower(*activity);
    if (std::find(std::begin(kActivities), std::end(kActivities), lower) == std::end(kActivities)) continue;
    out.push_back({*start, *end, std::move(*title), std::move(lower), nonblank(d, "subject"), nonblank(d, "summary")});
  }
  return out;
}

bool leisure_recorded(const storage::Storage& store) {
  auto v = store.get_string_setting("record_leisure");
  return !v || *v == "true";
}

Result<void> discard(const storage::Storage& store, const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  return storage::attach_sessions_to_episode(store, ids, std::nullopt);
}

std::vector<std::string> ids_of(const std::vector<SessionMoment>& run) {
  std::vector<std::string> ids;
  for (const auto& s : run) ids.push_back(s.id);
  return ids;
}

Result<void> store_draft(const storage::Storage& store, const std::vector<SessionMoment>& run, const Draft& d,
                         bool record_leisure, size_t& written) {
  std::vector<std::string> ids;
  storage::NewEpisode e;
  e.started_at = run[d.start].started_at;
  e.ended_at = run[d.start].ended_at;
  for (size_t i = d.start; i <= d.end; ++i) {
    const auto& s = run[i];
    ids.push_back(s.id);
    e.started_at = std::min(e.started_at, s.started_at);
    e.ended_at = std::max(e.ended_at, s.ended_at);
    if (std::find(e.apps.begin(), e.apps.end(), s.source_app) == e.apps.end()) e.apps.push_back(s.source_app);
  }
  if (d.activity == "leisure" && !record_leisure) return discard(store, ids);
  e.title = d.title;
  e.activity = d.activity;
  e.subject = d.subject;
  e.summary = d.summary;
  if (d.activity == "meeting")
    if (auto m = storage::meeting_overlapping(store, e.started_at, e.ended_at)) e.meeting_id = m->first;
  TRY(storage::insert_episode(store, e, ids));
  ++written;
  if (d.activity == "leisure" && e.ended_at - e.started_at >= kSightingMinMs && e.subject)
    storage::record_leisure_sighting(store, *e.subject, e.title, e.started_at);
  return {};
}

Result<void> handle_run(const storage::Storage& store, std::vector<SessionMoment> run, bool record_leisure,
                        size_t& written) {
  if (run.back().ended_at - run.front().started_at < kMinRunMs) return discard(store, ids_of(run));
  for (auto& s : run) {
    auto signals = storage::span_signals(store, s.started_at, s.ended_at);
    s.window_titles = std::move(signals.titles);
    s.urls = std::move(signals.page_urls);
    s.samples = std::move(signals.samples);
    if (run.size() >= kOneUrlFrom && s.urls.size() > 1) s.urls.resize(1);
  }
  const std::string reply = TRY(openai::chat_text(kSystemPrompt, moments_text(run), "episode",
                                                  json{{"type", "json_object"}}));
  const auto drafts = read_drafts(reply, run.size());
  std::vector<bool> handled(run.size(), false);
  for (const auto& d : drafts) {
    TRY(store_draft(store, run, d, record_leisure, written));
    for (size_t i = d.start; i <= d.end; ++i) handled[i] = true;
  }
  std::vector<std::string> rest;
  for (size_t i = 0; i < run.size(); ++i)
    if (!handled[i]) rest.push_back(run[i].id);
  return discard(store, rest);
}

}  // namespace

int64_t lookback_start() {
  const int64_t now = vclock::get().now_ms();
  return now - (openai::economy() ? 172'800'000 : 432'000'000);
}

std::vector<std::vector<SessionMoment>> cut_runs(std::vector<SessionMoment> sessions) {
  std::vector<std::vector<SessionMoment>> runs;
  for (auto& s : sessions) {
    if (runs.empty() || runs.back().size() >= kMaxRun || s.started_at - runs.back().back().ended_at > kMaxGapMs)
      runs.emplace_back();
    runs.back().push_back(std::move(s));
  }
  return runs;
}

std::string moments_text(const std::vector<SessionMoment>& run) {
  std::string out;
  for (size_t i = 0; i < run.size(); ++i) {
    const auto& s = run[i];
    const int64_t minutes = std::max<int64_t>(1, (s.ended_at - s.started_at) / 60'000);
    out += fmt::format("MOMENT {}\n  time: {} for {} min\n  app: {}\n", i, storage::time_label(s.started_at), minutes,
                       s.source_app);
    if (!s.window_titles.empty()) out += fmt::format("  windows: {}\n", fmt::join(s.window_titles, " | "));
    if (!s.urls.empty()) out += fmt::format("  pages: {}\n", fmt::join(s.urls, " | "));
    if (!s.samples.empty()) out += fmt::format("  text: {}\n", fmt::join(s.samples, " // "));
  }
  return out;
}

Result<size_t> build_pass(const storage::Storage& store) {
  const bool economy = openai::economy();
  const int64_t now = vclock::get().now_ms();
  auto sessions = storage::sessions_awaiting_episode(store, now - kSettleMs, lookback_start(), economy ? 20 : 60);
  if (sessions.empty()) return 0;
  const bool record_leisure = leisure_recorded(store);
  size_t written = 0;
  for (auto& run : cut_runs(std::move(sessions))) TRY(handle_run(store, std::move(run), record_leisure, written));
  return written;
}

}  // namespace episodes
