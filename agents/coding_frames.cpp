// The coding frames of the line relay: start, push, stop and discard of a
// job, each handed to a thread of its own so the relay never waits.
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "agents/coding_jobs.h"
#include "agents/coding_setup.h"
#include "agents/cloud_coding.h"
#include "core/app.h"
#include "core/log.h"
#include "core/text.h"
#include "storage/storage.h"

namespace cloud_coding {
namespace {
std::mutex stop_mutex;
std::set<std::string, std::less<>>& stop_set() {
  static std::set<std::string, std::less<>> s;
  return s;
}
}  // namespace

void request_stop(std::string_view job_id) {
  std::lock_guard lock(stop_mutex);
  stop_set().emplace(job_id);
}

bool stop_requested(std::string_view job_id) {
  std::lock_guard lock(stop_mutex);
  return stop_set().contains(job_id);
}

void clear_stop(std::string_view job_id) {
  std::lock_guard lock(stop_mutex);
  if (auto it = stop_set().find(job_id); it != stop_set().end()) stop_set().erase(it);
}

}  // namespace cloud_coding

namespace coding {
namespace {

using json = nlohmann::json;

std::string text_field(const json& frame, const char* key) {
  auto it = frame.find(key);
  return it != frame.end() && it->is_string() ? it->get<std::string>() : std::string();
}

template <class F>
void on_thread(std::string_view job_id, F&& work) {
  try {
    std::thread(std::forward<F>(work)).detach();
  } catch (const std::system_error& e) {
    vlog::info("coding", "job {}: no thread: {}", text::first_chars(job_id, 8), e.what());
  }
}

void start_step(shell::App& app, const JobStart& start) {
  auto db_state = app.state<storage::Storage>();
  if (!db_state) return;
  const storage::Storage& db = **db_state;
  auto hooks = current_review_hooks();
  if (auto reason = hooks.readiness ? hooks.readiness(db) : std::nullopt) {
    if (auto r = coding_setup::open_setup(app, "An agent wants to start a coding job. " + *reason); !r)
      vlog::info("coding", "could not open the set-up: {}", r.error());
    report_fail(start.agent_id, start.job_id,
                *reason +
                    " I opened the steps to connect a coding tool for you. It takes a minute, nothing runs until "
                    "you finish, and then ask me again.");
    return;
  }
  auto setup = coding_setup::load(db);
  if (setup.done && setup.where == "cloud" && setup.cloud) {
    std::string repo;
    for (const auto& r : setup.repos) {
      auto slash = r.rfind('/');
      if (text::ascii_iequal(slash == std::string::npos ? r : r.substr(slash + 1), start.folder)) {
        repo = r;
        break;
      }
    }
    if (repo.empty() && !setup.repos.empty()) repo = setup.repos.front();
    cloud_coding::start(app, start.agent_id, start.job_id, *setup.cloud, repo, start.task);
    return;
  }
  run_job(app, start);
}

}  // namespace

bool is_cloud_job(std::string_view job_id) {
  if (!plain_job_id(job_id)) return false;
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(jobs_dir()) / "cloud" / fmt::format("{}.json", job_id), ec);
}

void on_frame(shell::App& app, const json& frame) {
  if (!frame.is_object()) return;
  const std::string agent_id = text_field(frame, "agent_id");
  const std::string job_id = text_field(frame, "job_id");
  if (agent_id.empty() || !plain_job_id(job_id)) return;
  const std::string type = text_field(frame, "type");
  shell::App* a = &app;
  if (type == "code_start") {
    auto cont = frame.find("continue");
    JobStart start{agent_id, job_id, text_field(frame, "tool"), text_field(frame, "folder"), text_field(frame, "task"),
                   cont != frame.end() && cont->is_boolean() && cont->get<bool>()};
    (void)app.emit("agent-changed", json{{"id", agent_id}});
    on_thread(job_id, [a, start = std::move(start)] { start_step(*a, start); });
  } else if (type == "code_push") {
    if (is_cloud_job(job_id)) {
      report(agent_id, job_id,
             {nlohmann::ordered_json{{"kind", "say"},
                   {"text",
                    "This one ran in the cloud, so its work is already on GitHub. Open it from the card to review and "
                    "merge it there."}}});
      return;
    }
    on_thread(job_id, [agent_id, job_id] { push_job(agent_id, job_id); });
  } else if (type == "code_stop") {
    if (is_cloud_job(job_id)) cloud_coding::request_stop(job_id);
    else stop_job(job_id);
  } else if (type == "code_discard") {
    on_thread(job_id, [agent_id, job_id] { discard_job(agent_id, job_id); });
  }
}

}  // namespace coding
