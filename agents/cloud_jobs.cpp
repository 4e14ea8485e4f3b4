// Handing one coding job to a cloud service (Claude Code's cloud, Codex
// cloud, Copilot, Cursor) and following it to its end, with a job file that
// lets following resume after a restart.
#include <sys/wait.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "agents/cloud_coding.h"
#include "agents/coding.h"
#include "agents/coding_jobs.h"
#include "agents/coding_setup.h"
#include "core/accounts.h"
#include "core/app.h"
#include "core/clock.h"
#include "core/clock_sleep.h"
#include "platform/keychain.h"
#include "core/log.h"
#include "core/text.h"
#include "models/endpoints.h"
#include "platform/child_process.h"
#include "storage/storage.h"

namespace cloud_coding {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* kUnreachable = "Couldn't reach it just now. Check the internet connection and try again.";
constexpr const char* kFirstSuffix =
    "Work on a new branch made for this job, never on the default branch. Make the change there, then run the "
    "project's quick build or tests to check it when there are some. When it is ready, push that branch and open a "
    "pull request for the person to review. Do not merge, do not push to any other branch, and do not change "
    "repository settings: the person reviews the pull request and merges it themselves. End with two or three "
    "plain sentences on what you changed and whether the checks passed.";
constexpr const char* kCodexSuffix =
    "Make the change, then run the project's quick build or tests to check it when there are some. Do not merge, "
    "push, or change repository settings: the person looks over the change and opens the pull request themselves. "
    "End with two or three plain sentences on what you changed and whether the checks passed.";

constexpr int64_t kFirstPollMs = 10'000;
constexpr int64_t kPollMs = 30'000;
constexpr int64_t kStepMs = 2'000;
constexpr int64_t kLimitMs = 2'700'000;
constexpr int64_t kWatchStepMs = 250;
constexpr int64_t kWatchCapMs = 180'000;
constexpr int64_t kAfterLinkMs = 15'000;

int64_t now_ms() { return vclock::get().now_ms(); }

std::string id8(std::string_view job_id) { return text::first_chars(job_id, 8); }

uint64_t seconds_since(int64_t start_ms) { return uint64_t(std::max<int64_t>(0, now_ms() - start_ms) / 1000); }

std::string first_prompt(std::string_view task) { return std::string(task) + "\n\n" + kFirstSuffix; }

std::string authority_slash(const std::string& base) { return coding::web_authority(base) + "/"; }

// The member `key` of an object; null when `v` is no object or lacks it
// (a reply of any shape is read without throwing).
const json& member(const json& v, const char* key) {
  static const json kNone;
  if (!v.is_object()) return kNone;
  auto it = v.find(key);
  return it == v.end() ? kNone : *it;
}

std::optional<std::string> text_at(const json& v, const char* key) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> local_folder(const storage::Storage& db, std::string_view repo) {
  for (auto& [r, folder] : local_repos(db))
    if (text::ascii_iequal(r, repo)) return folder;
  return std::nullopt;
}

std::string repo_path(std::string_view repo) {
  auto slash = repo.find('/');
  return path_segment(repo.substr(0, slash)) + "/" + path_segment(repo.substr(slash + 1));
}

// The trimmed lines of a text.
std::vector<std::string> lines_of(std::string_view t) {
  std::vector<std::string> out;
  std::istringstream in{std::string(t)};
  for (std::string line; std::getline(in, line);) out.push_back(text::trim(line));
  return out;
}

// What one hand-over yields: the service's id and a page to follow.
struct Accepted {
  std::string remote_id;
  std::optional<std::string> page;
};

// A service answer of an outside request, or the fail text.
using Handed = std::optional<Accepted>;

struct Job {
  const storage::Storage& db;
  std::string agent_id;
  std::string job_id;
  std::string service;
  std::string repo;
  std::string task;
  int64_t start_ms = 0;

