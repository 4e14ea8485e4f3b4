// The user's writing samples for a place, their longer writing labelled by
// channel, and the stock phrases a draft for a place must not use.
#include "writing/your_voice_samples.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "core/capture_rules.h"
#include "core/clock.h"
#include "core/guard.h"
#include "core/text.h"
#include "storage/conversations/conversations.h"
#include "storage/events/events.h"
#include "storage/storage.h"
#include "storage/writing/writing.h"
#include "writing/your_voice_score.h"

namespace your_voice {
namespace {

constexpr size_t kMaxSamples = 300;
constexpr size_t kThreadSamples = 60;
constexpr int64_t kRecentMs = 10'368'000'000;  // 120 days
constexpr int64_t kRecentRead = 2000;
constexpr size_t kSampleMinChars = 12;
constexpr size_t kSampleMaxChars = 400;
constexpr size_t kAllowRead = 200;
constexpr size_t kAvoidRead = 40;
constexpr size_t kWrittenTwice = 2;
constexpr size_t kPiecesRead = 120;
constexpr size_t kChannelLines = 300;
constexpr size_t kKnownLines = 4;

std::mutex pool_mutex;
PoolReader pool_reader;

OwnWritingPool read_pool(const storage::Storage& store) {
  PoolReader reader;
  {
    std::lock_guard lock(pool_mutex);
    reader = pool_reader;
  }
  return reader ? reader(store) : OwnWritingPool{};
}

bool voice_off(const storage::Storage& store) { return store.get_int_setting("your_voice_on", 1) == 0; }

// Non-overlapping occurrences of a non-empty needle, up to `enough`.
size_t occurrences(std::string_view hay, std::string_view needle, size_t enough) {
  if (needle.empty()) return enough;
  size_t count = 0;
  for (size_t at = hay.find(needle); at != std::string_view::npos && count < enough;
       at = hay.find(needle, at + needle.size()))
    ++count;
  return count;
}

}  // namespace

void set_own_writing_pool(PoolReader reader) {
  std::lock_guard lock(pool_mutex);
  pool_reader = std::move(reader);
}

ThreadSamples thread_samples(const storage::Storage& store, const WritingContext& context, size_t n) {
  ThreadSamples out;
  // The store gives the thread's newest messages oldest first: the samples
  // start from the newest.
  if (!context.app.empty() && !context.thread.empty()) {
    out.thread = storage::own_messages_in_thread(store, context.app, context.thread, static_cast<int64_t>(n));
    std::reverse(out.thread.begin(), out.thread.end());
  }
  const std::optional<std::string> service = conversations::messaging_app_name(context.thread);
  auto others = storage::own_writing_samples(store, context.app,
                                             service ? std::optional<std::string_view>(*service) : std::nullopt,
                                             static_cast<int64_t>(3 * n));
  const std::unordered_set<std::string> in_thread(out.thread.begin(), out.thread.end());
  for (auto& t : others) {
    if (in_thread.contains(t)) continue;
    if (!out.other.empty() && out.other.back() == t) continue;
    out.other.push_back(std::move(t));
  }
  const size_t keep = n - std::min(n / 2, out.thread.size());
  if (out.other.size() > keep) out.other.resize(keep);
  return out;
}

std::vector<std::string> writing_samples(const storage::Storage& store, const WritingContext& context) {
  if (context.long_form) return channel_samples(store, context).lines;
  ThreadSamples parts = thread_samples(store, context, kThreadSamples);
  std::vector<std::string> out = std::move(parts.thread);
  out.insert(out.end(), std::make_move_iterator(parts.other.begin()), std::make_move_iterator(parts.other.end()));
  if (out.size() >= kMaxSamples || context.thread_only) return out;
  std::unordered_set<std::string> seen(out.begin(), out.end());
  const int64_t now = vclock::get().now_ms();
  for (auto& m : storage::own_messages_since(store, now - kRecentMs, kRecentRead)) {
    if (out.size() >= kMaxSamples) break;
    const size_t chars = text::char_count(m.text);
    if (chars < kSampleMinChars || chars > kSampleMaxChars) continue;
    if (guard::password_app(m.app_name)) continue;
    if (!seen.insert(m.text).second) continue;
    out.push_back(std::move(m.text));
  }
  return out;
}

const std::vector<std::string>& builtin_stock_phrases() {
  static const std::vector<std::string> phrases = {
      "I hope this message finds you well",
      "I hope this finds you well",
      "hope you're doing well",
      "hope you are doing well",
      "I hope you're having a great",
      "just wanted to check in",
      "just wanted to follow up",
      "just following up",
      "I wanted to reach out",
      "thanks for reaching out",
      "thank you for reaching out",
      "circle back",
      "touch base",
      "I'd be happy to",
      "I would be happy to",
      "happy to help",
      "feel free to",
      "please don't hesitate",
      "don't hesitate to reach out",
      "let me know if you have any questions",
      "let me know if you need anything",
      "looking forward to hearing from you",
      "looking forward to it",
      "at your earliest convenience",
      "I appreciate your patience",
      "thanks for your patience",
      "I understand your concern",
      "great question",
      "absolutely!",
      "rest assured",
      "kindly",
      "delve",
      "seamless",
      "seamlessly",
      "leverage",
      "game-changer",
      "game changer",
      "elevate",
      "in today's fast-paced",
      "I trust this",
      "as per our conversation",
      "best regards",
      "warm regards",
      "quick update:",
      "it's worth noting",
  };
  return phrases;
}

std::vector<std::string> stock_phrases(const storage::Storage& store, const WritingContext& context,
                                       const std::vector<std::string>& samples) {
  std::string corpus;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (i) corpus += '\n';
    corpus += samples[i];
  }
  corpus = normalise_phrase(corpus);
  // Only lessons kept for every app and thread lift a built-in phrase.
  std::unordered_set<std::string> allowed;
  for (const auto& a : storage::voice_lessons_of_kind(store, "allow", "", "", kAllowRead))
    allowed.insert(normalise_phrase(a));

