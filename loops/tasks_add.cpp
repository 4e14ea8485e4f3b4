// The one guarded entry through which a found promise becomes an open loop,
// and the broadcast and withdrawal tests its first guard uses.
#include <fmt/format.h>

#include <array>

#include "core/app.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/notch.h"
#include "core/text.h"
#include "loops/deliberation.h"
#include "loops/recognisers.h"
#include "loops/resolution_guards.h"
#include "loops/tasks.h"
#include "loops/tasks_inner.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"

namespace resolution {
namespace {

// Phrases of mail and texts sent to many, in two kinds. The structural
// ones never stand in a person's own request; the rest can ("could you
// send me the receipt for the dock?", "any deal on the van?"), so they
// count only in a text that asks the user nothing.
constexpr std::array<std::string_view, 29> kAlwaysBroadcast = {
    "unsubscribe",      "opt out",          "opt-out",           "reply stop",
    "t&c",              "terms apply",      "terms & conditions", "buy 1 get 1",
    "buy one get one",  "sale is live",     "sale is now live",  "shop now",
    "cashback",         "new arrivals",     "how likely are you to refer", "get instant alerts",
    "otp",              "one-time password", "one time password", "verification code",
    "is your code",     "your code is",     "has been credited", "has been debited",
    "do not reply",     "no-reply",         "noreply",           "automated message",
    "-powered by "};

constexpr std::array<std::string_view, 33> kBroadcastUnlessAsked = {
    "% off",           "flat off",         "discount",          "limited-time",
    "limited time",    "offer ends",       "hurry",             "order now",
    "coupon",          "claim your",       "claim yours",       "exclusive offer",
    "just for you",    "free!",            "deal",              "voucher",
    "lowest price",    "best price",       "pre-booking",       "book now",
    "share your feedback", "we'd love to hear your thoughts", "we appreciate you taking time",
    "before they're taken", "before they are taken", "do not share", "transaction of",
    "delivered on",    "out for delivery", "your order",        "tracking id",
    "invoice for",     "receipt for"};

constexpr std::array<std::string_view, 28> kWithdrawn = {
    "don't bother",   "dont bother",        "no need",       "never mind",       "nevermind",
    "ignore that",    "ignore it",          "cancel that",   "forget it",        "leave it",
    "no longer needed", "not needed",       "already have it", "already got it", "got it from",
    "got it elsewhere", "sorted it",        "all sorted",    "don't worry about it", "dont worry about it",
    "rehne do",       "koi baat nahi",      "zaroorat nahi", "mil gaya",         "mil gya",
    "ho gaya hai",    "khud kar liya",      "nahi chahiye"};

// The phrase stands in the text as whole words: where it begins or ends
// with a letter or digit, none may touch it there ("deal" is not in
// "ideal", "otp" not in "footprint"). "No hurry" and "no rush" are no
// pressure at all.
bool has_phrase(std::string_view text, std::string_view phrase) {
  const bool word_start = recognise::is_letter_or_digit_at(phrase, 0);
  const bool word_end = recognise::is_letter_or_digit_before(phrase, phrase.size());
  for (size_t at = text.find(phrase); at != std::string_view::npos; at = text.find(phrase, at + 1)) {
    if (word_start && recognise::is_letter_or_digit_before(text, at)) continue;
    if (word_end && recognise::is_letter_or_digit_at(text, at + phrase.size())) continue;
    if (phrase == "hurry" && text.substr(0, at).ends_with("no ")) continue;
    return true;
  }
  return false;
}

bool any_of(std::string_view text, auto const& list) {
  for (auto phrase : list)
    if (has_phrase(text, phrase)) return true;
  return false;
}

size_t pictographs(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size();) {
    int32_t c = text::decode_next(text, i);
    if ((c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF)) ++n;
  }
  return n;
}

}  // namespace

ListVerdict broadcast_by_lists(std::string_view text) {
  std::string lower = text::to_lower(text);
  if (any_of(lower, kAlwaysBroadcast)) return ListVerdict::Broadcast;
  if (any_of(lower, kBroadcastUnlessAsked) && !is_request(text)) return ListVerdict::Broadcast;
  if (lower.starts_with("on behalf of ")) return ListVerdict::Broadcast;
  if (pictographs(text) > 3) return ListVerdict::Broadcast;
  return ListVerdict::Undecided;
}

