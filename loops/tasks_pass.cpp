// The extraction pass over captured chat and mail screens, and the manual
// scan that also reads the conversations waiting for extraction.
#include "loops/tasks_pass.h"

#include <fmt/format.h>

#include <charconv>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/app.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "loops/conversation_extract.h"
#include "loops/deliberation.h"
#include "loops/tasks.h"
#include "storage/conversations/conversations.h"
#include "storage/events/events.h"
#include "storage/loops/loops.h"

namespace tasks {
namespace {

constexpr std::string_view kModelLabel = "gpt-5.6-terra";
constexpr int64_t kEventLimit = 60;
constexpr int kRefusalsBeforeSkip = 3;

std::mutex g_pass_mutex;

// Refusals of a batch by its first event, for the life of the process.
std::mutex g_refusals_mutex;
std::map<std::string, int, std::less<>> g_refusals;

std::string optional_form(const std::optional<std::string>& s) {
  return s ? fmt::format("Some(\"{}\")", *s) : std::string("None");
}

// The HTTP status a refused request reported, when the error names one.
std::optional<int> refused_status(std::string_view error) {
  constexpr std::string_view kPrefix = "OpenAI returned HTTP ";
  if (!error.starts_with(kPrefix) || error.size() < kPrefix.size() + 3) return std::nullopt;
  int status = 0;
  auto digits = error.substr(kPrefix.size(), 3);
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), status);
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  return status;
}

// A refusal that asking again will not change: 4xx other than
// unauthorised (a session to refresh), time-out and rate limit.
bool non_transient(std::string_view error) {
  auto status = refused_status(error);
  return status && *status >= 400 && *status < 500 && *status != 401 && *status != 408 && *status != 429;
}

std::string batch_key(const ConversationBatch& b) {
  return fmt::format("{}\x1f{}\x1f{}", b.app_name, b.window_title.value_or(""), b.first_time);
}

// How often this batch has now been refused.
int count_refusal(const std::string& key) {
  std::lock_guard lock(g_refusals_mutex);
  return ++g_refusals[key];
}
void forget_refusals(const std::string& key) {
  std::lock_guard lock(g_refusals_mutex);
  g_refusals.erase(key);
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// The first "URL:" line of the batch that has an address after it.
std::optional<std::string> first_address(const ConversationBatch& b) {
  for (const auto& content : b.texts)
    for (const auto& raw : lines_of(content)) {
      std::string line = text::trim(raw);
      if (!line.starts_with("URL:")) continue;
      std::string address = text::trim(std::string_view(line).substr(4));
      if (!address.empty()) return address;
    }
  return std::nullopt;
}

std::optional<std::string> batch_site(const ConversationBatch& b) {
  if (!storage::is_browser_app(b.app_name)) return std::nullopt;
  if (auto address = first_address(b))
    if (auto name = storage::web_app_name(*address)) return name;
  return conversations::messaging_app_name(b.window_title.value_or(""));
}

}  // namespace

std::vector<ConversationBatch> group_batches(const std::vector<storage::Event>& events) {
  std::vector<ConversationBatch> out;
  for (const auto& e : events) {
    if (!out.empty() && out.back().app_name == e.app_name && out.back().window_title == e.window_title) {
      auto& b = out.back();
      b.texts.push_back(e.content);
      b.latest_event_id = e.id;
      b.last_time = e.ts_utc;
      continue;
    }
    out.push_back(ConversationBatch{e.app_name, {e.content}, e.window_title, e.id, e.ts_utc, e.ts_utc});
  }
  return out;
}

std::string clean_batch_text(const ConversationBatch& batch) {
  std::string out;
  std::set<std::string> seen;
  bool had_url = false;
  for (const auto& content : batch.texts)
    for (const auto& raw : lines_of(content)) {
      std::string line = text::trim(raw);
      if (line.empty() || line == "---") continue;
      if (line.starts_with("URL:")) {
        if (had_url) continue;
        had_url = true;
      }
      if (!seen.insert(text::to_lower(line)).second) continue;
      if (!out.empty()) out.push_back('\n');
      out += line;
    }
  return out;
}

std::string summary_text(const ExtractionSummary& s) {
  return fmt::format("backend_available={} model={} events={} batches={} tasks_found={} errors={}",
                     s.backend_available, optional_form(s.model), s.events, s.batches, s.tasks_found, s.errors);
}

nlohmann::ordered_json summary_json(const ExtractionSummary& s) {
  return {{"backend_available", s.backend_available}, {"model", jsonx::or_null(s.model)},
          {"events_scanned", s.events},                {"batches_processed", s.batches},
          {"tasks_found", s.tasks_found},              {"errors", s.errors}};
}