  void failed(std::string_view t) const { fail(agent_id, job_id, t); }
  void said(std::string_view t) const { say(agent_id, job_id, t); }
};

Handed copilot(const Job& j) {
  auto token = github_token(j.db);
  if (!token) {
    j.failed("Connect GitHub Copilot first (Connect apps > Coding).");
    return std::nullopt;
  }
  http::Request r;
  r.method = "POST";
  r.url = endpoints::get().github_api + "/agents/repos/" + repo_path(j.repo) + "/tasks";
  r.headers = {{"Content-Type", "application/json"}};
  r.body = jsonx::dump(jsonx::ordered_json{{"prompt", first_prompt(j.task)}, {"create_pull_request", true}});
  auto a = send_json(github(std::move(r), *token));
  if (!a) {
    j.failed(kUnreachable);
    return std::nullopt;
  }
  if (a->status < 200 || a->status > 299) {
    std::string t;
    switch (a->status) {
      case 401: t = "GitHub didn't accept the saved sign-in. Connect GitHub Copilot again in Connect apps > Coding."; break;
      case 403:
        t = "GitHub didn't let Copilot take the job. Check that your Copilot plan includes the coding agent and that "
            "it is on for " + j.repo + ".";
        break;
      case 404: t = "GitHub couldn't find " + j.repo + " for Copilot, or the coding agent isn't available there."; break;
      case 422: t = "GitHub didn't accept the job as written. Try saying it another way."; break;
      default: t = "GitHub didn't answer just now. Try again in a moment.";
    }
    j.failed(t);
    return std::nullopt;
  }
  auto id = remote_id(a->body);
  if (!id) {
    j.failed("GitHub took the job but didn't say how to follow it. Look for it in the repository's pull requests.");
    return std::nullopt;
  }
  const std::string web = endpoints::get().github_web;
  auto page = pull_link(a->body, j.repo);
  if (!page) page = url_with(a->body, authority_slash(web));
  if (!page) page = web + "/" + j.repo + "/pulls";
  return Accepted{*id, page};
}

Handed cursor(const Job& j) {
  auto key = keychain::get_item("coding-cursor-key");
  if (!key) {
    j.failed("Connect Cursor first (Connect apps > Coding).");
    return std::nullopt;
  }
  const auto ep = endpoints::get();
  http::Request r;
  r.method = "POST";
  r.url = ep.cursor_api + "/v1/agents";
  r.headers = {{"Authorization", "Bearer " + *key}, {"Accept", "application/json"}, {"Content-Type", "application/json"}};
  r.body = jsonx::dump(jsonx::ordered_json{{"prompt", {{"text", first_prompt(j.task)}}},
                                           {"repos", jsonx::ordered_json::array({{{"url", ep.github_web + "/" + j.repo}}})},
                                           {"autoCreatePR", true}});
  auto a = send_json(std::move(r));
  if (!a) {
    j.failed(kUnreachable);
    return std::nullopt;
  }
  if (a->status < 200 || a->status > 299) {
    std::string t;
    if (a->status == 401 || a->status == 403) t = "Cursor didn't accept the saved key. Paste it again in Connect apps > Coding.";
    else if (a->status == 402) t = "Cursor said your plan doesn't include cloud agents.";
    else if (a->status == 404) t = "Cursor couldn't find " + j.repo + ". Check that Cursor's GitHub app can see it.";
    else if (a->status == 429) t = "Cursor is busy with other jobs of yours. Try again in a little while.";
    else t = "Cursor didn't answer just now. Try again in a moment.";
    j.failed(t);
    return std::nullopt;
  }
  auto id = remote_id(a->body);
  if (!id) {
    j.failed("Cursor took the job but didn't say how to follow it. Look for it in Cursor's agents.");
    return std::nullopt;
  }
  return Accepted{*id, url_with(a->body, authority_slash(ep.cursor_web))};
}

Handed codex(const Job& j) {
  auto program = find_tool("codex");
  if (!program) {
    j.failed("Codex isn't on this computer. Install it and sign in with your ChatGPT account (Connect apps > Coding).");
    return std::nullopt;
  }
  auto env = saved(j.db).codex_env;
  if (!env) {
    j.failed("No Codex cloud environment is set yet. Set one up at " + codex_pages_shown() +
             " and paste its id in Connect apps > Coding.");
    return std::nullopt;
  }
  std::string folder = local_folder(j.db, j.repo).value_or("");
  if (folder.empty()) {
    const char* home = std::getenv("HOME");
    folder = home && *home ? home : "/";
  }
  const std::string prompt = j.task + "\n\n" + kCodexSuffix;
  auto out = run_capped(*program, {"cloud", "exec", "--env", *env, "--", prompt}, folder, 120);
  if (!out) {
    j.failed("Codex didn't answer in time when starting the job.");
    return std::nullopt;
  }
  auto task = codex_task(out->out + "\n" + out->err);
  if (task.id) return Accepted{*task.id, task.page};
  vlog::info("cloud-coding", "job {}: codex cloud exec gave no task ({})", id8(j.job_id), out->ok ? "exit ok" : "exit not ok");
  std::string last;
  for (auto& line : lines_of(strip_ansi(out->err)))
    if (!line.empty()) last = line;
  if (!last.empty()) j.failed("Codex couldn't start the job in the cloud: " + text::first_chars(last, 300));
  else j.failed("Codex couldn't start the job in the cloud. Check its sign-in and the environment id.");
  return std::nullopt;
}

// Claude Code hands the job to its cloud itself and prints the session's
// link; the job ends at the hand-over.
void run_claude(const Job& j) {
  auto folder = local_folder(j.db, j.repo);
  if (!folder) {
    j.failed("Claude Code in the cloud starts from a project folder on this computer, and none of the allowed "
             "folders is " + j.repo + ". Add it in Connect apps > Coding.");
    return;
  }
  auto program = find_tool("claude");
  if (!program) {
    j.failed("Claude Code isn't on this computer.");
    return;
  }
  const std::string branch = git_line(*folder, "rev-parse", "--abbrev-ref", "HEAD").value_or("");
  auto count_text = git_line(*folder, "rev-list", "--count", "@{u}..HEAD");
  uint32_t count = 0;
  bool readable = false;
  if (count_text && !count_text->empty()) {
    auto [end, ec] = std::from_chars(count_text->data(), count_text->data() + count_text->size(), count);
    readable = ec == std::errc() && end == count_text->data() + count_text->size();
  }
  if (readable && count > 0)
    j.said(fmt::format("{} commit(s) on {} aren't pushed to GitHub yet, so Claude's cloud copy won't have them.", count,
                       branch));
  else if (!readable)
    j.said(fmt::format("The branch {} isn't on GitHub, so Claude's cloud copy starts from what GitHub has.", branch));
  if (int64_t n = coding::uncommitted_count(*folder); n > 0)
    j.said(fmt::format("{} file(s) changed on this computer and not committed aren't in the cloud copy.", n));

  child_process::Options o;
  o.cwd = *folder;
  o.env = {"PATH=" + tool_path()};
  // A group of its own (Streaming): a kill ends what it started too.
  auto started = child_process::Streaming::start(*program, {"--cloud", "--", first_prompt(j.task)}, o);
  if (!started) {
    j.failed("Claude Code didn't start on this computer.");
    return;
  }
  std::shared_ptr<child_process::Streaming> child = std::move(*started);
  auto out_mutex = std::make_shared<std::mutex>();
  auto out_text = std::make_shared<std::string>();
  std::thread reader([child, out_mutex, out_text] {
    while (auto line = child->read_line()) {
      std::lock_guard lock(*out_mutex);
      *out_text += *line + "\n";
    }
  });
  auto text_now = [&] {
    std::lock_guard lock(*out_mutex);
    return *out_text + child->err_text();
  };

  std::optional<std::string> link;
  int64_t link_at = 0;
  bool run_failed = false;
  while (true) {
    if (!link) {
      if (auto s = claude_session(text_now()); s.link) {
        link = s.link;
        link_at = now_ms();
      }
    }
    siginfo_t info{};
    int rc = ::waitid(P_PID, static_cast<id_t>(child->pid()), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc != 0) {
      run_failed = true;
      break;
    }
    if (info.si_pid == child->pid()) {
      run_failed = !(info.si_code == CLD_EXITED && info.si_status == 0);
      break;
    }
    const int64_t now = now_ms();
    if (stop_requested(j.job_id) || now - j.start_ms > kWatchCapMs || (link && now - link_at > kAfterLinkMs)) {
      child->signal_group(SIGKILL);
      run_failed = true;
      break;
    }
    vclock::sleep_ms(kWatchStepMs);
  }
  child->wait_exit();
  reader.join();
  child->reap();
  if (!link) link = claude_session(text_now()).link;
  const ClaudeSession session = claude_session(text_now());
  if (link) {
    json extra = {{"branch", branch}, {"base", json(coding::base_state(*folder))}};
    extra["session"] = session.teleport ? json(*session.teleport) : json(nullptr);
    coding::report(j.agent_id, j.job_id, {started_event("claude-cloud", j.repo, link, extra)});
    vlog::info("cloud-coding", "job {} handed to Claude's cloud", id8(j.job_id));
    coding::report(j.agent_id, j.job_id,
                   {done_event(true,
                               "Claude Code is working on it in Claude's cloud, on a new branch of " + j.repo +
                                   ". Follow it at " + *link +
                                   ", where you can also open the pull request when it is ready. Nimbo doesn't merge "
                                   "it.",
                               link, "", seconds_since(j.start_ms), false)});
    return;
  }
  vlog::info("cloud-coding", "job {}: claude --cloud gave no session ({})", id8(j.job_id),
             run_failed ? "not ok" : "exit ok");
  if (stop_requested(j.job_id)) {
    j.failed("Stopped before it started.");
    return;
  }
  std::string detail;
  for (auto& line : lines_of(strip_ansi(text_now()))) {
    if (!line.starts_with("Error")) continue;
    std::string_view rest = line;
    if (rest.starts_with("Error:")) rest.remove_prefix(6);
    std::string piece = text::trim(rest);
    if (!detail.empty()) detail += ' ';
    detail += piece;
  }
  detail = text::first_chars(text::trim(detail), 300);
  if (!detail.empty()) j.failed("Claude Code couldn't start a cloud session: " + detail);
  else
    j.failed("Claude Code couldn't start a cloud session. Check that Claude Code is signed in with your Claude plan "
             "and that the repository is connected to Claude on GitHub.");
}

// --- Following ---

enum class State { working, waiting, finished, failed, no_news };

struct Poll {
  State state = State::no_news;
  std::string text;
  std::optional<std::string> link;
  std::string diff;
};

Poll poll_copilot(const storage::Storage& db, const CloudJob& job) {
  auto token = github_token(db);
  if (!token) return {};
  http::Request r;
  r.url = endpoints::get().github_api + "/agents/repos/" + repo_path(job.repo) + "/tasks/" + path_segment(job.remote_id);
  auto a = send_json(github(std::move(r), *token));
  if (!a) return {};
  if (a->status == 401) return {State::failed, "GitHub stopped accepting the saved sign-in. Connect GitHub Copilot again."};
  if (a->status < 200 || a->status > 299) return {};
  auto word = text_at(a->body, "state");
  if (!word) word = text_at(member(a->body, "task"), "state");
  const std::string w = word.value_or("");
  Poll p;
  if (w == "idle") p = {State::waiting, "Copilot has stopped and is waiting on GitHub."};
  else if (w == "waiting_for_user") p = {State::waiting, "Copilot is waiting for you on GitHub."};
  else if (w == "queued") p = {State::working, "Copilot has the job and is about to start."};
  else if (w == "completed") p = {State::finished, ""};
  else if (w == "failed") p = {State::failed, "Copilot couldn't finish the job."};
  else if (w == "timed_out") p = {State::failed, "Copilot ran out of time on the job."};
  else if (w == "cancelled") p = {State::failed, "The job was cancelled on GitHub."};
  else p = {State::working, "Copilot is working on it."};
  p.link = pull_link(a->body, job.repo);
  return p;
}

std::string ascii_upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

Poll poll_cursor(const CloudJob& job) {
  auto key = keychain::get_item("coding-cursor-key");
  if (!key) return {};
  const auto ep = endpoints::get();
  http::Request r;
  r.url = ep.cursor_api + "/v1/agents/" + path_segment(job.remote_id);
  r.headers = {{"Authorization", "Bearer " + *key}, {"Accept", "application/json"}};
  auto a = send_json(std::move(r));
  if (!a) return {};
  if (a->status == 401 || a->status == 403) return {State::failed, "Cursor stopped accepting the saved key. Paste it again."};
  if (a->status < 200 || a->status > 299) return {};
  auto word = text_at(a->body, "status");
  if (!word) word = text_at(member(a->body, "agent"), "status");
  const std::string w = ascii_upper(word.value_or(""));
  Poll p;
  if (w == "QUEUED" || w == "PENDING" || w == "CREATING") p = {State::working, "Cursor is starting its cloud agent."};
  else if (w == "COMPLETED" || w == "FINISHED") p = {State::finished, ""};
  else if (w == "ERROR" || w == "FAILED") p = {State::failed, "Cursor's cloud agent couldn't finish the job."};
  else if (w == "EXPIRED") p = {State::failed, "Cursor's cloud agent ran out of time on the job."};
  else if (w == "CANCELLED") p = {State::failed, "The job was cancelled in Cursor."};
  else p = {State::working, "Cursor's cloud agent is working on it."};
  p.link = pull_link(a->body, job.repo);
  if (!p.link) p.link = url_with(a->body, authority_slash(ep.cursor_web));
  return p;
}

}  // namespace

