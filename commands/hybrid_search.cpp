// The hybrid search of captured events and its command.
#include "commands/hybrid_search.h"

#include <algorithm>
#include <bit>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/clock.h"
#include "core/guard.h"
#include "core/log.h"
#include "core/query_terms.h"
#include "core/text.h"
#include "core/timeref.h"
#include "memory/retrieval.h"
#include "memory/vector_store.h"
#include "models/openai.h"
#include "storage/mail/mail.h"
#include "storage/notes/notes.h"
#include "storage/storage.h"

namespace commands {
namespace {

constexpr size_t kResults = 30;
constexpr size_t kVectorHits = 30;
constexpr size_t kPeriodVectorHits = 150;
constexpr int64_t kTermHits = 50;
constexpr int64_t kPeriodUnembedded = 20;
constexpr double kDayMs = 3'600'000.0 * 24;
constexpr double kSimilarityPenalty = 0.35;
constexpr int kNearDuplicateBits = 8;

struct Candidate {
  storage::Event event;
  double keyword = 0;
  double vector = 0;
  double score = 0;
  uint64_t print = 0;
  bool never_read = false;  // what the unfinished never-read sweep removes
};

// What each found event costs beyond its reading, worked out on the thread
// that read it so the searches of a question and of other questions run
// it side by side rather than in one pass at the end.
struct Marks {
  uint64_t print = 0;
  bool never_read = false;
};
Marks marks_of(const storage::Event& e, bool sweeping) {
  return {storage::text_simhash(e.content),
          sweeping && guard::never_read_capture(e.app_name, e.window_title, e.content)};
}
std::vector<Marks> marks_of(const std::vector<storage::Event>& events, bool sweeping) {
  std::vector<Marks> out;
  out.reserve(events.size());
  for (const auto& e : events) out.push_back(marks_of(e, sweeping));
  return out;
}

bool has_blank(std::string_view s) {
  size_t i = 0;
  while (i < s.size())
    if (text::is_white_space(text::decode_next(s, i))) return true;
  return false;
}

// 1 - differing bits / 64, never below 0.
double similarity(uint64_t a, uint64_t b) {
  return std::max(0.0, 1.0 - static_cast<double>(std::popcount(a ^ b)) / 64.0);
}

// Picks up to 30 in turns, each time the best score less a penalty for
// resembling what is already picked; near-duplicates are dropped. A pick is
// replaced in the pool by the pool's last candidate, which decides later
// ties.
std::vector<storage::Event> diversify(std::vector<Candidate> pool) {
  std::vector<storage::Event> picked;
  std::vector<uint64_t> prints;
  while (!pool.empty() && picked.size() < kResults) {
    size_t best = 0;
    double best_value = 0;
    for (size_t i = 0; i < pool.size(); ++i) {
      double s = 0;
      for (uint64_t p : prints) s = std::max(s, similarity(pool[i].print, p));
      const double value = prints.empty() ? pool[i].score : pool[i].score - kSimilarityPenalty * s;
      if (i == 0 || value > best_value) {
        best = i;
        best_value = value;
      }
    }
    Candidate pick = std::move(pool[best]);
    if (best + 1 != pool.size()) pool[best] = std::move(pool.back());
    pool.pop_back();
    const bool near_duplicate = std::any_of(prints.begin(), prints.end(), [&](uint64_t p) {
      return std::popcount(p ^ pick.print) <= kNearDuplicateBits;
    });
    if (near_duplicate) continue;
    prints.push_back(pick.print);
    picked.push_back(std::move(pick.event));
  }
  return picked;
}

// The per-term searches of every search in the process share these few
// threads, so a query of many words never costs a thread per word. The
// searching thread works through its own terms too: a busy pool slows a
// search down and never stalls it.
class TermPool {
 public:
  static constexpr size_t kThreads = 4;

  static TermPool& instance() {
    // Never destroyed: its threads are detached and may outlive the exit.
    static TermPool* pool = new TermPool();
    return *pool;
  }

  // Runs task(i) for every i < count, on the pool and on this thread, with
  // `meanwhile` run on this thread first; returns once every task ended.
  void run(size_t count, const std::function<void(size_t)>& task, const std::function<void()>& meanwhile) {
    auto batch = std::make_shared<Batch>(count, task);
    if (count > 0) {
      start_threads();
      {
        std::lock_guard lock(mutex_);
        queue_.push_back(batch);
      }
      cv_.notify_all();
    }
    // The tasks use the caller's data: whatever happens, this waits for
    // them before it returns or throws.
    std::exception_ptr failed;
    try {
      meanwhile();
    } catch (...) {
      failed = std::current_exception();
    }
    work_on(*batch);
    std::unique_lock lock(batch->mutex);
    batch->cv.wait(lock, [&] { return batch->done == batch->count; });
    // A failed search fails the whole search, as on this thread.
    if (!failed) failed = batch->error;
    if (failed) std::rethrow_exception(failed);
  }

