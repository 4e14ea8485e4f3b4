// Prompt context blocks about the user. A source that cannot be read gives
// an empty block: a prompt is better without it than not sent.
#include "memory/prompt_blocks.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text.h"
#include "memory/profile.h"
#include "memory/prompt_lines.h"
#include "storage/instructions/instructions.h"
#include "storage/notes/notes.h"
#include "storage/sessions/sessions.h"

namespace profile {

namespace {

template <class F>
auto read_or_empty(F&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const std::exception&) {
    return {};
  }
}

// Talk memory side: one line, at most 220 characters, cut at a space.
std::string shorten_side(std::string_view side) {
  std::string s = text::trim(side);
  std::replace(s.begin(), s.end(), '\n', ' ');
  if (text::char_count(s) <= 220) return s;
  std::string cut = text::first_chars(s, 220);
  if (auto space = cut.rfind(' '); space != std::string::npos) cut.resize(space);
  return cut + "\u2026";
}

}  // namespace

std::string about_me_block(const storage::Storage& db) {
  auto notes = read_or_empty([&] { return storage::list_instructions(db, "about_me"); });
  if (notes.empty()) return "";
  return fmt::format("THE USER TOLD NIMBO ABOUT THEMSELVES (their own words, newest first):\n{}\n\n",
                     commands::about_me_line(notes, 20));
}

std::string about_user_block(const storage::Storage& db) {
  auto current = profile::current(db);
  if (!current) return "";
  return fmt::format("ABOUT THE USER (written {}; newer facts below win):\n{}\n\n",
                     storage::local_label(current->generated_at, "%-d %B, %H:%M"), current->text);
}

std::string conversation_so_far(const storage::Storage& db, std::optional<std::string_view> session_id,
                                int64_t now_ms) {
  auto exchanges = read_or_empty([&] {
    return session_id ? storage::recent_session_exchanges(db, *session_id, 4)
                      : storage::recent_ask_exchanges_since(db, now_ms - 1'800'000, 4);
  });
  if (exchanges.empty()) return "";
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& e : exchanges) pairs.emplace_back(e.question, e.answer);
  return fmt::format("CONVERSATION SO FAR (oldest first):\n{}\n\n", fmt::join(profile::exchange_lines(pairs), "\n"));
}

std::string context_blocks(const storage::Storage& db, int64_t now_ms) {
  auto sessions = read_or_empty([&] { return storage::recent_ask_sessions(db, 6); });
  if (sessions.empty()) return "";
  std::string out =
      "WHAT YOU HAVE BEEN TALKING ABOUT. This is your own memory of talking with them, not something they told you. "
      "Pick the thread back up when they refer to it -- \"what we discussed\", \"carry on\", \"like last time\" -- "
      "and never recite it back at them unprompted.";
  const auto& last = sessions.front();
  out += fmt::format("\n\nLast conversation ({}, \"{}\"):", time_ago(last.started_at, now_ms), text::trim(last.title));
  auto exchanges = read_or_empty([&] { return storage::recent_session_exchanges(db, last.id, 8); });
  for (const auto& e : exchanges) {
    out += fmt::format("\n- They said: {}", shorten_side(e.question));
    if (!text::trim(e.answer).empty()) out += fmt::format("\n  You said: {}", shorten_side(e.answer));
  }
  if (exchanges.empty()) out += "\n- (nothing was said)";
  if (sessions.size() >= 2) {
    out += "\n\nBefore that:";
    for (size_t i = 1; i < sessions.size(); ++i)
      out += fmt::format("\n- {} -- \"{}\" ({} turns)", time_ago(sessions[i].started_at, now_ms),
                         text::trim(sessions[i].title), sessions[i].turns);
  }
  return out;
}

std::string instructions_block(const storage::Storage& db) {
  auto emphasize = read_or_empty([&] { return storage::list_instructions(db, "emphasize"); });
  auto ignore = read_or_empty([&] { return storage::list_instructions(db, "ignore"); });
  if (emphasize.empty() && ignore.empty()) return "";
  std::vector<std::string> lines;
  for (const auto& i : emphasize) lines.push_back(fmt::format("- pay attention to: {}", text::trim(i.text)));
  for (const auto& i : ignore) lines.push_back(fmt::format("- ignore: {}", text::trim(i.text)));
  return fmt::format("THE USER HAS ASKED NIMBO TO:\n{}\n\n", fmt::join(lines, "\n"));
}

std::string time_ago(int64_t at_ms, int64_t now_ms) {
  // A clock before 1970 counts as now.
  if (now_ms < 0) now_ms = at_ms;
  const int64_t d = now_ms - at_ms;
  if (d < 120'000) return "just now";
  if (d < 3'600'000) return fmt::format("{} minutes ago", d / 60'000);
  if (d < 7'200'000) return "an hour ago";
  if (d < 86'400'000) return fmt::format("{} hours ago", d / 3'600'000);
  if (d < 172'800'000) return "yesterday";
  return fmt::format("{} days ago", d / 86'400'000);
}

}  // namespace profile