std::optional<std::string> codex_status_word(std::string_view output) {
  const std::string t = strip_ansi(output);
  size_t at = t.find('[');
  while (at != std::string::npos) {
    size_t next = t.find('[', at + 1);
    std::string_view piece = std::string_view(t).substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
    at = next;
    auto close = piece.find(']');
    if (close == std::string_view::npos) continue;
    std::string w = ascii_upper(text::trim(piece.substr(0, close)));
    if (w.empty() || !std::all_of(w.begin(), w.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }))
      continue;
    return w;
  }
  return std::nullopt;
}

namespace {

Poll poll_codex(const CloudJob& job) {
  auto program = find_tool("codex");
  if (!program) return {};
  auto out = run_capped(*program, {"cloud", "status", "--", job.remote_id}, "", 30);
  if (!out) return {};
  auto word = codex_status_word(out->out + "\n" + out->err);
  if (!word) return {};
  if (*word == "ERROR" || *word == "FAILED") return {State::failed, "Codex couldn't finish the job."};
  if (*word != "READY" && *word != "APPLIED") return {State::working, "Codex is working on it."};
  Poll p{State::finished, ""};
  if (auto diff = run_capped(*program, {"cloud", "diff", "--", job.remote_id}, "", 60); diff && diff->ok)
    p.diff = diff->out;
  return p;
}

Poll poll(const storage::Storage& db, const CloudJob& job) {
  if (job.service == "copilot") return poll_copilot(db, job);
  if (job.service == "cursor") return poll_cursor(job);
  return poll_codex(job);
}

void write_job_file(const CloudJob& job) {
  auto path = job_file(job.job_id);
  if (!path) return;
  std::error_code ec;
  fs::create_directories(jobs_dir(), ec);
  const std::string tmp = *path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << jsonx::dump(cloud_job_json(job));
    if (!out) return;
  }
  fs::rename(tmp, *path, ec);
}