 private:
  struct Batch {
    Batch(size_t n, const std::function<void(size_t)>& t) : count(n), task(t) {}
    const size_t count;
    // Valid while the batch runs: its caller waits for the last task.
    const std::function<void(size_t)>& task;
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::condition_variable cv;
    size_t done = 0;
    std::exception_ptr error;
  };

  TermPool() = default;

  // Takes tasks of the batch until none is left.
  static void work_on(Batch& b) {
    for (size_t i; (i = b.next.fetch_add(1)) < b.count;) {
      std::exception_ptr failed;
      try {
        b.task(i);
      } catch (...) {
        failed = std::current_exception();
      }
      std::lock_guard lock(b.mutex);
      if (failed && !b.error) b.error = failed;
      if (++b.done == b.count) b.cv.notify_all();
    }
  }

  void start_threads() {
    std::lock_guard lock(mutex_);
    while (started_ < kThreads) {
      try {
        std::thread([this] { serve(); }).detach();
      } catch (const std::system_error& e) {
        // The searching thread still does every task itself.
        vlog::info("retrieval", "could not start a term search thread: {}", e.what());
        return;
      }
      ++started_;
    }
  }

  void serve() {
    for (;;) {
      std::shared_ptr<Batch> batch;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return !queue_.empty(); });
        batch = queue_.front();
        // Once every task is handed out the batch leaves the queue; the
        // last thread to look removes it.
        if (batch->next.load() >= batch->count) {
          queue_.pop_front();
          continue;
        }
      }
      work_on(*batch);
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Batch>> queue_;
  size_t started_ = 0;
};

}  // namespace

