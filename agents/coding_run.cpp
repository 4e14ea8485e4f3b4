// One local coding job: the worktree and branch, the coding tool run in it
// with its output turned into steps, the measured change, the pictures and
// the model's review, all reported to the back end.
#include <signal.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "agents/coding_jobs.h"
#include "core/app.h"
#include "core/clock.h"
#include "core/clock_sleep.h"
#include "core/log.h"
#include "core/text.h"
#include "models/openai.h"
#include "models/prompt_rules.h"
#include "platform/child_process.h"
#include "storage/loops/loops.h"
#include "storage/procedures/procedures.h"
#include "storage/storage.h"

namespace coding {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

constexpr int64_t kLimitMs = 2'700'000;
constexpr int64_t kBatchNs = 1'201'000'000;
constexpr size_t kBatchSize = 20;

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The text under `key`, a view into `v`; empty when missing or not text.
std::string_view text_of(const json& v, std::string_view key) {
  if (!v.is_object()) return {};
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : std::string_view();
}

// first_chars and trim without their Unicode walk when it cannot matter:
// the output of a busy tool passes through here line by line.
std::string clip(std::string_view s, size_t chars) {
  return s.size() <= chars ? std::string(s) : text::first_chars(s, chars);
}
bool plain_edge(unsigned char c) { return c > 0x20 && c < 0x7f; }
std::string trimmed(std::string_view s) {
  if (!s.empty() && plain_edge(s.front()) && plain_edge(s.back())) return std::string(s);
  return text::trim(s);
}

// Built by moving, not from an initializer list (which copies every text).
ordered_json event(std::string_view kind, std::string text) {
  ordered_json e(ordered_json::value_t::object);
  e.emplace("kind", kind);
  e.emplace("text", std::move(text));
  return e;
}

std::string display_name(std::string_view tool) { return tool == "codex" ? "Codex" : "Claude Code"; }

std::string id8(std::string_view id) { return text::first_chars(id, 8); }

// The watchdogs wait here, each for its own run.
std::mutex watch_mutex;
std::condition_variable watch_cv;

constexpr std::string_view kPictures =
    "Pictures (mockups, graphics, a design to look at): you cannot open a browser here. Save a real image file, or "
    "write each picture as its own .html page that draws it, with <meta name=\"picture-size\" "
    "content=\"WIDTHxHEIGHT\"> in its head giving the picture's size in CSS pixels. Quillet on this computer turns "
    "each such page into a PNG and keeps every picture in the agent's Library, where the agent uses it for the job; "
    "say in your summary which pictures you made and what each is for. Never write a page for a picture you cannot "
    "make (no 'not available yet' pages): leave it out and say so. You cannot see the Library or the pictures in it; "
    "never go looking for them on this computer, and never claim they were kept or checked.";

constexpr std::string_view kReviewRules =
    "You check a code change a coding tool made for a person, before they see it, the way a careful senior engineer "
    "on their team would. You are given the JOB (what they asked for), THEIR RULES (their project guide and "
    "preferences), the tool's own SUMMARY, the FILES changed and the DIFF.\n\n"
    "Judge only this change: does it do what the job asked, and nothing else; does it break any of their rules; is "
    "there an obvious bug, a duplicate control or a second way to do the same thing, leftover debug code, an "
    "unrelated edit, or a claim in the summary the diff doesn't support. Do not ask for tests or polish the job "
    "didn't need, and never invent problems: when it is right, say so.\n\n"
    "\"fix\" is ONLY for what changes what the person gets: a bug, the wrong place, something the job asked for that "
    "is missing, an extra control or behaviour nobody asked for, or a broken rule of theirs. Anything smaller (how a "
    "test is written, naming, comments, a nicer way to do the same thing) is \"ready\", with it as a note, never a "
    "fix (owner 2026-11-02: a finished change came back \"fix\" twice over test style).\n\n"
    "Respond with one JSON object and nothing else: {\"verdict\": \"ready\" | \"fix\", \"notes\": [\"...\"], "
    "\"fix\": \"...\" or null}. notes: at most four short plain sentences about this change, the most important "
    "first (empty when there is nothing to say). fix: when the verdict is fix, one instruction the coding tool can "
    "follow to fix every note in the same change; otherwise null.";

constexpr std::string_view kAllowedTools =
    "Read,Edit,Write,MultiEdit,Glob,Grep,LS,TodoWrite,Bash(npm run *),Bash(npm test*),Bash(npx tsc*),Bash(npx "
    "vitest*),Bash(npx eslint*),Bash(pnpm *),Bash(yarn *),Bash(cargo build*),Bash(cargo test*),Bash(cargo "
    "check*),Bash(go build*),Bash(go test*),Bash(pytest*),Bash(python -m pytest*),Bash(git status*),Bash(git "
    "diff*),Bash(git log*),Bash(ls*)";

// Writes the record once, compact, beside the worktree. A record that
// cannot be written is passed over: the job runs all the same.
void write_job(const JobMeta& m) {
  auto path = job_path(m.job_id);
  if (!path) return;
  std::ofstream out(*path, std::ios::binary | std::ios::trunc);
  out << jsonx::dump(to_json(m));
}

std::vector<FileChange> numstat(std::string_view out) {
  std::vector<FileChange> files;
  size_t start = 0;
  while (start < out.size()) {
    size_t nl = out.find('\n', start);
    std::string_view line = out.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (auto f = numstat_entry(line)) files.push_back(std::move(*f));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return files;
}

ordered_json files_json(const std::vector<FileChange>& files) {
  ordered_json out = ordered_json::array();
  for (const auto& f : files) out.push_back(ordered_json{{"path", f.path}, {"plus", f.plus}, {"minus", f.minus}});
  return out;
}

}  // namespace

std::string branch_words(std::string_view task) {
  static constexpr std::string_view kStop[] = {"the", "and",  "for",  "fix",  "with",  "this",
                                               "that", "make", "into", "from", "please"};
  std::vector<std::string> kept;
  std::string piece;
  auto take = [&] {
    if (piece.size() >= 3 && std::find(std::begin(kStop), std::end(kStop), piece) == std::end(kStop) &&
        kept.size() < 4)
      kept.push_back(piece);
    piece.clear();
  };
  for (char c : task) {
    if (ascii_alnum(c)) piece += ascii_lower(c);
    else take();
  }
  take();
  if (kept.empty()) return "change";
  std::string out;
  for (const auto& w : kept) out += (out.empty() ? "" : "-") + w;
  return out;
}

std::string branch_name(std::string_view task, std::string_view job_id) {
  std::string id;
  for (char c : job_id)
    if (ascii_alnum(c) && id.size() < 6) id += c;
  return fmt::format("nimbo/{}-{}", branch_words(task), id);
}

std::string short_path(std::string_view path) {
  auto at = path.rfind("/coding/");
  if (at == std::string_view::npos) return std::string(path);
  std::string_view rest = path.substr(at + 8);
  if (auto slash = rest.find('/'); slash != std::string_view::npos) rest = rest.substr(slash + 1);
  return std::string(rest);
}

std::optional<std::string> step_text(std::string_view tool, const json& input) {
  if (tool == "Edit" || tool == "MultiEdit") return "Edited " + short_path(text_of(input, "file_path"));
  if (tool == "Write") return "Wrote " + short_path(text_of(input, "file_path"));
  if (tool == "Read") return "Read " + short_path(text_of(input, "file_path"));
  if (tool == "Bash") return "Ran " + clip(text_of(input, "command"), 120);
  if (tool == "Grep") return "Searched the code for " + clip(text_of(input, "pattern"), 60);
  if (tool == "Glob") return "Looked for files: " + clip(text_of(input, "pattern"), 60);
  if (tool == "TodoWrite" || tool == "LS") return std::nullopt;
  return fmt::format("Used {}", tool);
}

std::optional<FileChange> numstat_entry(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (true) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (fields.size() < 3) return std::nullopt;
  auto count = [](std::string_view f) -> uint32_t {
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), v);
    return ec == std::errc() && end == f.data() + f.size() && !f.empty() ? v : 0;
  };
  return FileChange{std::string(fields[2]), count(fields[0]), count(fields[1])};
}

