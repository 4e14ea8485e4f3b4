// Word sets and small text tests shared by the loop store and its callers.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

#include "core/capture_rules.h"
#include "core/text.h"
#include "storage/conversations/conversations.h"
#include "storage/events/events.h"
#include "storage/loops/loops.h"
#include "storage/loops/tasks_inner.h"
#include "storage/storage.h"

namespace storage {
namespace {

constexpr std::array<std::string_view, 37> kStopWords = {
    "the", "a",     "an",    "to",    "for",   "of",    "and",   "or",    "my",  "your", "our", "their", "his",
    "her", "its",   "me",    "you",   "please", "pls",  "kindly", "can",  "could", "would", "will", "shall",
    "with", "in",   "on",    "at",    "by",    "is",    "are",   "be",    "this", "that", "it",  "asap"};

// Letters and digits of any script; the window-title tests share it.
bool is_alnum_cp(UChar32 c) { return text::is_alnum(c); }

// Code points of valid UTF-8 with their byte spans.
struct Cp {
  UChar32 c;
  size_t begin, end;
};
std::vector<Cp> code_points(const std::string& s) {
  std::vector<Cp> out;
  int32_t i = 0, n = static_cast<int32_t>(s.size());
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    out.push_back({c, static_cast<size_t>(start), static_cast<size_t>(i)});
  }
  return out;
}

std::string clean_label(std::string_view s) { return text::trim(conversations::strip_invisible(s)); }

}  // namespace

using tasks_detail::equal_ascii_nocase;

std::set<std::string> content_words(std::string_view input) {
  std::string lower = text::to_lower(input);  // sanitised, so valid UTF-8
  std::set<std::string> out;
  auto cps = code_points(lower);
  size_t i = 0;
  while (i < cps.size()) {
    while (i < cps.size() && u_isUWhiteSpace(cps[i].c)) ++i;
    size_t start = i;
    while (i < cps.size() && !u_isUWhiteSpace(cps[i].c)) ++i;
    size_t a = start, b = i;
    while (a < b && !is_alnum_cp(cps[a].c)) ++a;
    while (b > a && !is_alnum_cp(cps[b - 1].c)) --b;
    if (a == b) continue;
    std::string word = lower.substr(cps[a].begin, cps[b - 1].end - cps[a].begin);
    if (word.size() < 2) continue;
    if (std::find(kStopWords.begin(), kStopWords.end(), word) != kStopWords.end()) continue;
    out.insert(std::move(word));
  }
  return out;
}

std::string strip_punctuation(std::string_view input) {
  std::string s = text::sanitize_utf8(input);
  std::string out;
  for (const auto& cp : code_points(s))
    if (is_alnum_cp(cp.c) || u_isUWhiteSpace(cp.c)) out.append(s, cp.begin, cp.end - cp.begin);
  return out;
}

std::string truncate_chars(std::string_view input, size_t limit) {
  std::string t = text::trim(input);
  if (text::char_count(t) <= limit) return t;
  return text::first_chars(t, limit) + "\u2026";
}

bool looks_like_page_title(std::string_view app_name, std::string_view window_title, bool filed_as_mail) {
  if (conversations::is_mail_thread(filed_as_mail, app_name, window_title)) return true;
  if (!is_browser_app(app_name)) return false;
  return window_title.find(" - ") != std::string_view::npos || window_title.find(" -- ") != std::string_view::npos ||
         window_title.ends_with(" / X") || conversations::is_inbox_title(window_title) ||
         is_bare_message_label(window_title);
}

double content_overlap(const std::set<std::string>& a, const std::set<std::string>& b) {
  return tasks_detail::word_overlap(a, b);
}

bool descriptions_similar(std::string_view a, std::string_view b) {
  auto wa = content_words(a);
  auto wb = content_words(b);
  if (wa.empty() || wb.empty()) return false;
  return tasks_detail::word_overlap(wa, wb) >= 0.75;
}