void remove_job_file(std::string_view job_id) {
  if (auto path = job_file(job_id)) {
    std::error_code ec;
    fs::remove(*path, ec);
  }
}

bool plain_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

}  // namespace

CodexTask codex_task(std::string_view output) {
  CodexTask t;
  const std::string shown = codex_pages_shown();
  for (auto& u : find_urls(output)) {
    if (u.find(shown) == std::string::npos) continue;
    std::string page = u.substr(0, u.find_first_of("?#"));
    t.page = page;
    std::string_view last = page;
    if (auto slash = last.rfind('/'); slash != std::string_view::npos) last = last.substr(slash + 1);
    if (last.starts_with("task_") && last.size() <= 200) t.id = std::string(last);
    break;
  }
  if (t.id) return t;
  const std::string clean = strip_ansi(output);
  size_t i = 0;
  auto word_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  };
  while (i < clean.size()) {
    while (i < clean.size() && !word_char(clean[i])) ++i;
    size_t start = i;
    while (i < clean.size() && word_char(clean[i])) ++i;
    std::string_view run = std::string_view(clean).substr(start, i - start);
    if (run.size() >= 7 && run.size() <= 200 && run.starts_with("task_")) {
      t.id = std::string(run);
      break;
    }
  }
  return t;
}

std::string jobs_dir() { return (accounts::data_dir() / "coding" / "cloud").string(); }