std::optional<std::string> loop_for_job(const storage::Storage& db, std::string_view agent_id,
                                        std::string_view task) {
  auto hooks = current_review_hooks();
  if (!hooks.made) return std::nullopt;
  const std::string lower_task = text::to_lower(task);
  for (const auto& m : hooks.made(db)) {
    if (m.agent_id != agent_id || m.kind != "code") continue;
    std::string title = text::trim(m.title);
    if (!title.empty() && lower_task.find(text::to_lower(title)) != std::string::npos) return m.task_id;
  }
  return std::nullopt;
}

std::string memory_lines(const storage::Storage& db) {
  std::string lines;
  int n = 0;
  for (const auto& p : storage::active_procedures(db)) {
    if ((p.kind != "lesson" && p.kind != "preference") || p.person_id) continue;
    if (n++ == 12) break;
    if (!lines.empty()) lines += '\n';
    lines += fmt::format("- {}: {}", text::trim(p.title), text::first_chars(text::trim(p.body), 220));
  }
  if (lines.empty()) return {};
  return "\n\nWhat the person has said they want, from Nimbo's memory (apply only what bears on this change):\n" +
         lines;
}

std::string job_prompt(std::string_view task, std::string_view branch, std::string_view memory) {
  return fmt::format(
      "{}\n\n{}\n\nYou are working in a git worktree of this project on the branch {}, made for this job. Make the "
      "change here, then run the project's quick build or tests to check it when there are some. Do not commit, "
      "push, or change git settings: the person reviews the change and pushes it themselves.\n\nWork the way the "
      "person does (owner 2026-11-02: the code was fine but not done their way). Follow the project's guide "
      "(AGENTS.md or CLAUDE.md at the repository root) when there is one. Change only what this job asks: no extra "
      "controls, no second way to do the same thing, no new look. When a screen changes, keep its existing patterns "
      "and say in your summary exactly what a person will see differently. If the job could mean more than one "
      "place in the project (which screen, which window, which list) and the code doesn't make it clear which, "
      "change nothing: end with one short question naming the likely places, so the person can say.{}\n\nEnd with "
      "two or three plain sentences on what you changed and whether the checks passed.",
      task, kPictures, branch, memory);
}