bool contact_names_app(std::string_view app_name, std::optional<std::string_view> also, std::string_view contact) {
  std::string c = clean_label(contact);
  if (c.empty()) return true;
  std::vector<std::string> names;
  names.push_back(clean_label(app_name));
  if (also) names.push_back(clean_label(*also));
  for (const auto& name : names) {
    if (name.empty()) continue;
    if (equal_ascii_nocase(c, name)) return true;
    if (c.size() >= 4 && c.ends_with(" Web") && c.size() == name.size() + 4 &&
        equal_ascii_nocase(std::string_view(c).substr(0, name.size()), name))
      return true;
    if (c.starts_with(name)) {
      std::string_view rest = std::string_view(c).substr(name.size());
      // Skip separators: spaces, '-', '|', en dash, middle dot.
      while (!rest.empty()) {
        if (rest[0] == ' ' || rest[0] == '-' || rest[0] == '|') rest.remove_prefix(1);
        else if (rest.starts_with("\u2013")) rest.remove_prefix(3);
        else if (rest.starts_with("\u00B7")) rest.remove_prefix(2);
        else break;
      }
      std::string r = text::trim(rest);
      if (r.empty() || r == "Web" || r == "Home" || r == "Chats") return true;
    }
  }
  return false;
}

std::string normalize_quote(std::string_view snippet) {
  std::string t = text::trim(snippet);
  if (t.starts_with("[")) {
    if (auto close = t.find(']'); close != std::string::npos) t = t.substr(close + 1);
  }
  std::string kept = strip_punctuation(t);
  // Split at white space and join with single spaces.
  std::string joined;
  auto cps = code_points(kept);
  size_t i = 0;
  while (i < cps.size()) {
    while (i < cps.size() && u_isUWhiteSpace(cps[i].c)) ++i;
    size_t start = i;
    while (i < cps.size() && !u_isUWhiteSpace(cps[i].c)) ++i;
    if (start == i) break;
    if (!joined.empty()) joined += ' ';
    joined.append(kept, cps[start].begin, cps[i - 1].end - cps[start].begin);
  }
  return text::to_lower(joined);
}

bool is_generic_thread_title(std::string_view title) {
  std::string t = capture::undouble(title);
  if (auto p = t.find(" | "); p != std::string::npos) t = t.substr(0, p);
  if (auto p = t.find(" - "); p != std::string::npos) t = t.substr(0, p);
  return capture::is_messaging_view(t);
}

namespace tasks_detail {

size_t common_words(const std::set<std::string>& a, const std::set<std::string>& b) {
  const auto& small = a.size() <= b.size() ? a : b;
  const auto& large = a.size() <= b.size() ? b : a;
  return std::count_if(small.begin(), small.end(), [&](const std::string& w) { return large.count(w) > 0; });
}

double word_overlap(const std::set<std::string>& a, const std::set<std::string>& b) {
  double n = static_cast<double>(common_words(a, b));
  double sa = a.empty() ? 0.0 : n / static_cast<double>(a.size());
  double sb = b.empty() ? 0.0 : n / static_cast<double>(b.size());
  return std::max(sa, sb);
}

std::string snippet300(std::string_view input) { return text::first_chars(input, 300); }

Savepoint::Savepoint(sqlite3* conn, std::string_view failure_message) : conn_(conn), message_(failure_message) {
  if (auto r = sql::exec(conn_, "SAVEPOINT loop_store"); !r) abort_call(message_, r.error());
  open_ = true;
}

Savepoint::~Savepoint() {
  if (open_) (void)sql::exec(conn_, "ROLLBACK TO loop_store; RELEASE loop_store;");
}

void Savepoint::release() {
  if (auto r = sql::exec(conn_, "RELEASE loop_store"); !r) abort_call(message_, r.error());
  open_ = false;
}

}  // namespace tasks_detail
}  // namespace storage

namespace resolution {

bool quote_matches_request(std::string_view quote, std::string_view request) {
  auto a = storage::content_words(quote);
  if (a.empty()) return false;
  return storage::content_overlap(a, storage::content_words(request)) >= 0.5;
}

}  // namespace resolution
