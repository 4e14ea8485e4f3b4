// The model-backed same-person judge, its verdict cache, the background
// worker and the joins it queues for housekeeping.
#include "loops/same_person.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "core/fatal.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "models/openai.h"
#include "models/reasoning_backend.h"

namespace resolution {

const std::string_view kSamePersonPrompt =
    "You are Nimbo, judging whether two name labels -- seen in different apps -- refer to the same real "
    "individual. You will be given an EXISTING CONTACT (a name Nimbo already knows) and a NEW NAME (just seen in a "
    "different app).\n\nStrict rules, no exceptions:\n1. A nickname, a shortened form, or a common variant of the "
    "same name counts as the same person (\"Bob\"/\"Robert\", \"Nick\"/\"Nicholas\", \"Rajesh\"/\"Raj\").\n2. Two "
    "names that are similar-looking but are actually distinct, common names do NOT count as the same person just "
    "because they differ by a letter or sound alike (\"Karan\" and \"Kiran\" are different people; \"Mira\" and "
    "\"Miranka\" are different people).\n3. Two identical full names are not automatically the same person -- "
    "common names are shared by many real people. Say same_person only when you have real reason to believe it, "
    "not merely because the strings match.\n4. You may also be given WHAT NIMBO KNOWS ABOUT THE EXISTING CONTACT -- "
    "durable background facts, not proof either way. It can raise or lower your confidence (a detail that fits, or "
    "one that seems inconsistent with the new sighting), but the name comparison itself, per rules 1-3, is still "
    "the main decision -- background facts alone are never enough to call two names the same person.\n5. When "
    "genuinely unsure, say NOT the same person -- wrongly merging two different people's history is worse than "
    "wrongly keeping them separate.\n6. Respond with a single JSON object and nothing else: {\"same_person\": true "
    "or false}.";

namespace {

using Key = std::tuple<std::string, std::string, std::string>;

Key verdict_key(std::string_view existing, std::string_view new_name, std::string_view app) {
  return {text::to_lower(text::trim(existing)), text::to_lower(text::trim(new_name)),
          text::to_lower(text::trim(app))};
}

// The verdicts and the joins live apart, each behind its own lock.
struct Verdicts {
  std::mutex mutex;
  std::map<Key, bool> cache;
};
Verdicts& verdicts() {
  static auto* v = new Verdicts;
  return *v;
}

struct Joins {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> pending;  // (kept, merged away)
};
Joins& joins() {
  static auto* j = new Joins;
  return *j;
}

struct Judgement {
  std::optional<std::string> new_person_id;
  std::string new_name;
  std::string app;
  std::vector<storage::PersonCandidate> candidates;
};

// One worker thread; judgements wait in a short queue, a repeat of a
// queued one is dropped and so is any beyond the queue's room.
constexpr size_t kQueueRoom = 64;
struct Worker {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Judgement> queue;
  bool busy = false;
  bool started = false;
};
Worker& worker() {
  static auto* w = new Worker;
  return *w;
}

bool same_judgement(const Judgement& a, const Judgement& b) {
  if (a.new_person_id != b.new_person_id || a.new_name != b.new_name || a.app != b.app) return false;
  if (a.candidates.size() != b.candidates.size()) return false;
  for (size_t i = 0; i < a.candidates.size(); ++i)
    if (a.candidates[i].person_id != b.candidates[i].person_id) return false;
  return true;
}

// The model's verdict, or none when the call failed or the reply said
// nothing readable (both count as not the same person).
std::optional<bool> model_verdict(std::string_view existing, std::string_view new_name, std::string_view app,
                                  std::string_view facts) {
  auto reply = same_person_request(existing, new_name, app, facts);
  if (!reply) {
    vlog::info("resolution", "same-person: model call failed: {}", reply.error());
    return std::nullopt;
  }
  return read_same_person_reply(*reply);
}

void judge(Judgement j) {
  std::vector<std::string> matched;
  for (const auto& c : j.candidates) {
    const Key key = verdict_key(c.display_name, j.new_name, j.app);
    std::optional<bool> verdict;
    {
      std::lock_guard lock(verdicts().mutex);
      if (auto it = verdicts().cache.find(key); it != verdicts().cache.end()) verdict = it->second;
    }
    if (!verdict) {
      // A failed call is a verdict of not the same person, kept like any
      // other for the rest of the run.
      verdict = model_verdict(c.display_name, j.new_name, j.app, c.context).value_or(false);
      std::lock_guard lock(verdicts().mutex);
      verdicts().cache[key] = *verdict;
    }
    if (*verdict) matched.push_back(c.person_id);
  }
  if (matched.size() != 1 || !j.new_person_id) return;
  vlog::info("resolution", "same person, found in the background: {} joins an existing contact",
             vlog::content(j.new_name));
  std::lock_guard lock(joins().mutex);
  joins().pending.emplace_back(matched.front(), *j.new_person_id);
}

void run_worker() {
  Worker& w = worker();
  for (;;) {
    Judgement j;
    {
      std::unique_lock lock(w.mutex);
      w.cv.wait(lock, [&] { return !w.queue.empty(); });
      j = std::move(w.queue.front());
      w.queue.pop_front();
      w.busy = true;
    }
    try {
      judge(std::move(j));
    } catch (const std::exception& e) {
      vlog::info("resolution", "background judgement failed: {}", e.what());
    }
    {
      std::lock_guard lock(w.mutex);
      w.busy = false;
    }
    w.cv.notify_all();
  }
}

}  // namespace

std::string same_person_user_text(std::string_view existing, std::string_view new_name, std::string_view app,
                                  std::string_view facts) {
  if (!text::trim(facts).empty())
    return fmt::format("WHAT NIMBO KNOWS ABOUT THE EXISTING CONTACT: {}\n\nEXISTING CONTACT: {}\n\nNEW NAME (seen in {}): {}",
                       facts, existing, app, new_name);
  return fmt::format("EXISTING CONTACT: {}\n\nNEW NAME (seen in {}): {}", existing, app, new_name);
}

Result<std::string> same_person_request(std::string_view existing, std::string_view new_name, std::string_view app,
                                        std::string_view facts) {
  return openai::require_reasoning_backend(kSamePersonPrompt, same_person_user_text(existing, new_name, app, facts),
                                           "json", "same_person");
}

std::optional<bool> read_same_person_reply(std::string_view reply) {
  auto value = jsonx::parse_strict(text::trim(reply));
  if (!value || !value->is_object()) return std::nullopt;
  auto it = value->find("same_person");
  if (it == value->end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

bool judge_same_person(std::string_view existing, std::string_view new_name, std::string_view app,
                       std::string_view facts) {
  if (!openai::has_reasoning_backend()) return same_person(existing, new_name);
  return model_verdict(existing, new_name, app, facts).value_or(false);
}

storage::SameVerdict same_person_cached(std::string_view existing, std::string_view new_name, std::string_view app) {
  if (!openai::has_reasoning_backend())
    return same_person(existing, new_name) ? storage::SameVerdict::same : storage::SameVerdict::different;
  std::lock_guard lock(verdicts().mutex);
  auto it = verdicts().cache.find(verdict_key(existing, new_name, app));
  if (it == verdicts().cache.end()) return storage::SameVerdict::not_judged;
  return it->second ? storage::SameVerdict::same : storage::SameVerdict::different;
}

void judge_in_background(std::optional<std::string> new_person_id, std::string new_name, std::string app,
                         std::vector<storage::PersonCandidate> candidates) {
  if (candidates.empty() || !openai::has_reasoning_backend()) return;
  Judgement j{std::move(new_person_id), std::move(new_name), std::move(app), std::move(candidates)};
  Worker& w = worker();
  {
    std::lock_guard lock(w.mutex);
    for (const auto& queued : w.queue)
      if (same_judgement(queued, j)) return;
    if (w.queue.size() >= kQueueRoom) {
      vlog::info("resolution", "background same-person queue full ({}): a judgement was dropped", kQueueRoom);
      return;
    }
    w.queue.push_back(std::move(j));
    if (!w.started) {
      w.started = true;
      try {
        std::thread(run_worker).detach();
      } catch (const std::system_error&) {
        vfatal::fatal("failed to spawn thread");
      }
    }
  }
  w.cv.notify_all();
}

int64_t apply_background_joins(const storage::Storage& store) {
  std::vector<std::pair<std::string, std::string>> taken;
  {
    std::lock_guard lock(joins().mutex);
    taken.swap(joins().pending);
  }
  int64_t merged = 0;
  for (const auto& [kept, away] : taken)
    if (storage::merge_people(store, kept, away)) ++merged;
  return merged;
}

void wait_for_background_judge() {
  Worker& w = worker();
  std::unique_lock lock(w.mutex);
  w.cv.wait(lock, [&] { return w.queue.empty() && !w.busy; });
}

void reset_same_person_state_for_tests() {
  wait_for_background_judge();
  {
    std::lock_guard lock(verdicts().mutex);
    verdicts().cache.clear();
  }
  std::lock_guard lock(joins().mutex);
  joins().pending.clear();
}

}  // namespace resolution