std::vector<std::string> tool_args(std::string_view tool, const std::string& prompt, bool resume) {
  // The prompt comes last, after "--": a task starting with "-" stays a
  // task, and the list of allowed tools cannot swallow it.
  if (tool == "codex") return {"exec", "--full-auto", "--json", "--", prompt};
  std::vector<std::string> args{"-p",         "--output-format", "stream-json",       "--verbose",
                                "--permission-mode", "acceptEdits", "--allowedTools", std::string(kAllowedTools)};
  if (resume) args.push_back("--continue");
  args.push_back("--");
  args.push_back(prompt);
  return args;
}

LineOutcome read_tool_line(std::string_view tool, std::string_view line) {
  LineOutcome out;
  json v = json::parse(line, nullptr, false);
  if (v.is_discarded()) {
    std::string t = trimmed(line);
    if (!t.empty()) out.events.push_back(event("log", clip(t, 400)));
    return out;
  }
  if (tool == "codex") {
    const json& msg = v.is_object() && v.contains("msg") ? v["msg"] : v;
    const std::string_view type = text_of(msg, "type");
    if (type == "agent_message") {
      if (msg.contains("message") && msg["message"].is_string())
        out.events.push_back(event("say", clip(msg["message"].get_ref<const std::string&>(), 600)));
    } else if (type == "task_complete") {
      out.result = {std::string(text_of(msg, "last_agent_message")), false};
    } else if (type == "patch_apply_begin") {
      out.events.push_back(event("step", "Edited files"));
    } else if (type == "exec_command_begin") {
      std::string command;
      if (auto it = msg.find("command"); it != msg.end()) {
        if (it->is_string()) {
          command = it->get<std::string>();
        } else if (it->is_array()) {
          for (const auto& part : *it)
            if (part.is_string()) command += (command.empty() ? "" : " ") + part.get<std::string>();
        }
      }
      out.events.push_back(event("step", "Ran " + clip(command, 120)));
    }
    return out;
  }
  const std::string_view type = text_of(v, "type");
  if (type == "result") {
    auto err = v.find("is_error");
    out.result = {std::string(text_of(v, "result")), err != v.end() && err->is_boolean() && err->get<bool>()};
  } else if (type == "assistant") {
    const json* content = nullptr;
    if (auto p = v.find("message"); p != v.end() && p->is_object())
      if (auto c = p->find("content"); c != p->end() && c->is_array()) content = &*c;
    if (!content) return out;
    for (const auto& item : *content) {
      const std::string_view kind = text_of(item, "type");
      if (kind == "text") {
        std::string t = trimmed(text_of(item, "text"));
        if (!t.empty()) out.events.push_back(event("say", clip(t, 600)));
      } else if (kind == "tool_use") {
        static const json kNone = nullptr;
        auto input = item.find("input");
        if (auto step = step_text(text_of(item, "name"), input != item.end() ? *input : kNone))
          out.events.push_back(event("step", std::move(*step)));
      }
    }
  }
  return out;
}

