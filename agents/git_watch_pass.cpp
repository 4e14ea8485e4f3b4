// Git watch passes: each new commit of a watched repository is judged by a
// model against the open tasks, and every completion or advance it names is
// recorded in the loop store; a look back searches recent commits for one
// loop.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "agents/git_watch.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "models/openai.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"

namespace git_watch {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr int64_t kFirstLookSeconds = 3'600;
constexpr int64_t kLookBackSeconds = 1'209'600;  // 14 days
constexpr size_t kCatchUpCommits = 40;
constexpr size_t kPassFiles = 25;
constexpr size_t kLookBackFiles = 12;
constexpr std::string_view kPurpose = "commit_closes";

constexpr std::string_view kJudgeCommitPrompt =
    "You are Nimbo. You will be given the reader's OPEN TASKS, numbered, and ONE git commit they just made -- its "
    "subject, body and the files it changed.\n\n"
    "Say which tasks, if any, this commit COMPLETES, and which it ADVANCES.\n\n"
    "Rules:\n"
    "- Complete means the thing the task asks for is now done, as far as this commit can show. A commit that starts "
    "on it, touches the same area, fixes a bug next to it or adds a test for it does NOT complete it.\n"
    "- Advance means the commit plainly does a real, named part of the task but not all of it: for a task \"build X "
    "and tell Y\", a commit that builds X advances it. Then the outcome is \"advances\" and \"left\" says, in the "
    "reader's own terms, what still has to happen; it must be smaller than the task. If everything is still to do, "
    "leave the task out. Touching the same files or product is not advancing: the message must state the part that "
    "was done. A task about a person, money or a conversation is not advanced by code.\n"
    "- Judge by what the commit says it did and by the paths it changed, together. A subject or a body paragraph "
    "that plainly states the task's outcome is strong; files alone are weak.\n"
    "- Usually none or one. A commit whose body describes several pieces of work may complete several tasks: list "
    "each one the message plainly finishes, not the ones it merely touches. Read the whole body: what a large commit "
    "finished is often in its third paragraph.\n"
    "- Confidence per task: \"high\" when the message plainly states the task's outcome, \"low\" when the changed "
    "paths and a hint in the subject make it likely but the message does not say so; otherwise leave the task out. "
    "A task left open costs a glance; a wrong \"finished\" costs trust.\n\n"
    "Respond with a single JSON object and nothing else:\n"
    "{\"tasks\": [{\"task\": <the task's number>, \"outcome\": \"completes\"|\"advances\", \"confidence\": "
    "\"high\"|\"low\", \"why\": \"<one short sentence>\", \"left\": \"<what still has to happen, only for "
    "advances>\"}, ...]} -- an empty list for none.";

constexpr std::string_view kLookBackPrompt =
    "You are Nimbo. You will be given ONE task the reader recorded, and their recent git commits, numbered, each "
    "with its subject, body and changed files.\n\n"
    "Say which commit, if any, COMPLETED this task; failing that, which one ADVANCED it.\n\n"
    "Rules:\n"
    "- Complete means the thing the task asks for is now done, as far as the commit message can show. A commit that "
    "starts on it, touches the same area, or fixes something next to it does NOT complete it.\n"
    "- Advance means a commit plainly does a real, named part of the task but not all of it: for a task \"build X "
    "and tell Y\", a commit that builds X advances it. Then the outcome is \"advances\" and \"left\" says, in the "
    "reader's own terms, what still has to happen; it must be smaller than the task. If everything is still to do, "
    "nothing advanced it: answer 0. Touching the same files or product is not advancing. A task about a person, "
    "money or a conversation is not advanced by code.\n"
    "- Judge by message and files together, and read every body in full.\n"
    "- One commit at most: the one whose message most plainly states the task's outcome. If none does, answer 0.\n"
    "- Confidence: \"high\" when the message plainly states the task's outcome, \"low\" when the changed paths and a "
    "hint in the subject make it likely but the message does not say so; when neither fits, answer 0. A task left "
    "open costs a glance; a wrong \"finished\" costs trust.\n\n"
    "Respond with a single JSON object and nothing else:\n"
    "{\"commit\": <the commit's number, or 0 for none>, \"outcome\": \"completes\"|\"advances\", \"confidence\": "
    "\"high\"|\"low\", \"why\": \"<one short sentence, or empty>\", \"left\": \"<what still has to happen, only for "
    "advances>\"}";

struct Judged {
  std::string id, description;
};

bool watch_on(const storage::Storage& db) { return db.get_string_setting("git_watch") == "on"; }

std::vector<Judged> judged_loops(const storage::Storage& db) {
  std::vector<Judged> out;
  for (auto& t : storage::list_tasks(db))
    if ((t.status == "open" || t.status == "snoozed") && t.kind == "task")
      out.push_back({std::move(t.id), std::move(t.description)});
  return out;
}

int64_t now_seconds() { return vclock::get().now_ms() / 1000; }

std::string mark_key(const fs::path& repo) { return "git_watch::" + text::sanitize_utf8(repo.string()); }

std::string repo_name(const fs::path& repo) {
  // "/a/b/" names b, as "/a/b" does.
  for (fs::path p = repo; !p.empty(); p = p.parent_path()) {
    const std::string last = p.filename().string();
    if (!last.empty()) return text::sanitize_utf8(last);
    if (p == p.parent_path()) break;
  }
  return "";
}

std::string short_hash(std::string_view hash) { return std::string(hash.substr(0, std::min<size_t>(8, hash.size()))); }

std::string evidence(const Commit& c, std::string_view repo) {
  return fmt::format("{} ({}, {})", c.subject, short_hash(c.hash), repo);
}

std::string first_files(const Commit& c, size_t n) {
  if (c.files.empty()) return "(unknown)";
  std::vector<std::string> some(c.files.begin(), c.files.begin() + std::min(n, c.files.size()));
  return fmt::format("{}", fmt::join(some, ", "));
}

std::string replace_line_feeds(std::string s) {
  std::replace(s.begin(), s.end(), '\n', ' ');
  return s;
}

std::string trimmed_string(const json& item, const char* key) {
  auto s = jsonx::string_member(item, key);
  return s ? text::trim(*s) : std::string();
}

bool is_advance(const json& item) {
  auto outcome = jsonx::string_member(item, "outcome");
  return outcome && text::ascii_iequal(*outcome, "advances");
}

bool is_sure(const json& item) {
  auto confidence = jsonx::string_member(item, "confidence");
  return confidence && text::ascii_iequal(*confidence, "high");
}

// A JSON whole number from 1 to n (no fraction, no sign, no text).
std::optional<size_t> index_in(const json& item, const char* key, size_t n) {
  if (!item.is_object()) return std::nullopt;
  auto it = item.find(key);
  if (it == item.end() || !it->is_number_unsigned()) return std::nullopt;
  const uint64_t v = it->get<uint64_t>();
  if (v < 1 || v > n) return std::nullopt;
  return static_cast<size_t>(v - 1);
}

// The reply's items with a task number in range, of one kind, sorted by
// loop with the reply's order kept among equals, the first per loop kept.
std::vector<std::pair<size_t, const json*>> items_of(const json& reply, size_t loops, bool advances) {
  std::vector<const json*> all;
  auto tasks = reply.is_object() ? reply.find("tasks") : reply.end();
  if (reply.is_object() && tasks != reply.end() && tasks->is_array()) {
    for (const auto& e : *tasks) all.push_back(&e);
  } else {
    all.push_back(&reply);
  }
  std::vector<std::pair<size_t, const json*>> out;
  for (const json* item : all) {
    if (!item->is_object() || is_advance(*item) != advances) continue;
    if (auto i = index_in(*item, "task", loops)) out.emplace_back(*i, item);
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  out.erase(std::unique(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
            out.end());
  return out;
}

// The mark stays in the present and never goes back: a future-dated commit
// must not make the watch skip every real commit until its date, and a
// catch-up that ends late must not undo a newer pass's mark.
void store_mark(const storage::Storage& db, const fs::path& repo, int64_t newest, int64_t now) {
  const int64_t mark = std::min(newest, now) + 1;
  const std::string key = mark_key(repo);
  if (mark > db.get_int_setting(key, 0)) db.set_int_setting(key, mark);
}

// One commit judged against the numbered loops; the verdicts recorded.
int64_t judge_one(const storage::Storage& db, const std::vector<Judged>& loops, const std::string& loop_list,
                  const Commit& c, const std::string& repo) {
  const std::string commit_text = fmt::format("REPOSITORY: {}\nSUBJECT: {}\nBODY: {}\nFILES: {}", repo, c.subject,
                                              c.body.empty() ? "(none)" : c.body, first_files(c, kPassFiles));
  auto reply = judge_commit(loop_list, commit_text);
  if (!reply) {
    vlog::info("git", "could not judge {} -- skipped", short_hash(c.hash));
    return 0;
  }
  int64_t verdicts = 0;
  const std::string proof = evidence(c, repo);
  for (const auto& f : parse_verdict(*reply, loops.size())) {
    const Judged& loop = loops[f.index];
    if (!storage::commit_reported_finished(db, loop.id, loop.description, proof, f.why, repo, f.sure)) continue;
    vlog::info("git", "{} finished by commit {} -- {}", vlog::content(loop.description), short_hash(c.hash),
               f.sure ? "closed" : "proposed");
    ++verdicts;
  }
  for (const auto& a : parse_advances(*reply, loops.size())) {
    const Judged& loop = loops[a.index];
    if (!left_is_smaller(a.left, loop.description)) continue;
    if (!storage::commit_advanced(db, loop.id, repo, proof, a.why, a.left, c.time * 1000)) continue;
    vlog::info("git", "{} advanced by commit {} -- left: {}", vlog::content(loop.description), short_hash(c.hash),
               vlog::content(a.left));
    ++verdicts;
  }
  return verdicts;
}

}  // namespace

std::vector<Finished> parse_verdict(std::string_view reply, size_t loops) {
  auto object = jsonx::braced_object(reply);
  if (!object) return {};
  std::vector<Finished> out;
  for (const auto& [index, item] : items_of(*object, loops, false))
    out.push_back({index, trimmed_string(*item, "why"), is_sure(*item)});
  return out;
}

std::vector<Advance> parse_advances(std::string_view reply, size_t loops) {
  auto object = jsonx::braced_object(reply);
  if (!object) return {};
  std::vector<Advance> out;
  for (const auto& [index, item] : items_of(*object, loops, true))
    out.push_back({index, trimmed_string(*item, "why"), trimmed_string(*item, "left")});
  return out;
}

std::string plain_words(std::string_view s) {
  const auto words = text::split_white(storage::strip_punctuation(s));
  return text::to_lower(fmt::format("{}", fmt::join(words, " ")));
}

bool left_is_smaller(std::string_view left, std::string_view description) {
  const std::string l = plain_words(left);
  return !l.empty() && l.size() < plain_words(description).size();
}

Result<std::string> judge_commit(std::string_view loop_list, std::string_view commit_text) {
  return openai::require_reasoning_backend(kJudgeCommitPrompt,
                                           fmt::format("OPEN TASKS:\n{}\n\nCOMMIT:\n{}", loop_list, commit_text),
                                           "json", kPurpose);
}

Result<std::string> judge_look_back(std::string_view description, std::string_view commit_list) {
  return openai::require_reasoning_backend(kLookBackPrompt,
                                           fmt::format("TASK:\n{}\n\nCOMMITS:\n{}", description, commit_list), "json",
                                           kPurpose);
}

int64_t pass(const storage::Storage& db, bool catch_up, int64_t since) {
  if (!watch_on(db)) return 0;
  const std::vector<Judged> loops = judged_loops(db);
  const int64_t now = now_seconds();
  const std::vector<fs::path> repos = repo_paths(db);
  if (repos.empty()) return 0;
  std::vector<std::string> lines;
  for (size_t i = 0; i < loops.size(); ++i)
    lines.push_back(fmt::format("{}. {}", i + 1, replace_line_feeds(loops[i].description)));
  const std::string loop_list = fmt::format("{}", fmt::join(lines, "\n"));
  int64_t total = 0, verdicts = 0;
  for (const auto& repo : repos) {
    int64_t start = since;
    if (!catch_up) {
      const int64_t mark = db.get_int_setting(mark_key(repo), 0);
      start = mark > 0 ? mark : now - kFirstLookSeconds;
    }
    std::vector<Commit> commits = read_commits(repo, start);
    if (catch_up && commits.size() > kCatchUpCommits) commits.resize(kCatchUpCommits);
    if (commits.empty()) continue;
    total += static_cast<int64_t>(commits.size());
    int64_t newest = commits.front().time;
    for (const auto& c : commits) newest = std::max(newest, c.time);
    // Stored before judging, so a regular pass never takes a commit in twice.
    store_mark(db, repo, newest, now);
    if (loops.empty()) continue;
    const std::string name = repo_name(repo);
    vlog::info("git", "{}: {} new commit(s) since last look", name, commits.size());
    for (const auto& c : commits) verdicts += judge_one(db, loops, loop_list, c, name);
  }
  if (total > 0) vlog::info("git", "{} repo(s) read, {} new commit(s), {} proposed", repos.size(), total, verdicts);
  return verdicts;
}

int64_t first_sweep_start(const storage::Storage& db, int64_t now) {
  std::optional<int64_t> oldest;
  for (const auto& t : storage::list_tasks(db)) {
    if ((t.status != "open" && t.status != "snoozed") || t.kind != "task") continue;
    const int64_t created = t.created_at / 1000;
    if (!oldest || created < *oldest) oldest = created;
  }
  if (!oldest) return now - kFirstLookSeconds;
  return std::max(*oldest, now - kLookBackSeconds);
}

int64_t first_sweep(const storage::Storage& db) { return pass(db, true, first_sweep_start(db, now_seconds())); }

bool look_back(const storage::Storage& db, std::string_view task_id, std::string_view description) {
  if (!watch_on(db)) return false;
  const int64_t now = now_seconds();
  for (const auto& repo : repo_paths(db)) {
    std::vector<Commit> commits = read_commits(repo, now - kLookBackSeconds);
    if (commits.size() > kCatchUpCommits) commits.resize(kCatchUpCommits);
    if (commits.empty()) continue;
    std::vector<std::string> entries;
    for (size_t i = 0; i < commits.size(); ++i) {
      const Commit& c = commits[i];
      entries.push_back(fmt::format("{}. SUBJECT: {}\n   BODY: {}\n   FILES: {}", i + 1, c.subject,
                                    c.body.empty() ? "(none)" : replace_line_feeds(c.body),
                                    first_files(c, kLookBackFiles)));
    }
    const std::string name = repo_name(repo);
    vlog::info("git", "{}: looking back over {} commit(s) for {}", name, commits.size(), vlog::content(description));
    auto reply = judge_look_back(description, fmt::format("{}", fmt::join(entries, "\n")));
    if (!reply) {
      vlog::info("git", "could not look back for {} -- skipped", vlog::content(description));
      continue;
    }
    auto object = jsonx::braced_object(*reply);
    if (!object) continue;
    auto index = index_in(*object, "commit", commits.size());
    if (!index) continue;
    const Commit& c = commits[*index];
    const std::string why = trimmed_string(*object, "why");
    const std::string proof = evidence(c, name);
    if (!is_advance(*object)) {
      const bool sure = is_sure(*object);
      if (!storage::commit_reported_finished(db, task_id, description, proof, why, name, sure)) continue;
      vlog::info("git", "{} finished by earlier commit {} -- {}", vlog::content(description), short_hash(c.hash),
                 sure ? "closed" : "proposed");
      return true;
    }
    const std::string left = trimmed_string(*object, "left");
    if (!left_is_smaller(left, description)) continue;
    if (!storage::commit_advanced(db, task_id, name, proof, why, left, c.time * 1000)) continue;
    vlog::info("git", "{} advanced by earlier commit {} -- left: {}", vlog::content(description), short_hash(c.hash),
               vlog::content(left));
    return true;
  }
  return false;
}

}  // namespace git_watch
