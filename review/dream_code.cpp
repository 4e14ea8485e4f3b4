// Before the review starts a code change by itself: is coding set up, is
// the change already in hand or done in a coding folder, and what state
// each coding folder is in.
#include <fmt/format.h>

#include "agents/coding.h"
#include "agents/coding_setup.h"
#include "agents/folder_summary.h"
#include "core/json.h"
#include "core/unfenced.h"
#include "core/text.h"
#include "review/dream.h"
#include "review/dream_inner.h"

namespace dream {

namespace {

const char* const kPrecheckPrompt[] = {
    "You are Nimbo, a person's assistant. Nimbo is about to start a code change for one of their open loops by "
    "itself. First you check whether that work is already there. You are given THE LOOP, THE JOB NIMBO WOULD START, "
    "and for each coding folder: every file changed and not committed, with the start of each change, and the "
    "commits made since the day before the loop.",
    "Answer one state:",
    "- \"in_hand\": the changes not committed are plainly work on THIS loop's change, all of it or a real part. A "
    "coding job starts from the last commit and cannot see them, so it would do the same work twice.",
    "- \"done\": a commit already made the change the loop asks for.",
    "- \"start\": neither. Changes and commits about OTHER things in the same folder are not a reason to wait: the "
    "job works on its own branch and their unfinished work is never touched.",
    "Judge by what the changed lines and the commit messages are about. The same file or the same part of the "
    "product is not enough: the change itself must be this loop's. When the evidence does not show it, answer start.",
    "why: one short sentence to the person in Nimbo's voice, naming what you saw (\"Your changes to the clips chat "
    "in nimbo-line are not committed yet, so I left this with you.\" or \"Your commit about the inbox scrolling "
    "already did this.\"). No ids, no em dashes.",
    "Answer JSON only: {\"state\":\"start|in_hand|done\",\"why\":\"\u2026\"}",
};

const std::string& precheck_prompt() {
  static const std::string p = fmt::format("{}", fmt::join(kPrecheckPrompt, "\n"));
  return p;
}

}  // namespace

std::optional<std::string> coding_readiness(const storage::Storage& db) {
  const coding_setup::Setup setup = coding_setup::load(db);
  if (setup.done && setup.where == "cloud") {
    if (!setup.cloud) return "No cloud coding service is chosen yet.";
    if (!setup.repos.empty()) return std::nullopt;
    return "No repository is chosen for cloud coding yet.";
  }
  const auto tools = coding::tool_rows();
  bool any_installed = false, usable = false;
  for (const auto& t : tools) {
    if (!t.found) continue;
    any_installed = true;
    // A tool that cannot tell its sign-in state is given the benefit.
    if (!t.signed_in || *t.signed_in) usable = true;
  }
  if (!any_installed) return "No coding tool is set up on this computer yet.";
  if (!usable) return "Your coding tool isn't signed in yet.";
  if (coding::chosen_folders(db).empty()) return "No project folder is chosen for coding yet.";
  return std::nullopt;
}

Result<Precheck> precheck_code(const storage::Storage& db, const storage::Task& loop, const Verdict& v) {
  auto all = coding::chosen_folders(db);
  std::vector<coding::Folder> folders;
  if (v.folder) {
    const std::string wanted = text::trim(*v.folder);
    for (const auto& f : all)
      if (text::ascii_iequal(f.name, wanted) || f.path == wanted) folders.push_back(f);
  }
  if (folders.empty()) folders = all;
  if (folders.empty()) return Precheck{};
  if (folders.size() > 4) folders.resize(4);
  const int64_t since = loop.created_at / 1000 - 86400;
  std::vector<std::string> blocks;
  for (const auto& f : folders)
    blocks.push_back(fmt::format("FOLDER {}:\n{}", f.name, coding::changes_for_loop(f.path, since)));
  const std::string snippet = text::first_chars(loop.source_snippet, 240);
  const std::string said = snippet.empty() ? "" : " (said: \"" + snippet + "\")";
  const std::string job = v.instruction ? *v.instruction : loop.description;
  const std::string user = fmt::format("THE LOOP: {}{}\n\nTHE JOB NIMBO WOULD START: {}\n\n{}", loop.description,
                                       said, job, fmt::join(blocks, "\n\n"));
  const std::string reply = TRY(detail::ask_precheck(precheck_prompt(), user));
  auto value = jsonx::parse_strict(jsonx::unfenced(reply));
  if (!value || !value->is_object()) return fail("the check's answer could not be read");
  std::optional<std::string> why;
  if (auto it = value->find("why"); it != value->end() && it->is_string()) {
    std::string w = text::trim(it->get<std::string>());
    if (!w.empty()) why = std::move(w);
  }
  auto state = value->find("state");
  if (state == value->end() || !state->is_string()) return fail("the check's answer could not be read");
  const std::string s = state->get<std::string>();
  if (s == "start") return Precheck{};
  if (s == "in_hand")
    return Precheck{why.value_or("You have changes on this that are not committed yet, so I left it with you.")};
  if (s == "done") return Precheck{why.value_or("A commit of yours already did this.")};
  return fail("the check's answer could not be read");
}

std::map<std::string, std::string> folder_marks(const storage::Storage& db) {
  std::map<std::string, std::string> marks;
  for (const auto& f : coding::chosen_folders(db)) marks[f.path] = coding::folder_fingerprint(f.path);
  return marks;
}

}  // namespace dream
