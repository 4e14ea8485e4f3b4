// Stand-in bodies while the job code is written.
#include "agents/coding_jobs.h"

namespace coding {
Result<int> post_report(const ReportRequest&) { return 0; }
void report(std::string_view, std::string_view, const std::vector<nlohmann::json>&) {}
void report_fail(std::string_view, std::string_view, std::string_view) {}
std::optional<std::string> agent_segment(std::string_view) { return std::nullopt; }
void run_job(shell::App&, const JobStart&) {}
std::optional<std::string> step_text(std::string_view, const nlohmann::json&) { return std::nullopt; }
std::string short_path(std::string_view p) { return std::string(p); }
std::string branch_words(std::string_view) { return "change"; }
std::string branch_name(std::string_view, std::string_view) { return {}; }
std::optional<FileChange> numstat_entry(std::string_view) { return std::nullopt; }
std::optional<std::string> loop_for_job(const storage::Storage&, std::string_view, std::string_view) {
  return std::nullopt;
}
std::string memory_lines(const storage::Storage&) { return {}; }
std::string job_prompt(std::string_view, std::string_view, std::string_view) { return {}; }
std::vector<std::string> tool_args(std::string_view, const std::string&, bool) { return {}; }
LineOutcome read_tool_line(std::string_view, std::string_view) { return {}; }
Batcher::Batcher(Sink sink) : sink_(std::move(sink)), last_ns_(0) {}
void Batcher::add(std::vector<nlohmann::json>) {}
void Batcher::tick() {}
void Batcher::flush() {}
std::optional<jsonx::ordered_json> review_change(std::string_view, std::string_view, std::string_view,
                                                 std::string_view, const std::vector<FileChange>&, std::string_view) {
  return std::nullopt;
}
std::optional<jsonx::ordered_json> read_review(std::string_view) { return std::nullopt; }
void stop_after(std::string, std::string, int) {}
bool limit_reached(std::string_view, std::string_view, int) { return false; }
void wake_watchdogs() {}
bool stop_job(std::string_view) { return false; }
bool is_cloud_job(std::string_view) { return false; }
void push_job(std::string_view, std::string_view) {}
void discard_job(std::string_view, std::string_view) {}
Result<void> publish_base(std::string_view) { return {}; }
std::optional<std::string> github_slug(std::string_view) { return std::nullopt; }
uint64_t unpushed_base_commits(const JobMeta&) { return 0; }
std::string commit_message(std::string_view) { return {}; }
void set_library(Library) {}
std::optional<Size> picture_size(std::string_view) { return std::nullopt; }
std::vector<std::string> draw_pages(std::string_view, const std::string&, std::optional<Size>) { return {}; }
Result<nlohmann::json> agent_code(std::string_view) { return nullptr; }
Result<void> agent_code_action(std::string_view, std::string_view, std::string_view) { return {}; }
void with_coding(agents::Agent&) {}
}  // namespace coding

namespace cloud_coding {
void request_stop(std::string_view) {}
bool stop_requested(std::string_view) { return false; }
}  // namespace cloud_coding

namespace agent_browser {
std::optional<std::string> chrome_app() { return std::nullopt; }
}  // namespace agent_browser
