#pragma once
// The extraction pass over captured events of messaging apps and sites: one
// batch per run of one app and window, read once on a watermark.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/events/events.h"
#include "storage/storage.h"

namespace shell {
class App;
}

namespace tasks {

struct ConversationBatch {
  std::string app_name;
  std::vector<std::string> texts;
  std::optional<std::string> window_title;
  int64_t latest_event_id = 0;
  int64_t first_time = 0;
  int64_t last_time = 0;
};

struct ExtractionSummary {
  std::optional<std::string> model;
  int64_t events = 0;
  int64_t batches = 0;
  int64_t tasks_found = 0;
  int64_t errors = 0;
  bool backend_available = false;
};

// Consecutive events of the same app and title, in order.
std::vector<ConversationBatch> group_batches(const std::vector<storage::Event>& events);
// Trimmed lines without blanks, "---", repeated "URL:" lines and repeats
// (letter case ignored), joined with line feeds.
std::string clean_batch_text(const ConversationBatch& batch);

ExtractionSummary run_extraction_pass(shell::App& app, bool manual, std::optional<int64_t> lookback_start);
// One automatic pass on a thread of its own, with its summary line.
void run_extraction_pass_now(shell::App& app);
// The manual scan: the pass with a look-back of three hours.
ExtractionSummary run_manual_scan(shell::App& app);

// "backend_available={} model={} events={} batches={} tasks_found={} errors={}"
std::string summary_text(const ExtractionSummary& s);
// {"backend_available", "model", "events_scanned", "batches_processed",
// "tasks_found", "errors"}
nlohmann::ordered_json summary_json(const ExtractionSummary& s);

// The manual scan command's body, with its two log lines.
nlohmann::ordered_json run_task_extraction_now(shell::App& app);

// Tests: forgets the refusal counts of batches.
void reset_refusals_for_tests();

}  // namespace tasks
