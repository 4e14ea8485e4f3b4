// Judging which open loops are software work, and writing them into the
// day's hand-off file.
#include "commands/dev_export.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include <fmt/format.h>
#include <glib.h>

#include "core/bounded_read.h"
#include "core/export_policy.h"
#include "core/file_replace.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "models/openai.h"
#include "storage/loops/loops.h"

namespace dev_export {

namespace {

constexpr std::string_view kMarker = "<!-- nimbo:";
constexpr int64_t kJudgedPerPass = 120;
// Far past any day's hand-off file; a longer one is not ours to rewrite.
constexpr size_t kMaxFileBytes = 4 << 20;

constexpr const char* kJudgePrompt =
    "You are Nimbo, picking out which of the reader's open commitments are software work they could hand to a "
    "coding assistant.\n"
    "\n"
    "Include a task when doing it means writing, changing, reviewing or shipping software, or deciding how a product "
    "should behave: code, a bug, a feature, an API, a schema, infrastructure, a deployment, a test, a design or "
    "product decision about how something should work.\n"
    "Exclude everything else, however urgent: replying to somebody, chasing a person for an update, scheduling, "
    "paying, buying, travel, hiring, admin, and anything whose action is a message rather than a change to a "
    "product.\n"
    "Judge what the task asks the reader to DO, not the words it happens to use. \"Delegate the onboarding screen "
    "updates\" is software work; \"send the deck to finance\" is not, and neither is \"get an update from Tavi "
    "about the API\" -- that one is chasing a person.\n"
    "When you are genuinely unsure, leave it out. A short list the reader trusts is worth more than a long one they "
    "have to weed.\n"
    "\n"
    "You will be given numbered tasks. Respond with a single JSON object and nothing else:\n"
    "{\"dev\": [<the numbers of the software tasks>]}\n"
    "If none qualify, respond with {\"dev\": []}.";

// The candidate numbers the reply names (1-based, each once); anything the
// reply holds besides whole numbers in range names nothing.
std::vector<bool> judged_yes(std::string_view reply, size_t count) {
  std::vector<bool> yes(count, false);
  auto parsed = jsonx::braced_object(reply);
  if (!parsed || !parsed->is_object()) return yes;
  auto dev = parsed->find("dev");
  if (dev == parsed->end() || !dev->is_array()) return yes;
  for (const auto& n : *dev) {
    if (!n.is_number_integer()) continue;
    const auto v = n.get<int64_t>();
    if (v >= 1 && static_cast<uint64_t>(v) <= count) yes[static_cast<size_t>(v - 1)] = true;
  }
  return yes;
}

std::string header(std::string_view date_label) {
  return fmt::format(
      "# Open loops \u00b7 software work\n\nFrom Quillet, {}.\n\n"
      "Each one below is something the owner of this machine committed to. \"Said\" is the message it came from, "
      "verbatim; \"why\" is Nimbo's reason for believing it is owed. Nothing else about the conversation is "
      "included.\n\n"
      "If a task is unclear, say so rather than guessing -- the quote is the whole of what was captured.\n\n"
      "## When you finish one\n\n"
      "Edit this file in place. Change that task's `- [ ] not started` to `- [x] done` and replace `not started` "
      "with one line saying what you actually changed -- a file, a function, a commit. Leave the `<!-- nimbo:... "
      "-->` line alone; it is how the app matches your line back to the task.\n\n"
      "Nothing is closed on your say-so. The person who owns these tasks sees what you wrote and decides.\n",
      date_label);
}

std::string scrub(std::string_view text) {
  return text::trim(export_::apply_policy(text, export_::ExportPolicy::full));
}

std::string entry(const storage::Task& t) {
  std::string out = fmt::format("\n---\n\n## {}\n\n", scrub(t.description));
  if (t.deadline_label) out += fmt::format("**Due:** {}\n\n", text::trim(*t.deadline_label));
  if (t.reasoning)
    if (std::string why = scrub(*t.reasoning); !why.empty()) out += fmt::format("**Why it is a task:** {}\n\n", why);
  if (std::string said = scrub(t.source_snippet); !said.empty()) {
    out += "**Said:**\n\n";
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);) out += fmt::format("> {}\n", text::trim(line));
    out += "\n";
  }
  out += "- [ ] not started\n";
  out += fmt::format("{}{} -->\n", kMarker, t.id);
  return out;
}