std::vector<storage::Event> hybrid_events(const storage::Storage& store, const vector_store::VectorStore& vectors,
                                          std::string_view query, const memory_search::EventSearchOptions& options) {
  const std::string q = memory_search::bound_query(query).text;
  if (q.empty()) return {};
  std::vector<float> query_vector;
  if (options.query_vector) {
    query_vector = *options.query_vector;
  } else {
    auto embedded = openai::embed_query(q);
    if (!embedded) return {};
    query_vector = std::move(*embedded);
  }
  const bool period = options.within_period;
  const int64_t from = options.from, to = options.to;

  std::vector<Candidate> pool;
  std::unordered_map<int64_t, size_t> at;
  auto join = [&](storage::Event e, const Marks& marks) -> Candidate& {
    auto [it, fresh] = at.try_emplace(e.id, pool.size());
    if (fresh) pool.push_back(Candidate{std::move(e), 0, 0, 0, marks.print, marks.never_read});
    return pool[it->second];
  };

  // While the one-time never-read sweep still walks the store, what it will
  // remove is neither answered from nor embedded.
  const bool sweeping = !store.get_bool_setting(guard::kNeverReadSweepMark, false);

  // Each term is counted and searched in one pass of the index. The terms
  // are searched side by side on the term pool while this thread searches
  // the vectors and reads their events; their events join the pool in the
  // terms' order.
  std::optional<std::pair<int64_t, int64_t>> range;
  if (period) range = std::pair{from, to};
  const auto terms = memory_search::query_terms(q);
  struct Found {
    storage::TermSearch search;
    std::vector<Marks> marks;
  };
  auto search_one = [&store, &range, sweeping](const std::string& term) -> std::optional<Found> {
    auto found = storage::search_term(store, term, range, kTermHits);
    if (found.count == 0) {
      if (has_blank(term)) return std::nullopt;
      auto other = storage::suggest_word_split(store, term);
      if (!other) other = storage::suggest_correction(store, term);
      if (!other) return std::nullopt;
      found = storage::search_term(store, *other, range, kTermHits);
      if (found.count == 0) return std::nullopt;
    }
    auto marks = marks_of(found.events, sweeping);
    return Found{std::move(found), std::move(marks)};
  };
  std::vector<std::optional<Found>> searches(terms.size());
  // Vector hits, nearest first; a second pair for one event counts.
  std::unordered_map<int64_t, double> vector_value;
  std::vector<int64_t> hit_ids;
  std::vector<storage::Event> hit_events;
  std::vector<Marks> hit_marks;
  TermPool::instance().run(
      terms.size(), [&](size_t i) { searches[i] = search_one(terms[i]); },
      [&] {
        for (const auto& h : vectors.search(query_vector, period ? kPeriodVectorHits : kVectorHits)) {
          if (!vector_value.contains(h.id)) hit_ids.push_back(h.id);
          vector_value[h.id] = std::max(1.0 - static_cast<double>(h.distance), 0.0);
        }
        hit_events = storage::get_events_by_ids(store, hit_ids);
        // Those out of the period never join.
        if (period)
          std::erase_if(hit_events, [&](const storage::Event& e) { return !(e.ts_utc >= from && e.ts_utc < to); });
        hit_marks = marks_of(hit_events, sweeping);
      });
  for (auto& found : searches) {
    if (!found) continue;
    const int64_t n = found->search.count;
    const double weight = 1.0 / (1.0 + std::max(0.0, std::log(static_cast<double>(std::max<int64_t>(n, 1)) / 5.0)));
    auto& events = found->search.events;
    for (size_t i = 0; i < events.size(); ++i) join(std::move(events[i]), found->marks[i]).keyword += weight;
  }

  std::unordered_map<int64_t, size_t> hit_at;
  for (size_t i = 0; i < hit_events.size(); ++i) hit_at.emplace(hit_events[i].id, i);
  for (int64_t id : hit_ids) {
    auto it = hit_at.find(id);
    if (it == hit_at.end()) continue;
    join(std::move(hit_events[it->second]), hit_marks[it->second]);
  }

  if (sweeping) std::erase_if(pool, [](const Candidate& c) { return c.never_read; });

  // Events a search touched are embedded over time, so a searched period
  // becomes searchable by meaning.
  std::vector<int64_t> lazy;
  std::unordered_set<int64_t> listed;
  for (const auto& c : pool)
    if (listed.insert(c.event.id).second) lazy.push_back(c.event.id);
  if (period)
    for (int64_t id : storage::unembedded_event_ids_between(store, from, to, kPeriodUnembedded))
      if (listed.insert(id).second) lazy.push_back(id);
  if (uint64_t queued = storage::queue_lazy_embedding(store, lazy); queued > 0)
    vlog::info("retrieval", "queued {}: older event(s) for embedding after a search touched them", queued);

  std::vector<retrieval::Scores> signals;
  for (auto& c : pool) {
    if (auto v = vector_value.find(c.event.id); v != vector_value.end()) c.vector = v->second;
    const double age_days = static_cast<double>(std::max<int64_t>(0, options.now_ms - c.event.ts_utc)) / kDayMs;
    signals.push_back({std::exp(-age_days), c.vector, c.keyword});
  }
  const auto fused = retrieval::fuse_scores(signals, {period ? 0.0 : 0.25, 2.0, 4.0});
  for (size_t i = 0; i < pool.size(); ++i) pool[i].score = fused[i];
  std::stable_sort(pool.begin(), pool.end(), [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  return diversify(std::move(pool));
}

std::vector<storage::Event> hybrid_search_impl(const storage::Storage& store, const vector_store::VectorStore& vectors,
                                               std::string_view asked, int64_t now_ms) {
  const std::string query = memory_search::bound_query(asked).text;
  auto timed = timeref::window_for_question(query, now_ms);
  memory_search::EventSearchOptions options;
  options.now_ms = now_ms;
  if (timed.window) {
    vlog::info("retrieval", "period {} -> {} .. {}", timed.window->phrase, storage::day_label(timed.window->start_ms),
               storage::day_label(timed.window->end_ms - 1));
    options.within_period = true;
    options.from = timed.window->start_ms;
    options.to = timed.window->end_ms;
  }
  auto events = hybrid_events(store, vectors, timed.question, options);
  if (timed.window && events.empty()) {
    vlog::info("retrieval", "nothing in that period; searching without it");
    memory_search::EventSearchOptions whole;
    whole.now_ms = now_ms;
    events = hybrid_events(store, vectors, query, whole);
  }
  return events;
}

void register_hybrid_search(Registry& r) {
  r.add(
      "hybrid_search", Exec::blocking,
      [](std::shared_ptr<storage::Storage> db, std::shared_ptr<vector_store::VectorStore> vectors, std::string query) {
        auto events = hybrid_search_impl(*db, *vectors, query, vclock::get().now_ms());
        jsonx::ordered_json out = jsonx::ordered_json::array();
        for (const auto& e : events) out.push_back(storage::event_json(e));
        return out;
      },
      state_param<storage::Storage>("storage"), state_param<vector_store::VectorStore>("vectors"),
      arg<std::string>("query"));
}

}  // namespace commands
