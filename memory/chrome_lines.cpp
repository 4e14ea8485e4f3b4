// Interface chrome among captured lines: counters, time stamps, shortcut
// hints, button and menu labels and chat status lines, told from content by
// the line's own characters and a few fixed word lists.
#include <algorithm>
#include <array>
#include <string_view>

#include "core/text.h"
#include "memory/retrieval.h"

namespace retrieval {
namespace {

constexpr std::array<std::string_view, 44> kDateWords = {
    // The weekday names come first: the time test asks for one of these 14.
    "mon", "tue", "wed", "thu", "fri", "sat", "sun", "monday", "tuesday", "wednesday", "thursday", "friday",
    "saturday", "sunday", "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "sept", "oct", "nov", "dec",
    "january", "february", "march", "april", "june", "july", "august", "september", "october", "november",
    "december", "am", "pm", "at", "yesterday", "today", "tomorrow"};
constexpr size_t kWeekdayNames = 14;

constexpr std::array<char32_t, 8> kKeySymbols = {U'\u21E5', U'\u21E7', U'\u2303', U'\u2318',
                                                 U'\u2325', U'\u232B', U'\u238B', U'\u23CE'};

constexpr std::array<std::string_view, 14> kKeyNames = {"cmd",  "alt",  "opt",   "win",   "esc",   "tab",    "del",
                                                        "ctrl", "meta", "shift", "enter", "space", "option", "backspace"};

constexpr std::array<std::string_view, 6> kTrailingMarks = {":", ".", ">", "\u203A", "\u00BB", "\u2026"};

constexpr std::array<char32_t, 6> kEdgeSymbols = {U'#', U'(', U')', U'+', U'[', U']'};

constexpr std::array<std::string_view, 44> kPagePhrases = {
    "search", "menu", "settings", "sign in", "sign out", "log in", "log out", "home", "back", "forward", "reload",
    "new tab", "bookmarks", "history", "downloads", "extensions", "profile", "notifications", "help", "file", "edit",
    "view", "window", "close", "minimize", "maximize", "more", "share", "options", "terms", "privacy",
    "send feedback", "update location", "from your ip address", "results are not personalised", "footer links",
    "next", "page navigation", "people also search for", "read more", "all", "unread", "groups", "archived"};

constexpr std::array<std::string_view, 189> kAppPhrases = {
    "reply", "reply all", "forward", "react", "edit", "delete", "copy", "paste", "cut", "undo", "redo", "save",
    "cancel", "submit", "send", "send message", "attach", "add", "remove", "open", "collapse", "expand",
    "show more", "show less", "see more", "see all", "view all", "load more", "refresh", "retry", "dismiss", "skip",
    "continue", "learn more", "get started", "try again", "select all", "mark as read", "mark as unread", "mute",
    "unmute", "pin", "unpin", "star", "unstar", "archive", "unarchive", "snooze", "follow", "unfollow", "like",
    "share", "download", "upload", "print", "sort", "filter", "filters", "sort by", "inbox", "sent", "drafts",
    "spam", "trash", "starred", "important", "snoozed", "labels", "channels", "direct messages", "dms", "threads",
    "mentions", "activity", "later", "saved", "home", "explore", "calls", "status", "chats", "contacts",
    "communities", "updates", "servers", "friends", "nitro", "shop", "people", "apps", "files", "canvas", "huddle",
    "more", "tools", "help", "about", "account", "preferences", "general", "advanced", "sidebar", "toolbar", "tab",
    "tabs", "new chat", "new message", "compose", "new", "previous", "next", "prev", "first", "last", "top",
    "bottom", "up", "down", "left", "right", "close", "minimize", "maximize", "zoom", "full screen",
    "exit full screen", "type a message", "message", "write a message", "write a reply", "search or start new chat",
    "search messages", "search here", "search mail", "search everything", "jump to", "loading", "typing",
    "is typing", "online", "offline", "away", "active", "busy", "do not disturb", "read", "delivered", "seen",
    "sending", "edited", "deleted", "pinned", "forwarded", "you", "me", "today", "yesterday", "now", "just now",
    "unread messages", "new messages", "end of chat", "end-to-end encrypted",
    "messages and calls are end-to-end encrypted", "your personal messages are end-to-end encrypted",
    "compose message", "type a message here", "no results", "no results found", "nothing here", "empty", "accept",
    "accept all", "reject all", "decline", "manage cookies", "cookie settings", "subscribe", "sign up", "log in",
    "sign in", "register", "get the app", "open in app", "skip to content", "skip to main content", "advertisement",
    "sponsored", "ad"};

constexpr std::array<std::string_view, 4> kStatusEndings = {"is typing", "are typing", "is recording audio",
                                                            "is recording a voice message"};

template <class Table, class T>
bool in(const Table& table, const T& value) {
  return std::find(table.begin(), table.end(), value) != table.end();
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Characters as code points; an ill-formed sequence reads as U+FFFD.
std::u32string code_points(std::string_view s) {
  std::u32string out;
  size_t i = 0;
  while (i < s.size()) {
    int32_t c = text::decode_next(s, i);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

// 1 to `max` ASCII digits.
bool digit_group(std::string_view g, size_t max) {
  return !g.empty() && g.size() <= max && std::all_of(g.begin(), g.end(), is_ascii_digit);
}

// 2 or 3 digit groups of 1 to `max` digits, split at any of `seps`.
bool grouped_digits(std::string_view w, std::string_view seps, size_t max) {
  size_t groups = 0, start = 0;
  for (size_t i = 0; i <= w.size(); ++i) {
    if (i < w.size() && seps.find(w[i]) == std::string_view::npos) continue;
    if (!digit_group(w.substr(start, i - start), max)) return false;
    ++groups;
    start = i + 1;
  }
  return groups == 2 || groups == 3;
}

bool time_word(std::string_view w) {
  if (in(kDateWords, w)) return true;
  std::string_view clock = w;
  if (clock.ends_with("am")) clock.remove_suffix(2);
  if (clock.ends_with("pm")) clock.remove_suffix(2);
  if (grouped_digits(clock, ":", 2)) return true;
  if (grouped_digits(w, "/-.", 4)) return true;
  // 3, 2024, 21st, 4th
  size_t digits = 0;
  while (digits < w.size() && is_ascii_digit(w[digits])) ++digits;
  if (digits == 0 || digits > 4) return false;
  return std::all_of(w.begin() + static_cast<ptrdiff_t>(digits), w.end(),
                     [](char c) { return std::string_view("dhnrst").find(c) != std::string_view::npos; });
}

std::string_view strip_ends(std::string_view w, std::string_view chars) {
  while (!w.empty() && chars.find(w.front()) != std::string_view::npos) w.remove_prefix(1);
  while (!w.empty() && chars.find(w.back()) != std::string_view::npos) w.remove_suffix(1);
  return w;
}

bool shortcut_piece(std::string_view piece) {
  if (piece.empty()) return false;
  if (in(kKeyNames, piece) || text::char_count(piece) == 1) return true;
  return piece.size() > 1 && piece[0] == 'f' && std::all_of(piece.begin() + 1, piece.end(), is_ascii_digit);
}

// The lower-cased line without trailing marks, then trimmed.
std::string phrase_form(std::string_view line) {
  std::string lower = text::to_lower(line);
  std::string_view rest = lower;
  for (bool cut = true; cut;) {
    cut = false;
    for (auto mark : kTrailingMarks) {
      if (rest.ends_with(mark)) {
        rest.remove_suffix(mark.size());
        cut = true;
      }
    }
  }
  return text::trim(rest);
}

}  // namespace

bool is_time_stamp(std::string_view line) {
  auto words = text::split_white(text::to_lower(line));
  if (words.empty() || words.size() > 4) return false;
  bool anchored = false;
  for (const auto& w : words) {
    if (!time_word(strip_ends(w, ",."))) return false;
    if (std::any_of(w.begin(), w.end(), is_ascii_digit) ||
        std::find(kDateWords.begin(), kDateWords.begin() + kWeekdayNames, w) != kDateWords.begin() + kWeekdayNames)
      anchored = true;
  }
  return anchored;
}

bool is_chrome_line(std::string_view line) {
  const std::u32string cps = code_points(line);
  if (cps.size() < 3) return true;
  size_t alnum = 0, visible = 0;
  for (char32_t c : cps) {
    if (text::is_alnum(static_cast<int32_t>(c))) ++alnum;
    if (!text::is_white_space(static_cast<int32_t>(c))) ++visible;
  }
  if (alnum == 0) return true;
  const double shown = visible < 2 ? 1.0 : static_cast<double>(visible);
  if (static_cast<double>(alnum) / shown < 0.4) return true;

  // Badges, counts and bare numbers: (12), +1,200.
  size_t b = 0, e = cps.size();
  while (b < e && in(kEdgeSymbols, cps[b])) ++b;
  while (e > b && in(kEdgeSymbols, cps[e - 1])) --e;
  if (b < e && std::all_of(cps.begin() + static_cast<ptrdiff_t>(b), cps.begin() + static_cast<ptrdiff_t>(e),
                           [](char32_t c) { return (c >= U'0' && c <= U'9') || c == U',' || c == U'.'; }))
    return true;

  if (is_time_stamp(line)) return true;

  const size_t words = text::split_white(line).size();
  if (words <= 3) {
    if (cps.size() < 9 && std::any_of(cps.begin(), cps.end(), [](char32_t c) { return in(kKeySymbols, c); }))
      return true;
    const std::string lower = text::to_lower(line);
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t i = 0; i <= lower.size(); ++i) {
      if (i < lower.size() && lower[i] != '+') continue;
      pieces.push_back(text::trim(std::string_view(lower).substr(start, i - start)));
      start = i + 1;
    }
    if (pieces.size() >= 2 && std::all_of(pieces.begin(), pieces.end(), shortcut_piece)) return true;
  }
  if (words >= 8) return false;

  const std::string phrase = phrase_form(line);
  if (in(kPagePhrases, phrase) || in(kAppPhrases, phrase)) return true;
  return std::any_of(kStatusEndings.begin(), kStatusEndings.end(),
                     [&](std::string_view ending) { return std::string_view(phrase).ends_with(ending); });
}

}  // namespace retrieval