std::optional<std::string> job_file(std::string_view job_id) {
  if (!plain_id(job_id)) return std::nullopt;
  return (fs::path(jobs_dir()) / fmt::format("{}.json", job_id)).string();
}

void hand_over(const storage::Storage& db, const std::string& agent_id, const std::string& job_id,
               const std::string& service, const std::string& repo, const std::string& task) {
  Job j{db, agent_id, job_id, service, repo, task, 0};
  if (!known_service(service)) {
    j.failed("That isn't a cloud coding service Nimbo knows.");
    return;
  }
  const auto setup = coding_setup::load(db);
  std::optional<std::string> allowed;
  if (setup.where == "cloud" && setup.cloud == service)
    for (const auto& r : setup.repos)
      if (text::ascii_iequal(r, repo)) {
        allowed = r;
        break;
      }
  // Only a plain owner/name ever reaches a request or a path.
  if (!allowed || !is_repo_name(*allowed)) {
    j.failed("\"" + repo + "\" isn't one of the repositories " + service_name(service) +
             " may work on (Connect apps > Coding).");
    return;
  }
  j.repo = *allowed;
  j.start_ms = now_ms();
  vlog::info("cloud-coding", "job {} starting: {} on {}", id8(job_id), service, j.repo);
  if (service == "claude-cloud") {
    run_claude(j);
    return;
  }
  Handed got = service == "copilot" ? copilot(j) : service == "cursor" ? cursor(j) : codex(j);
  if (!got) return;
  CloudJob job{agent_id, job_id, service, j.repo, text::first_chars(task, 400), got->remote_id, got->page, now_ms()};
  coding::report(agent_id, job_id, {started_event(service, j.repo, got->page, json::object())});
  follow_job(db, job);
}