bool is_broadcast(std::string_view text) {
  if (broadcast_by_lists(text) == ListVerdict::Broadcast) return true;
  if (!deliberation::has_reasoning_backend()) return false;
  auto reply = deliberation::judge_broadcast(text);
  if (!reply) {
    vlog::info("resolution", "is-broadcast: model call failed: {}", reply.error());
    return false;
  }
  auto doc = jsonx::parse_strict(text::trim(*reply));
  if (!doc || !doc->is_object()) return false;
  auto it = doc->find("broadcast");
  return it != doc->end() && it->is_boolean() && it->get<bool>();
}

bool is_request_withdrawn(std::string_view text) { return any_of(text::to_lower(text::trim(text)), kWithdrawn); }

}  // namespace resolution

namespace tasks {

std::optional<bool> SnippetVerdicts::get(std::string_view snippet) const {
  std::lock_guard lock(mutex_);
  auto it = verdicts_.find(snippet);
  if (it == verdicts_.end()) return std::nullopt;
  return it->second;
}

void SnippetVerdicts::put(std::string_view snippet, bool verdict) {
  std::lock_guard lock(mutex_);
  verdicts_.insert_or_assign(std::string(snippet), verdict);
}

std::mutex& add_lock() {
  static std::mutex m;
  return m;
}

notch::EmitFn emitter(shell::App& app) {
  return [&app](std::string_view event, const std::string& payload_json) { (void)app.emit_text(event, payload_json); };
}

std::optional<std::string> add_extracted_task(shell::App& app, const storage::Storage& storage, ExtractedTask candidate,
                                              std::optional<int64_t> source_event_id,
                                              std::optional<std::string> source_session_id,
                                              std::string_view source_app_name,
                                              std::optional<std::string> source_window_title,
                                              std::string_view snippet, std::optional<int64_t> created_at,
                                              std::optional<std::string> site, SnippetVerdicts* verdicts) {
  const std::string& task = candidate.task;
  // 1: judged outside the lock: the broadcast test may ask the model.
  std::optional<bool> dropped = verdicts ? verdicts->get(snippet) : std::nullopt;
  if (!dropped) {
    dropped = resolution::is_request_withdrawn(snippet) || resolution::is_broadcast(snippet);
    if (verdicts) verdicts->put(snippet, *dropped);
  }
  if (*dropped) {
    vlog::info("tasks", "dropped candidate (broadcast/withdrawal guard): {}", vlog::content(task));
    return std::nullopt;
  }
  // 2
  if (candidate.source_line && candidate.source_line->find("[REDACTED:one_time_code]") != std::string::npos) {
    vlog::info("tasks", "dropped (stands on a one-time code): {}", vlog::content(task));
    return std::nullopt;
  }
  std::string id;
  {
    // The similarity guards, the insert and the fold as one step, so two
    // writers cannot both find no twin and both insert.
    std::lock_guard lock(add_lock());
    const int64_t now = vclock::get().now_ms();
    if (storage::has_similar_open_task(storage, task)) {
      vlog::info("tasks", "dropped (similar task already open): {}", vlog::content(task));
      return std::nullopt;
    }
    if (storage::has_recent_similar_task(storage, task, now - 3'600'000)) {
      vlog::info("tasks", "dropped (recent duplicate, including done): {}", vlog::content(task));
      return std::nullopt;
    }
    if (storage::has_manually_closed_similar_task(storage, task)) {
      vlog::info("tasks", "dropped (user already closed this task): {}", vlog::content(task));
      return std::nullopt;
    }
    storage::NewTask row;
    row.description = task;
    row.source_event_id = source_event_id;
    row.source_session_id = std::move(source_session_id);
    row.source_app_name = std::string(source_app_name);
    row.source_window_title = std::move(source_window_title);
    row.source_snippet = std::string(snippet);
    row.deadline_ts = candidate.deadline_ts;
    row.deadline_label = candidate.deadline;
    row.confidence = candidate.confidence;
    row.reasoning = candidate.reason;
    row.source_line = candidate.source_line;
    row.at = created_at;
    id = storage::insert_task_at(storage, row).id;
    if (site) storage::set_task_site(storage, id, *site);
    if (storage::merge_open_reply_item_into_task(storage, id))
      vlog::info("tasks", "merged an open reply item into: {}", vlog::content(task));
  }
  vlog::info("tasks", "extracted: {} (confidence={})", vlog::content(task), candidate.confidence);
  notch::notify(emitter(app), "task", "Nimbo noticed a task",
                candidate.confidence == "low" ? fmt::format("Possibly: {}", task) : task);
  (void)app.emit("tasks-changed");
  return id;
}

}  // namespace tasks