  std::vector<std::string> out;
  for (const auto& phrase : builtin_stock_phrases()) {
    const std::string p = normalise_phrase(phrase);
    // A phrase the user really writes twice is theirs, not a stock one.
    if (occurrences(corpus, p, kWrittenTwice) >= kWrittenTwice || allowed.contains(p)) continue;
    out.push_back(phrase);
  }
  for (auto& avoid : storage::voice_lessons_of_kind(store, "avoid", context.app, context.thread, kAvoidRead)) {
    bool listed = std::any_of(out.begin(), out.end(), [&](const std::string& p) { return text::ascii_iequal(p, avoid); });
    if (!listed) out.push_back(std::move(avoid));
  }
  return out;
}

std::vector<std::string> phrases_in(std::string_view text, const std::vector<std::string>& phrases) {
  const std::string t = normalise_phrase(text);
  std::vector<std::string> out;
  for (const auto& p : phrases)
    if (t.find(normalise_phrase(p)) != std::string::npos) out.push_back(p);
  return out;
}

std::vector<LabelledPiece> own_pieces(const storage::Storage& store, const WritingContext& context, size_t limit) {
  const std::string app = capture::ascii_lower(context.app);
  std::optional<std::string_view> channel;
  if (app == "linkedin") channel = "linkedin";
  else if (app == "twitter" || app == "x") channel = "x";
  const bool mail_target = app == "mail" || app == "outlook" || app == "gmail" || app == "email";
  const std::string thread_lower = text::to_lower(context.thread);

  const OwnWritingPool pool = read_pool(store);
  std::vector<LabelledPiece> here_thread, here_place, elsewhere;
  for (const auto& post : pool.posts) {
    LabelledPiece piece{post.platform == "linkedin" ? "post on LinkedIn" : "post on X", post.text};
    (channel && post.platform == *channel ? here_place : elsewhere).push_back(std::move(piece));
  }
  for (const auto& m : pool.messages) {
    if (guard::password_app(m.app_name)) continue;
    std::optional<std::string> found = m.url ? storage::web_app_name(*m.url) : std::nullopt;
    if (!found) found = conversations::messaging_app_name(m.title);
    const std::string msg_app = found.value_or(m.app_name);
    const bool email = msg_app == "Mail" || msg_app == "Outlook" || msg_app == "Gmail";
    LabelledPiece piece{email ? "email" : "message", m.text};
    if (mail_target && email) {
      const bool in_thread =
          !context.thread.empty() && text::to_lower(m.title).find(thread_lower) != std::string::npos;
      (in_thread ? here_thread : here_place).push_back(std::move(piece));
    } else if (!channel && !mail_target && text::ascii_iequal(msg_app, context.app)) {
      here_place.push_back(std::move(piece));
    } else {
      elsewhere.push_back(std::move(piece));
    }
  }

  std::vector<LabelledPiece> out;
  std::vector<std::string> seen;
  auto take = [&](std::vector<LabelledPiece>& list) {
    for (auto& p : list) {
      if (out.size() >= limit) return;
      if (!first_time_seen(seen, p.text)) continue;
      out.push_back(std::move(p));
    }
  };
  take(here_thread);
  take(here_place);
  if (!context.thread_only) take(elsewhere);
  return out;
}

ChannelSamples channel_samples(const storage::Storage& store, const WritingContext& context) {
  ChannelSamples out;
  for (const auto& piece : own_pieces(store, context, kPiecesRead)) {
    std::vector<std::string> lines = sample_lines(piece.text);
    if (lines.empty()) continue;
    ++out.pieces;
    for (auto& line : lines) {
      out.lines.push_back(std::move(line));
      if (out.lines.size() >= kChannelLines) return out;
    }
  }
  return out;
}

bool ready_for_notepad(const storage::Storage& store) {
  if (voice_off(store)) return false;
  return channel_samples(store, WritingContext::make("Notepad", "", false, true)).lines.size() > kKnownLines;
}

}  // namespace your_voice