void start(shell::App& app, std::string agent_id, std::string job_id, std::string service, std::string repo,
           std::string task) {
  auto db = app.registry().try_state<storage::Storage>();
  if (!db) {
    vlog::info("cloud-coding", "job {}: no store", id8(job_id));
    return;
  }
  try {
    std::thread([db, agent_id = std::move(agent_id), job_id = std::move(job_id), service = std::move(service),
                 repo = std::move(repo), task = std::move(task)] {
      try {
        hand_over(*db, agent_id, job_id, service, repo, task);
      } catch (const std::exception& e) {
        vlog::info("cloud-coding", "job {}: {}", id8(job_id), e.what());
      }
    }).detach();
  } catch (const std::system_error& e) {
    vlog::info("cloud-coding", "job {}: no thread: {}", id8(job_id), e.what());
  }
}

void follow_job(const storage::Storage& db, const CloudJob& job) {
  write_job_file(job);
  const std::string name = service_name(job.service);
  std::optional<std::string> page = job.url;
  std::string last_said;
  int64_t next_poll = now_ms() + kFirstPollMs;
  nlohmann::ordered_json done;
  while (true) {
    if (stop_requested(job.job_id)) {
      done = done_event(false,
                        page ? "Nimbo stopped following the job. " + name + " may still finish it: see " + *page + "."
                             : "Nimbo stopped following the job. " + name + " may still finish it.",
                        page, "", seconds_since(job.started_ms), false);
      break;
    }
    if (now_ms() - job.started_ms > kLimitMs) {
      done = done_event(true,
                        name + " is still at work after 45 minutes, so Nimbo stopped following it. The pull request "
                               "will be there when it finishes" +
                            (page ? ": " + *page + "." : "."),
                        page, "", seconds_since(job.started_ms), false);
      break;
    }
    if (now_ms() < next_poll) {
      vclock::sleep_ms(kStepMs);
      continue;
    }
    next_poll = now_ms() + kPollMs;
    Poll p = poll(db, job);
    if (p.state == State::no_news) continue;
    if (p.link) page = p.link;
    auto pull_text = [&] {
      return name + " opened a pull request in " + job.repo + ": " + *page +
             ". Review it on GitHub and merge it yourself, or close it.";
    };
    const bool on_pull = page && is_pull_url(*page);
    if (p.state == State::finished) {
      std::string t;
      if (job.service == "codex-cloud")
        t = page ? "Codex finished. Look over the change at " + *page +
                       " and open the pull request from there when it looks right."
                 : "Codex finished. Look over the change and open the pull request from there when it looks right.";
      else if (on_pull) t = pull_text();
      else t = name + " finished the job." + (page ? " See it at " + *page + "." : "");
      done = done_event(true, t, page, job.service == "codex-cloud" ? p.diff : "", seconds_since(job.started_ms), true);
      break;
    }
    if (p.state == State::waiting && on_pull) {
      done = done_event(true, pull_text(), page, "", seconds_since(job.started_ms), true);
      break;
    }
    if (p.state == State::failed) {
      remove_job_file(job.job_id);
      vlog::info("cloud-coding", "job {} ended: not ok", id8(job.job_id));
      fail(job.agent_id, job.job_id, page ? p.text + " See " + *page + "." : p.text);
      return;
    }
    if (p.text != last_said) {
      say(job.agent_id, job.job_id, p.text);
      last_said = p.text;
    }
  }
  remove_job_file(job.job_id);
  clear_stop(job.job_id);
  vlog::info("cloud-coding", "job {} ended after {} s", id8(job.job_id), seconds_since(job.started_ms));
  coding::report(job.agent_id, job.job_id, {done});
}