// Marker lines only: the header itself mentions the marker inside its
// instructions, which is no loop.
size_t markers(std::string_view text) {
  size_t n = 0;
  for (size_t at = text.find(kMarker); at != std::string_view::npos; at = text.find(kMarker, at + 1))
    if (at == 0 || text[at - 1] == '\n') ++n;
  return n;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> judge_dev_tasks(const storage::Storage& db) {
  const auto candidates = storage::tasks_needing_dev_judgement(db, kJudgedPerPass);
  if (candidates.empty()) return {};
  std::string user;
  for (size_t i = 0; i < candidates.size(); ++i) {
    std::string line = candidates[i].description;
    std::ranges::replace(line, '\n', ' ');
    if (i > 0) user += '\n';
    user += fmt::format("{}. {}", i + 1, line);
  }
  auto reply = openai::require_reasoning_backend(kJudgePrompt, user, "json", "dev_tasks");
  if (!reply) {
    // No verdict is stored, so the same loops are asked about next pass.
    vlog::info("dev-export", "could not judge {} task(s) -- will ask again", candidates.size());
    return {};
  }
  const auto yes = judged_yes(*reply, candidates.size());
  std::vector<std::pair<std::string, std::string>> software;
  for (size_t i = 0; i < candidates.size(); ++i) {
    storage::set_task_is_dev(db, candidates[i].id, yes[i]);
    if (yes[i]) software.emplace_back(candidates[i].id, candidates[i].description);
  }
  vlog::info("dev-export", "judged {} task(s), {} are software work", candidates.size(), software.size());
  return software;
}

std::optional<std::filesystem::path> downloads_folder() {
  g_reload_user_special_dirs_cache();
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (!dir || !*dir) return std::nullopt;
  return std::filesystem::path(dir);
}

Result<LoopFile> add_one_in(const storage::Storage& db, std::string_view id, std::string_view key,
                            std::string_view date_label, const std::optional<std::filesystem::path>& folder) {
  auto task = storage::get_task(db, id);
  if (!task) return fail("that task no longer exists");
  if (!folder) return fail("no Downloads folder on this computer");
  const auto path = *folder / fmt::format("nimbo-tasks-{}.md", key);
  // The name is known in advance and the folder takes whatever an unpacked
  // archive puts there: a link, a pipe or a file that cannot be read is
  // refused, never written through nor taken for empty.
  std::string text;
  mode_t mode = 0644;
  bool exists = false;
  if (auto got = bounded_read::whole(path, kMaxFileBytes, bounded_read::Links::refuse)) {
    text = std::move(*got);
    exists = true;
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0) mode = st.st_mode & 0777;
  } else {
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT)
      return fail("could not write {}: {}", path.string(), S_ISLNK(st.st_mode) ? "it is a link" : got.error());
  }
  // Another program's bytes may hold an assistant's reports: never written over.
  if (!text::is_valid_utf8(text)) return fail("could not write {}: the file is not text", path.string());
  if (text.find(fmt::format("{}{} -->", kMarker, task->id)) != std::string::npos) {
    const size_t count = markers(text);
    return LoopFile{path, count, std::move(text)};
  }
  // A file made read-only stays unwritten, as it did when written in place.
  if (exists && ::access(path.c_str(), W_OK) != 0)
    return fail("could not write {}: {}", path.string(), std::strerror(errno));
  std::string content = (text::trim(text).empty() ? header(date_label) : text) + entry(*task);
  // Synced: an assistant's edits to the old file exist nowhere else.
  if (auto written = file_replace::write(path, content, mode, file_replace::Sync::yes); !written)
    return fail("could not write {}: {}", path.string(), written.error());
  const size_t count = markers(content);
  return LoopFile{path, count, std::move(content)};
}

Result<LoopFile> add_one(const storage::Storage& db, std::string_view id, std::string_view key,
                         std::string_view date_label) {
  return add_one_in(db, id, key, date_label, downloads_folder());
}

}  // namespace dev_export