Batcher::Batcher(Sink sink) : sink_(std::move(sink)), last_ns_(vclock::get().mono_ns()) {}

void Batcher::add(std::vector<ordered_json> events) {
  for (auto& e : events) pending_.push_back(std::move(e));
}

void Batcher::tick() {
  if (pending_.size() >= kBatchSize || (!pending_.empty() && vclock::get().mono_ns() - last_ns_ >= kBatchNs)) flush();
}

void Batcher::flush() {
  if (pending_.empty()) return;
  std::vector<ordered_json> out;
  out.swap(pending_);
  sink_(out);
  last_ns_ = vclock::get().mono_ns();
}

std::optional<jsonx::ordered_json> read_review(std::string_view answer) {
  auto v = jsonx::parse_strict(text::trim(answer));
  if (!v || !v->is_object()) return std::nullopt;
  const bool fix_verdict = text_of(*v, "verdict") == "fix";
  jsonx::ordered_json notes = jsonx::ordered_json::array();
  if (auto n = v->find("notes"); n != v->end() && n->is_array())
    for (const auto& item : *n) {
      if (!item.is_string()) continue;
      std::string t = openai::plain_dashes(text::trim(item.get<std::string>()));
      if (!t.empty() && notes.size() < 4) notes.push_back(t);
    }
  std::optional<std::string> fix;
  if (auto f = v->find("fix"); fix_verdict && f != v->end() && f->is_string()) {
    std::string t = openai::plain_dashes(text::trim(f->get<std::string>()));
    if (!t.empty()) fix = t;
  }
  jsonx::ordered_json o;
  o["verdict"] = fix ? "fix" : "ready";
  o["notes"] = notes;
  o["fix"] = jsonx::or_null(fix);
  return o;
}

std::optional<jsonx::ordered_json> review_change(std::string_view job_id, std::string_view task,
                                                 std::string_view memory, std::string_view summary,
                                                 const std::vector<FileChange>& files, std::string_view diff) {
  const std::string system = fmt::format("{}\n\n{}", kReviewRules, prompt_rules::kNoDash);
  std::string paths;
  for (const auto& f : files) paths += (paths.empty() ? "" : "\n") + f.path;
  std::string rules = text::trim(memory);
  const std::string user =
      fmt::format("JOB:\n{}\n\nTHEIR RULES:\n{}\n\nSUMMARY:\n{}\n\nFILES:\n{}\n\nDIFF:\n{}", task,
                  rules.empty() ? "(their project guide only)" : rules, summary, paths, text::first_chars(diff, 20000));
  auto answer = openai::generate_json(system, user, "code_review");
  if (!answer) return std::nullopt;
  auto review = read_review(*answer);
  if (review) vlog::info("coding", "job {} checked: {}", id8(job_id), (*review)["verdict"].get<std::string>());
  return review;
}