std::optional<CloudJob> resumable(std::string_view file_name, std::string_view contents) {
  if (!file_name.ends_with(".json")) return std::nullopt;
  std::string_view id = file_name.substr(0, file_name.size() - 5);
  if (!plain_id(id)) return std::nullopt;
  auto job = read_cloud_job(contents);
  if (!job || job->job_id != id || !known_service(job->service) || !is_repo_name(job->repo)) return std::nullopt;
  if (job->remote_id.empty() || job->remote_id.size() > 200) return std::nullopt;
  return job;
}

void resume(shell::App& app) {
  auto db = app.registry().try_state<storage::Storage>();
  if (!db) return;
  std::error_code ec;
  const fs::path dir = jobs_dir();
  if (!fs::is_directory(dir, ec)) return;
  std::vector<CloudJob> jobs;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    std::optional<CloudJob> job;
    if (entry.is_regular_file(ec)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream buf;
      buf << in.rdbuf();
      if (in.is_open()) job = resumable(name, buf.str());
    }
    if (job) {
      jobs.push_back(std::move(*job));
      continue;
    }
    fs::remove_all(entry.path(), ec);
    vlog::info("cloud-coding", "removed the unreadable job file {}", name);
  }
  for (auto& job : jobs) {
    try {
      std::thread([db, job = std::move(job)] {
        try {
          follow_job(*db, job);
        } catch (const std::exception& e) {
          vlog::info("cloud-coding", "job {}: {}", id8(job.job_id), e.what());
        }
      }).detach();
    } catch (const std::system_error& e) {
      vlog::info("cloud-coding", "job {}: no thread: {}", id8(job.job_id), e.what());
    }
  }
}

}  // namespace cloud_coding