void reset_refusals_for_tests() {
  std::lock_guard lock(g_refusals_mutex);
  g_refusals.clear();
}

ExtractionSummary run_extraction_pass(shell::App& app, bool manual, std::optional<int64_t> lookback_start) {
  // Tried, never waited for; released on every way out of this function.
  std::unique_lock pass(g_pass_mutex, std::try_to_lock);
  if (!pass.owns_lock()) return {};
  auto state = app.state<storage::Storage>();
  if (!state) {
    vlog::info("tasks", "extraction pass skipped: {}", state.error());
    return {};
  }
  const storage::Storage& db = **state;
  const int64_t now = vclock::get().now_ms();
  if (!manual) db.set_int_setting("last_task_extraction_run_ts", now);
  if (!deliberation::has_reasoning_backend()) return {};

  ExtractionSummary summary;
  summary.model = std::string(kModelLabel);
  summary.backend_available = true;
  const int64_t watermark = db.get_int_setting("last_task_extraction_watermark_ts", 0);
  int64_t start = watermark;
  if (manual && lookback_start) start = std::min(watermark, *lookback_start);

  auto events = storage::get_events_since_for_apps(db, start, storage::get_task_source_apps(db), storage::effective_task_source_sites(db),
                                             kEventLimit);
  summary.events = static_cast<int64_t>(events.size());
  if (events.empty()) return summary;

  SnippetVerdicts verdicts;
  int64_t position = start;
  for (const auto& batch : group_batches(events)) {
    std::string cleaned = clean_batch_text(batch);
    if (text::trim(cleaned).empty()) {
      position = std::max(position, batch.last_time);
      continue;
    }
    auto site = batch_site(batch);
    ++summary.batches;
    auto found = extract_tasks(cleaned, batch.last_time);
    if (!found) {
      vlog::info("tasks", "extraction failed for {} [{}] (batch starting {}): {}", batch.app_name,
                 vlog::content(optional_form(batch.window_title)), batch.first_time, found.error());
      summary.errors = 1;
      const std::string key = batch_key(batch);
      // A batch refused for what it is would block every later event for
      // ever: after the third such refusal it is passed over.
      if (non_transient(found.error()) && count_refusal(key) >= kRefusalsBeforeSkip) {
        forget_refusals(key);
        vlog::info("tasks", "skipped batch of {} [{}] (batch starting {}) after {} refusals", batch.app_name,
                   vlog::content(optional_form(batch.window_title)), batch.first_time, kRefusalsBeforeSkip);
        position = std::max(position, batch.last_time);
        continue;
      }
      break;
    }
    forget_refusals(batch_key(batch));
    for (auto& candidate : *found) {
      if (add_extracted_task(app, db, std::move(candidate), batch.latest_event_id, std::nullopt, batch.app_name,
                             batch.window_title, cleaned, batch.last_time, site, &verdicts))
        ++summary.tasks_found;
    }
    position = std::max(position, batch.last_time);
  }
  db.set_int_setting("last_task_extraction_watermark_ts", std::max(watermark, position));
  return summary;
}

void run_extraction_pass_now(shell::App& app) {
  std::thread([&app] {
    try {
      auto summary = run_extraction_pass(app, false, std::nullopt);
      vlog::info("tasks", "automatic scan: {}", summary_text(summary));
    } catch (const std::exception& e) {
      vlog::info("tasks", "automatic scan failed: {}", e.what());
    }
  }).detach();
}

ExtractionSummary run_manual_scan(shell::App& app) {
  ExtractionSummary summary = run_extraction_pass(app, true, vclock::get().now_ms() - 10'800'000);
  auto state = app.state<storage::Storage>();
  if (!state) return summary;
  const storage::Storage& db = **state;
  auto pending = storage::conversations_with_pending_extraction(db);
  if (!pending) {
    vlog::info("tasks", "manual scan: {}", pending.error());
    return summary;
  }
  for (const auto& id : *pending) {
    const int64_t fresh =
        storage::count_conversation_messages_after(db, id, storage::get_conversation_extraction_ts(db, id));
    auto added = extract_from_conversation(app, id);
    if (!added) {
      vlog::info("tasks", "manual scan: conversation extraction failed for {}: {}", id, added.error());
      ++summary.errors;
      continue;
    }
    ++summary.batches;
    summary.tasks_found += *added;
    summary.events += fresh;
  }
  return summary;
}

nlohmann::ordered_json run_task_extraction_now(shell::App& app) {
  vlog::info("tasks", "manual scan requested");
  auto summary = run_manual_scan(app);
  vlog::info("tasks", "manual scan result: {}", summary_text(summary));
  return summary_json(summary);
}

}  // namespace tasks