bool watch_run(std::string_view agent_id, std::string_view job_id, int pid, int64_t deadline) {
  {
    std::unique_lock lock(watch_mutex);
    while (true) {
      // The run ended, or a later run of the job took its place: spare it.
      if (running_pid(job_id) != pid) return false;
      const int64_t left = deadline - vclock::get().mono_ns();
      if (left <= 0) break;
      watch_cv.wait_for(lock, std::chrono::nanoseconds(std::min<int64_t>(left, 1'000'000'000)));
    }
  }
  if (running_pid(job_id) != pid) return false;
  report(agent_id, job_id,
         {event("say",
                "Stopped after 45 minutes, the limit for every job. What it changed so far is kept for you to look at.")});
  stop_job(job_id);
  vlog::info("coding", "job {} stopped at the 45-minute limit", id8(job_id));
  return true;
}

void stop_after(std::string agent_id, std::string job_id, int pid) {
  const int64_t deadline = vclock::get().mono_ns() + kLimitMs * 1'000'000;
  try {
    std::thread([agent_id = std::move(agent_id), job_id = std::move(job_id), pid, deadline] {
      watch_run(agent_id, job_id, pid, deadline);
    }).detach();
  } catch (const std::system_error& e) {
    vlog::info("coding", "job {}: no time limit: {}", id8(job_id), e.what());
  }
}

void wake_watchdogs() {
  std::lock_guard lock(watch_mutex);
  watch_cv.notify_all();
}

bool stop_job(std::string_view job_id) {
  auto pid = running_pid(job_id);
  if (!pid || !signal_run(job_id, *pid, SIGTERM)) return false;
  // A tool that ignores the request is ended 10 s later, unless its run
  // ended (or another took its place) meanwhile.
  try {
    std::thread([job = std::string(job_id), pgid = *pid] {
      vclock::sleep_ms(10'000);
      signal_run(job, pgid, SIGKILL);
    }).detach();
  } catch (const std::system_error&) {
  }
  return true;
}

void run_job(shell::App& app, const JobStart& start) {
  if (!plain_job_id(start.job_id)) return;
  auto db_state = app.state<storage::Storage>();
  if (!db_state) {
    vlog::info("coding", "job {}: no store: {}", id8(start.job_id), db_state.error());
    return;
  }
  const storage::Storage& db = **db_state;
  auto fail_job = [&](const std::string& text) { report_fail(start.agent_id, start.job_id, text); };

  std::optional<Folder> folder;
  for (const auto& f : chosen_folders(db))
    if (text::ascii_iequal(f.name, start.folder) || f.path == start.folder) {
      folder = f;
      break;
    }
  if (!folder)
    return fail_job(
        fmt::format("\"{}\" isn't one of the folders agents may work in (Connect apps > Coding).", start.folder));

  std::string tool = start.tool == "claude" || start.tool == "codex" ? start.tool
                     : find_tool("claude")                           ? "claude"
                                                                     : "codex";
  auto program = find_tool(tool);
  if (!program) return fail_job(fmt::format("{} isn't on this computer.", display_name(tool)));

  std::error_code ec;
  fs::create_directories(jobs_dir(), ec);

  auto job = load_job(start.job_id);
  if (!job || !fs::is_directory(job->worktree, ec)) {
    JobMeta m;
    m.agent_id = start.agent_id;
    m.job_id = start.job_id;
    m.repo = folder->path;
    m.worktree = (fs::path(jobs_dir()) / start.job_id).string();
    m.branch = branch_name(start.task, start.job_id);
    m.task = text::first_chars(start.task, 400);
    m.tool = tool;
    const Repo project = folder_repo(folder->path);
    // Checked out afterwards on the worktree's own git dir, whose config can
    // name filters the project's does not.
    if (auto made = git(project, {"worktree", "add", "--no-checkout", "-b", m.branch, m.worktree, "HEAD"}, kGitWrite);
        !made)
      return fail_job(fmt::format("Couldn't make a branch in {}: {}", folder->name, made.error()));
    if (auto out = git(job_repo(m), {"reset", "-q", "--hard"}, kGitWrite); !out) {
      (void)git(project, {"worktree", "remove", "--force", m.worktree}, kGitWrite);
      (void)git(project, {"branch", "-D", m.branch}, kGitWrite);
      return fail_job(fmt::format("Couldn't make a branch in {}: {}", folder->name, out.error()));
    }
    if (auto b = git(project, {"rev-parse", "--abbrev-ref", "HEAD"})) {
      m.base_branch = text::trim(*b);
      if (m.base_branch == "HEAD") m.base_branch.clear();
    }
    if (auto h = git(project, {"rev-parse", "HEAD"})) m.base_sha = text::trim(*h);
    m.loop_id = loop_for_job(db, start.agent_id, start.task);
    write_job(m);
    job = std::move(m);
  }

  // A worktree left changed by an earlier run is not run in again.
  if (!job_repo(*job).trusted()) return fail_job(kUntrustedFolder);

  ordered_json started{{"kind", "started"}, {"tool", tool}, {"folder", folder->name}, {"branch", job->branch}};
  started["base"] = base_state(folder->path);
  report(start.agent_id, start.job_id, {started});

  const std::string memory = memory_lines(db);
  const std::string prompt = job_prompt(start.task, job->branch, memory);
  child_process::Options o;
  o.cwd = job->worktree;
  o.env = {"PATH=" + child_path()};
  const int64_t started_ns = vclock::get().mono_ns();
  auto run = child_process::Streaming::start(*program, tool_args(tool, prompt, start.resume), o);
  if (!run) return fail_job(fmt::format("{} didn't start: {}", display_name(tool), run.error()));
  auto& child = **run;
  const int pid = child.pid();

  auto hooks = current_review_hooks();
  auto changed = [&] {
    if (hooks.expire) hooks.expire();
    (void)app.emit("agents-changed", nullptr);
    (void)app.emit("dream-changed", nullptr);
  };
  running_add(start.job_id, pid);
  changed();
  stop_after(start.agent_id, start.job_id, pid);
  vlog::info("coding", "job {} started: {} in {} on {}", id8(start.job_id), tool, folder->name, job->branch);

  std::optional<std::pair<std::string, bool>> result;
  Batcher batch([&](const std::vector<ordered_json>& events) { report(start.agent_id, start.job_id, events); });
  while (auto line = child.read_line()) {
    if (!text::is_valid_utf8(*line)) {
      // Nothing after it is read, but the pipe is emptied so the tool ends.
      while (child.read_line()) {
      }
      break;
    }
    auto got = read_tool_line(tool, *line);
    batch.add(std::move(got.events));
    if (got.result) result = std::move(got.result);
    batch.tick();
  }
  batch.flush();
  const int exit_code = child.wait_exit();
  // Deregistered before it is reaped: a stop can never reach a reused pid.
  running_remove(start.job_id);
  wake_watchdogs();
  child.reap();
  changed();

  const bool stopped = exit_code != 0 && !(result && !result->first.empty());
  std::string summary;
  bool ok = true;
  if (stopped) {
    std::string err = text::trim(text::first_chars(text::sanitize_utf8(child.err_text()), 400));
    summary = err.empty() ? "Stopped before it finished." : "Stopped: " + err;
    ok = false;
  } else if (result) {
    summary = result->first;
    ok = !result->second;
  }

  const std::string& wt = job->worktree;
  std::vector<FileChange> files;
  std::string diff;
  // The tool could write anywhere in its worktree, `.git` too: git is run
  // there only on the git dir the project made for it, and not at all when
  // the worktree no longer points there.
  if (const Repo repo = job_repo(*job); !repo.trusted()) {
    vlog::info("coding", "job {}: its worktree's .git was changed; nothing in it is read", id8(start.job_id));
    summary = kUntrustedFolder;
    ok = false;
  } else {
    (void)git(repo, {"add", "-A", "-N", "."}, kGitWrite);
    if (auto n = git(repo, {"diff", "--numstat", "HEAD"})) files = numstat(*n);
    if (auto d = git(repo, {"diff", "HEAD"})) diff = text::first_chars(*d, 24000);
    // A repository the tool made in its worktree is shown by its path only.
    if (auto repos = embedded_repos(repo))
      for (const auto& path : *repos) files.push_back({text::sanitize_utf8(path), 0, 0});
  }
  const int64_t seconds = (vclock::get().mono_ns() - started_ns) / 1'000'000'000;
  vlog::info("coding", "job {} ended ({}): {} file(s) in {} s", id8(start.job_id), ok ? "ok" : "not ok", files.size(),
             seconds);

  std::vector<std::string> pictures;
  ordered_json check = nullptr;
  if (ok) {
    pictures = draw_pages(start.agent_id, wt, std::nullopt);
    if (pictures.empty() && !text::trim(diff).empty())
      if (auto r = review_change(start.job_id, start.task, memory, summary, files, diff)) check = std::move(*r);
  }
  // Pages left undrawn for want of Chromium's sandbox are said in the
  // report, after as much of the summary as still fits.
  std::string said = text::first_chars(summary, 1500);
  if (std::string note = take_pictures_note(); !note.empty()) {
    said = text::trim(text::first_chars(summary, 1500 - note.size() - 2));
    said = said.empty() ? note : said + "\n\n" + note;
  }
  ordered_json done{{"kind", "done"},
            {"pictures", pictures},
            {"ok", ok},
            {"text", said},
            {"files", files_json(files)},
            {"diff", diff},
            {"seconds", seconds},
            {"check", check}};
  report(start.agent_id, start.job_id, {done});
  // A job done well for one of the overnight review's loops is proposed as
  // finishing it: the user confirms before the loop closes.
  if (ok && job->loop_id)
    if (auto loop = storage::get_task(db, *job->loop_id); loop && (loop->status == "open" || loop->status == "snoozed"))
      (void)storage::agent_job_reported_finished(db, loop->id, job->branch, display_name(tool), said,
                                                 loop->description, said);
}

}  // namespace coding
