// The record of what the user asked, per chat, and the check of typed
// consequential tools against it.
#include "assistant/consent.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "capture/screen_look.h"
#include "core/json.h"
#include "core/log.h"
#include "core/scrub.h"
#include "core/text.h"
#include "models/openai.h"

namespace consent {
namespace {

constexpr std::string_view kSystem =
    "A voice assistant is about to take THE ACTION for a person. Decide whether the person asked for it: their "
    "CURRENT request (the last User line, read with the conversation before it) tells the assistant to do it or "
    "something that needs it (to close: \"close it\", \"hide this\", \"remove the visuals\", \"clear the screen\"; "
    "a \"sure\", \"ok\" or \"nice\" while it explains is NOT) (\"make an agent for this\", \"get an agent to file "
    "it\", \"ask my agent to...\"), or says yes to the assistant offering it (\"yes\", \"do it\", \"go ahead\", "
    "\"please\"). A request to get something done that an agent does (order, buy, book, post, check an account: "
    "\"order the protein I ordered last time\", \"open the agent and check\") asks for an agent to do it, whichever "
    "one is chosen: which agent fits is decided elsewhere (owner, 2026-11-06). A question asking for advice, an "
    "opinion or an explanation (\"what do you think is the best way\", \"how would I do it\", \"what should I do\") "
    "is NOT, even right after the assistant offered the action. Asking for a NEW agent for a job is asking to give "
    "that job to the agent just made for it, but not to an agent that existed before; naming one agent is not "
    "asking for another. Respond with JSON only: {\"allowed\": true|false}";

// A chat's requests kept for the check of values against them.
constexpr size_t kKeptTurns = 40;

struct Allowed {
  int64_t turn_id;
  std::string tool;
  std::string action;
  int64_t at_ms;
};

struct Records {
  std::mutex mutex;
  int64_t next_id = 1;
  std::map<std::string, std::vector<UserTurn>, std::less<>> turns;  // chat id -> its requests, oldest first
  std::vector<Allowed> allowed;
  ActionCheck check;
};

Records& records() {
  static Records r;
  return r;
}

ActionCheck current_check() {
  std::lock_guard lock(records().mutex);
  if (records().check) return records().check;
  return screen_look::action_asked;
}

// Only the JSON value true under "allowed" is a yes.
bool says_allowed(const std::string& reply) {
  auto value = jsonx::parse_strict(text::trim(reply));
  if (!value || !value->is_object()) return false;
  auto it = value->find("allowed");
  return it != value->end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

int64_t record_user_turn(std::string_view chat_id, std::string_view text, int64_t at_ms) {
  auto& r = records();
  std::lock_guard lock(r.mutex);
  const int64_t id = r.next_id++;
  auto it = r.turns.find(chat_id);
  if (it == r.turns.end()) it = r.turns.emplace(std::string(chat_id), std::vector<UserTurn>{}).first;
  auto& kept = it->second;
  kept.push_back(UserTurn{id, std::string(text), at_ms});
  if (kept.size() > kKeptTurns) kept.erase(kept.begin(), kept.end() - kKeptTurns);
  return id;
}

std::optional<UserTurn> latest_user_turn(std::string_view chat_id) {
  auto& r = records();
  std::lock_guard lock(r.mutex);
  auto it = r.turns.find(chat_id);
  if (it == r.turns.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

std::vector<UserTurn> user_turns(std::string_view chat_id) {
  auto& r = records();
  std::lock_guard lock(r.mutex);
  auto it = r.turns.find(chat_id);
  if (it == r.turns.end()) return {};
  return it->second;
}

namespace {

std::vector<std::string> folded_words(std::string_view s) {
  std::vector<std::string> out;
  text::each_alnum_word(s, [&](std::string_view w) { out.push_back(text::fold_case(w)); });
  return out;
}

bool holds_run(const std::vector<std::string>& words, const std::vector<std::string>& run) {
  if (run.empty() || run.size() > words.size()) return false;
  for (size_t i = 0; i + run.size() <= words.size(); ++i)
    if (std::equal(run.begin(), run.end(), words.begin() + static_cast<std::ptrdiff_t>(i))) return true;
  return false;
}

// The masks the outgoing pass writes: fixed ones and openers closed by "]".
constexpr std::string_view kFixedMasks[] = {"[email]", "[redacted]"};
constexpr std::string_view kOpenMasks[] = {"[REDACTED:", "[phone ending", "[long number ending", "[number ending"};

// The length of the mask starting at `at`, or 0.
size_t mask_at(std::string_view s, size_t at) {
  const std::string_view rest = s.substr(at);
  for (auto m : kFixedMasks)
    if (rest.starts_with(m)) return m.size();
  for (auto m : kOpenMasks)
    if (rest.starts_with(m)) {
      const size_t close = rest.find(']', m.size());
      return close == std::string_view::npos ? 0 : close + 1;
    }
  return 0;
}

bool has_mask(std::string_view s) {
  for (size_t i = s.find('['); i != std::string_view::npos; i = s.find('[', i + 1))
    if (mask_at(s, i)) return true;
  return false;
}

// A piece of the masked text and where it came from in the original.
struct Piece {
  bool mask;
  size_t masked_start, masked_end;
  size_t start = 0, end = 0;
};

// Lines the masked text up with the original: the text between masks is the
// original's own, each mask stands for a non-empty run of it. Leftmost fit;
// none when the two do not line up.
std::optional<std::vector<Piece>> line_up(std::string_view original, std::string_view masked) {
  std::vector<Piece> pieces;
  size_t literal = 0;
  for (size_t i = 0; i < masked.size();) {
    const size_t n = masked[i] == '[' ? mask_at(masked, i) : 0;
    if (!n) {
      ++i;
      continue;
    }
    if (i > literal) pieces.push_back({false, literal, i});
    pieces.push_back({true, i, i + n});
    i += n;
    literal = i;
  }
  if (literal < masked.size()) pieces.push_back({false, literal, masked.size()});
  size_t at = 0;
  for (size_t k = 0; k < pieces.size(); ++k) {
    auto& p = pieces[k];
    if (p.mask) {
      // Two masks side by side cannot be told apart.
      if (k > 0 && pieces[k - 1].mask) return std::nullopt;
      p.start = at;
      continue;
    }
    const std::string_view lit = masked.substr(p.masked_start, p.masked_end - p.masked_start);
    const bool after_mask = k > 0;
    const bool last = k + 1 == pieces.size();
    size_t found;
    if (last) {
      if (original.size() < lit.size() || !original.ends_with(lit)) return std::nullopt;
      found = original.size() - lit.size();
      if (found < at + (after_mask ? 1 : 0) || (!after_mask && found != 0)) return std::nullopt;
    } else {
      found = original.find(lit, at + (after_mask ? 1 : 0));
      if (found == std::string_view::npos || (!after_mask && found != 0)) return std::nullopt;
    }
    if (after_mask) pieces[k - 1].end = found;
    p.start = found;
    p.end = found + lit.size();
    at = p.end;
  }
  if (!pieces.empty() && pieces.back().mask) {
    if (at >= original.size()) return std::nullopt;
    pieces.back().end = original.size();
  }
  return pieces;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The original text behind the masked value, when the value is a piece of
// the request's masked form.
std::optional<std::string> unmasked(std::string_view original, std::string_view value) {
  const std::string masked = scrub::scrub_outgoing(original);
  const size_t from = ascii_lower(masked).find(ascii_lower(value));
  if (from == std::string::npos) return std::nullopt;
  const size_t to = from + value.size();
  auto pieces = line_up(original, masked);
  if (!pieces) return std::nullopt;
  std::optional<size_t> start, end;
  for (const auto& p : *pieces) {
    if (!start && from >= p.masked_start && from < p.masked_end) {
      if (p.mask && from != p.masked_start) return std::nullopt;
      start = p.mask ? p.start : p.start + (from - p.masked_start);
    }
    if (!end && to > p.masked_start && to <= p.masked_end) {
      if (p.mask && to != p.masked_end) return std::nullopt;
      end = p.mask ? p.end : p.start + (to - p.masked_start);
    }
  }
  if (!start || !end || *end <= *start) return std::nullopt;
  std::string own = text::trim(original.substr(*start, *end - *start));
  if (own.empty()) return std::nullopt;
  return own;
}

}  // namespace

std::optional<std::string> own_words(const std::vector<UserTurn>& turns, std::string_view value_in) {
  const std::string value = text::trim(value_in);
  if (value.empty()) return std::nullopt;
  // Newest first: the latest request says what is meant now.
  if (has_mask(value)) {
    for (auto it = turns.rbegin(); it != turns.rend(); ++it)
      if (auto own = unmasked(it->text, value)) return own;
    return std::nullopt;
  }
  const auto run = folded_words(value);
  for (auto it = turns.rbegin(); it != turns.rend(); ++it)
    if (holds_run(folded_words(it->text), run)) return value;
  return std::nullopt;
}

void set_action_check(ActionCheck check) {
  std::lock_guard lock(records().mutex);
  records().check = std::move(check);
}

bool allowed(std::string_view chat_id, std::string_view tool, std::string_view action, int64_t now_ms) {
  auto turn = latest_user_turn(chat_id);
  if (!turn) return false;
  {
    auto& r = records();
    std::lock_guard lock(r.mutex);
    for (const auto& a : r.allowed)
      if (a.turn_id == turn->id && a.tool == tool && a.action == action) return false;
  }
  // Only the recorded request is the talk: nothing a tool returned or a
  // model wrote can stand in for the user's yes.
  const std::string talk = fmt::format("User: {}", turn->text);
  const std::string user_message = fmt::format(
      "THE ACTION: {}\n\nWHAT WAS SAID (oldest first; the last User line is the current request):\n{}", action, talk);
  auto reply = current_check()(kSystem, talk, user_message, action);
  if (!reply || !*reply || !says_allowed(**reply)) return false;
  {
    auto& r = records();
    std::lock_guard lock(r.mutex);
    for (const auto& a : r.allowed)
      if (a.turn_id == turn->id && a.tool == tool && a.action == action) return false;
    r.allowed.push_back({turn->id, std::string(tool), std::string(action), now_ms});
  }
  vlog::info("consent", "{} allowed by request #{}", tool, turn->id);
  return true;
}

AnsweringChat::AnsweringChat(std::string chat_id) : previous_(openai::replace_current_chat(std::move(chat_id))) {}
AnsweringChat::~AnsweringChat() { openai::restore_current_chat(std::move(previous_)); }

namespace {

std::string lone_chat() {
  static std::atomic<uint64_t> next{1};
  return fmt::format("request-{}", next.fetch_add(1));
}

}  // namespace

UserRequest::UserRequest(std::optional<std::string> chat_id, std::string_view text, int64_t at_ms)
    : own_chat_(!chat_id), chat_(chat_id ? std::move(*chat_id) : lone_chat()), answering_(chat_) {
  record_user_turn(chat_, text::trim(text), at_ms);
}

UserRequest::~UserRequest() {
  if (!own_chat_) return;
  auto& r = records();
  std::lock_guard lock(r.mutex);
  auto it = r.turns.find(chat_);
  if (it == r.turns.end()) return;
  for (const auto& turn : it->second)
    std::erase_if(r.allowed, [&](const Allowed& a) { return a.turn_id == turn.id; });
  r.turns.erase(it);
}

void reset_for_tests() {
  auto& r = records();
  std::lock_guard lock(r.mutex);
  r.turns.clear();
  r.allowed.clear();
  r.check = nullptr;
}

}  // namespace consent
