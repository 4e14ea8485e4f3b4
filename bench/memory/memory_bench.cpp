// The fused memory search at size: a deterministic corpus of captured
// events (words drawn from a Zipf vocabulary, 1536-wide vectors from the
// on-device encoder), 50k generated questions in the question index, and
// 200 mixed questions whose query vectors are cached before timing. One
// store grows through the sizes asked (1,000, 100,000 and 1,000,000 events
// by default); at each it prints p50, p95 and p99 of memory_search::search
// with their ratio to the smallest size's, the events side's share, and a
// baseline measured in the same run (one vector search with k = 150 plus
// the keyword counts and searches of the same terms) with the ratio, and
// how far the counts of words past the ranked window stray from the full
// count. At
// the largest: the four question-index searches alone, and four searches
// at once against one.
//
// Last, start-up: the vector store opened as the program opens it, with
// the index's files out of the page cache, against an empty store.
//
//   bench_memory_search [events...]   the sizes (MEMORY_BENCH_EVENTS: one)
//   bench_memory_search startup [rows]  only start-up, over random vectors
//   MEMORY_BENCH_DIR=folder            where the store goes (else /tmp)
//   MEMORY_BENCH_KEEP=folder           the store kept there, and grown on
//                                      from what it holds at the next run
//   1000000 events need about 6 GB of disk for the vector index.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/support/page_cache.h"
#include "bench/support/random_index.h"
#include "commands/hybrid_search.h"
#include "core/app_paths.h"
#include "core/db_lock.h"
#include "core/log.h"
#include "core/timeref.h"
#include "memory/memory_search.h"
#include "memory/vector_store.h"
#include "models/backend.h"
#include "models/embeddings.h"
#include "models/endpoints.h"
#include "models/openai.h"
#include "storage/episodes/episodes.h"
#include "storage/events/events.h"
#include "storage/sql.h"
#include "storage/maintenance.h"
#include "storage/storage.h"
#include "support/loopback_server.h"
#include "support/word_corpus.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kVocabulary = 20'000;
constexpr double kZipfExponent = 1.07;
constexpr size_t kQuestions = 200;
constexpr size_t kQuestionRows = 50'000;
constexpr size_t kSummaries = 2'000;
constexpr size_t kBatchRows = 10'000;
constexpr int64_t kDayMs = 86'400'000;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p / 100.0 * static_cast<double>(v.size())))];
}

using testsupport::Rng;

std::vector<std::string> vocabulary() {
  std::vector<std::string> words;
  for (size_t r = 0; r < kVocabulary; ++r) words.push_back(testsupport::syllable_word(r));
  return words;
}

// The on-device encoder's 512 components spread over the index's 1536, each
// copy with its own fixed signs: distances stay those of the encoder.
std::vector<float> wide_vector(std::string_view text) {
  auto narrow = embeddings::embed(text);
  std::vector<float> out(vector_store::kWidth);
  const float scale = 1.0f / std::sqrt(3.0f);
  for (size_t j = 0; j < out.size(); ++j) {
    const float sign = ((j * 2654435761u) >> 7) & 1 ? -1.0f : 1.0f;
    out[j] = narrow[j % narrow.size()] * sign * scale;
  }
  return out;
}

std::string sentence(Rng& rng, const testsupport::Zipf& zipf, const std::vector<std::string>& words, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += words[zipf.draw(rng)];
  }
  return out;
}

std::string embeddings_reply(const std::vector<float>& v) {
  return nlohmann::json{{"data", nlohmann::json::array({{{"index", 0}, {"embedding", v}}})}}.dump();
}

// 200 questions of the three shapes, some with a time phrase.
std::vector<std::string> questions(const std::vector<std::string>& words, uint64_t seed = 0xC0FFEE,
                                   size_t count = kQuestions) {
  std::vector<std::string> out;
  Rng rng{seed};
  auto w = [&] { return words[30 + rng.next() % 2000]; };
  for (size_t i = 0; i < count; ++i) {
    switch (i % 8) {
      case 0: out.push_back(fmt::format("what is the {} {}", w(), w())); break;
      case 1: out.push_back(fmt::format("tell me about {} and {}", w(), w())); break;
      case 2: out.push_back(fmt::format("when did I send the {} {}", w(), w())); break;
      case 3: out.push_back(fmt::format("what happened with {} yesterday", w())); break;
      case 4: out.push_back(fmt::format("{} {} last week", w(), w())); break;
      default: out.push_back(fmt::format("{} {} {}", w(), w(), w())); break;
    }
  }
  return out;
}

// Start-up of the vector store as the program does it (open, then its row
// count), the index's files evicted before each open; medians of several,
// taken in turns with an empty store's.
void startup_figure(const fs::path& data_dir, const fs::path& empty_dir, size_t rows) {
  (void)vector_store::VectorStore::open(empty_dir);
  const fs::path index = vector_store::index_dir(data_dir), empty = vector_store::index_dir(empty_dir);
  std::vector<double> full_ms, empty_ms;
  double resident = 0, resident_after = 0;
  uint64_t counted = 0;
  for (int i = 0; i < 7; ++i) {
    for (const bool with_rows : {true, false}) {
      const fs::path& dir = with_rows ? index : empty;
      pagecache::evict(dir);
      if (with_rows) resident = std::max(resident, pagecache::resident_fraction(dir));
      auto t0 = Clock::now();
      auto store = vector_store::VectorStore::open(with_rows ? data_dir : empty_dir);
      const uint64_t n = store.count();
      (with_rows ? full_ms : empty_ms).push_back(ms_since(t0));
      if (with_rows) {
        counted = n;
        resident_after = std::max(resident_after, pagecache::resident_fraction(dir));
      }
    }
  }
  std::printf("vector index of %llu rows (%zu asked): %.4f of its pages in memory before each open, %.4f after it\n",
              static_cast<unsigned long long>(counted), rows, resident, resident_after);
  const double full = pct(full_ms, 50), none = pct(empty_ms, 50);
  // The program's start-up as a whole is bench_startup_index's.
  std::printf("opening the store and counting, with a %zuk-row index not in the page cache: %.2f ms, with an empty "
              "one: %.2f ms -> %.2f\n",
              rows / 1000, full, none, none > 0 ? full / none : 0.0);
}

// Start-up alone: `rows` random vectors written as the job worker writes
// them, then compacted as the upkeep does.
int startup_only(size_t rows) {
  auto dir = fs::temp_directory_path() / fmt::format("quillet-bench-startup-{}", ::getpid());
  fs::create_directories(dir / "full");
  fs::create_directories(dir / "empty");
  if (auto r = benchindex::fill_random(dir / "full", rows); !r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  startup_figure(dir / "full", dir / "empty", rows);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}


// Grows the store from `from` to `to` events, each with its vector written
// in batches as the job worker writes them. Event i's text and time depend
// on i alone, so a store grown in steps holds what one grown at once holds.
// The rows go in through one statement in large transactions, as a seeding
// of a million events has to.
Result<void> grow(const storage::Storage& store, vector_store::VectorStore& vectors,
                  const std::vector<std::string>& words, const testsupport::Zipf& zipf, size_t from, size_t to,
                  int64_t now) {
  std::vector<vector_store::EventRow> rows;
  for (size_t first = from; first < to; first += kBatchRows) {
    const size_t last = std::min(to, first + kBatchRows);
    {
      auto guard = db_lock::lock(store.db());
      sqlite3* conn = guard.conn();
      if (auto r = storage::sql::exec(conn, "BEGIN IMMEDIATE"); !r) return std::unexpected(r.error());
      auto st = storage::sql::prepare(conn,
                                      "INSERT INTO events (ts_utc, app_name, window_title, source_type, content, "
                                      "content_hash, char_count, redaction_count, simhash, salience_score, "
                                      "recapture_count, embedded_at) VALUES (?1, ?2, 'Thread', 'ax', ?3, ?4, ?5, 0, 0, "
                                      "0.5, 1, ?6)");
      if (!st) return std::unexpected(st.error());
      for (size_t i = first; i < last; ++i) {
        Rng rng{0x9E3779B97F4A7C15ull ^ (i * 0xBF58476D1CE4E5B9ull + 1)};
        const std::string text = sentence(rng, zipf, words, 20 + rng.next() % 40);
        sqlite3_reset(st->raw());
        st->bind(1, now - static_cast<int64_t>(rng.next() % (180 * kDayMs)));
        st->bind(2, std::string_view(i % 3 ? "Slack" : "Mail"));
        st->bind(3, text);
        st->bind(4, fmt::format("{:016x}", i));
        st->bind(5, static_cast<int64_t>(text.size()));
        st->bind(6, now);
        if (st->step() != SQLITE_DONE) return std::unexpected(st->error());
        rows.push_back({sqlite3_last_insert_rowid(conn), wide_vector(text)});
      }
      if (auto r = storage::sql::exec(conn, "COMMIT"); !r) return std::unexpected(r.error());
    }
    if (auto r = vectors.upsert_many(rows); !r) return r;
    rows.clear();
    store.checkpoint();  // as the program does on its timer: the log stays small
  }
  vectors.optimize();
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "startup") return startup_only(argc > 2 ? std::stoul(argv[2]) : 100'000);
  std::vector<size_t> sizes = {1'000, 100'000, 1'000'000};
  if (const char* env = std::getenv("MEMORY_BENCH_EVENTS")) sizes = {std::stoul(env)};
  if (argc > 1) {
    sizes.clear();
    for (int i = 1; i < argc; ++i) sizes.push_back(std::stoul(argv[i]));
  }
  std::sort(sizes.begin(), sizes.end());

  auto dir = fs::temp_directory_path() / fmt::format("quillet-bench-memory-{}", ::getpid());
  if (const char* at = std::getenv("MEMORY_BENCH_DIR")) dir = fs::path(at) / fmt::format("memory-{}", ::getpid());
  const char* keep = std::getenv("MEMORY_BENCH_KEEP");
  if (keep) dir = keep;
  fs::create_directories(dir);
  setenv("HOME", dir.c_str(), 1);  // the timing notes land in here
  unsetenv("XDG_STATE_HOME");
  unsetenv("NIMBO_PROXY_URL");
  unsetenv("NIMBO_MEMORY_FUSION");
  setenv("OPENAI_API_KEY", "sk-bench", 1);

  auto store = storage::Storage::open_at(dir / "vellory.db", std::string(32, 'm'));
  auto vectors = vector_store::VectorStore::open(dir);
  const auto words = vocabulary();
  const testsupport::Zipf zipf(kVocabulary, kZipfExponent);
  Rng rng{42};
  const int64_t now = 1'741'000'000'000;
  // A kept store is grown on from what it holds.
  size_t stored = 0;
  {
    auto guard = db_lock::lock(store.db());
    auto n = storage::sql::query_text(guard.conn(), "SELECT count(*) FROM events");
    if (n && *n) stored = std::stoul(**n);
  }
  // Summaries and 50k generated questions: summaries, conversations, notes
  // and people in the proportions the writers produce them.
  std::vector<int64_t> summary_ids;
  for (size_t i = 0; i < kSummaries && stored == 0; ++i) {
    const int64_t end = now - static_cast<int64_t>(i) * 3 * 3'600'000;
    summary_ids.push_back(storage::record_summary(
        store, {"day", fmt::format("s{}", i), "Slack", std::nullopt, sentence(rng, zipf, words, 40), end - 3'600'000,
                end, 10}));
  }
  if (stored == 0) {
    vecdb::Batch batch;
    batch.schema = vector_store::question_schema(vector_store::kWidth);
    std::vector<std::string> kinds, refs, texts;
    std::vector<float> flat;
    for (size_t i = 0; i < kQuestionRows; ++i) {
      const char* kind = i % 5 == 0 ? "summary" : i % 5 == 1 ? "person" : i % 5 == 2 ? "note" : "conv";
      const std::string ref = std::string(kind) == "summary" ? std::to_string(summary_ids[i % kSummaries])
                                                             : fmt::format("{}-{}", kind, i % 9000);
      std::string q = "what about " + sentence(rng, zipf, words, 6) + "?";
      auto v = wide_vector(q);
      kinds.push_back(kind);
      refs.push_back(ref);
      texts.push_back(std::move(q));
      flat.insert(flat.end(), v.begin(), v.end());
    }
    batch.columns.emplace_back(std::move(kinds));
    batch.columns.emplace_back(std::move(refs));
    batch.columns.emplace_back(std::move(texts));
    batch.columns.emplace_back(std::move(flat));
    if (auto r = vectors.hype_questions->append(batch); !r) {
      std::fprintf(stderr, "%s\n", r.error().c_str());
      return 1;
    }
  }

  // The query vectors, cached through a loopback server before timing.
  testsupport::LoopbackServer server{std::chrono::seconds(3600)};
  endpoints::Table table;
  table.openai = server.base_url();
  endpoints::set(table);
  backend::reset_for_tests();
  memory_search::set_event_search(commands::hybrid_events);
  const auto asked = questions(words);
  std::vector<std::vector<float>> query_vectors;
  std::vector<std::string> stripped;
  for (const auto& q : asked) {
    stripped.push_back(timeref::window_for_question(q, now).question);
    query_vectors.push_back(wide_vector(stripped.back()));
    server.enqueue(testsupport::Reply::json(200, embeddings_reply(query_vectors.back())));
    if (!openai::embed_query(stripped.back())) {
      std::fprintf(stderr, "could not cache the vector of \"%s\"\n", q.c_str());
      return 1;
    }
  }
  // Anything asked again later (an expired cache) is answered alike.
  server.set_fallback(testsupport::Reply::json(200, embeddings_reply(query_vectors.front())));

  // One store grown through the sizes; at each, the same questions.
  double first50 = 0, first95 = 0, p50 = 0;
  size_t first_size = 0;
  for (const size_t events : sizes) {
    if (events < stored) {
      std::printf("%zu events: skipped, the kept store holds %zu\n", events, stored);
      continue;
    }
    const auto fill0 = Clock::now();
    if (auto r = grow(store, vectors, words, zipf, stored, events, now); !r) {
      std::fprintf(stderr, "%s\n", r.error().c_str());
      return 1;
    }
    stored = events;
    // As the running program keeps it: the log checkpointed and the
    // full-text index merged.
    store.checkpoint();
    (void)storage::optimize_fts_for(store, storage::kMergeWholeIndexMs);
    store.checkpoint();
    std::printf("corpus: %zu events (grown in %.1f s)\n", events, ms_since(fill0) / 1000);

    std::vector<double> fused, baseline, keyword_whole, keyword_period;
    {
      vlog::Capture quiet;  // one search prints a few lines
      // Other questions first, as a running program has answered some
      // before: what is read once per process is not timed.
      for (const auto& q : questions(words, 0xBEEF + events, 24)) (void)memory_search::search(store, vectors, q, now);
      // The keyword side alone, one term after another as one thread would
      // search them, over questions of their own (the kept matches of the
      // timed ones stay cold).
      for (const auto& q : questions(words, 0xFACE + events, kQuestions)) {
        const auto timed = timeref::window_for_question(q, now);
        std::optional<std::pair<int64_t, int64_t>> range;
        if (timed.window) range = std::pair{timed.window->start_ms, timed.window->end_ms};
        auto t0 = Clock::now();
        for (const auto& term : memory_search::query_terms(timed.question))
          (void)storage::search_term(store, term, range, 50);
        (range ? keyword_period : keyword_whole).push_back(ms_since(t0));
      }
      for (const auto& q : asked) {
        auto t0 = Clock::now();
        auto r = memory_search::search(store, vectors, q, now);
        fused.push_back(ms_since(t0));
      }
      for (size_t i = 0; i < asked.size(); ++i) {
        auto t0 = Clock::now();
        (void)vectors.search(query_vectors[i], 150);
        for (const auto& term : memory_search::query_terms(stripped[i])) {
          (void)storage::count_matching_events_for_tests(store, term);
          (void)storage::search_events(store, term, 50);
        }
        baseline.push_back(ms_since(t0));
      }
    }
    {
      // A word in more events than a search ranks is counted from the word
      // counts kept beside the index: how far that is from the full count.
      size_t terms = 0, past = 0;
      double worst = 0;
      for (const auto& q : questions(words, 0xFACE + events, 40)) {
        for (const auto& term : memory_search::query_terms(timeref::window_for_question(q, now).question)) {
          const int64_t exact = storage::count_matching_events_for_tests(store, term);
          const int64_t found = storage::search_term(store, term, std::nullopt, 50).count;
          ++terms;
          if (exact <= 10'000) continue;
          ++past;
          worst = std::max(worst, std::abs(static_cast<double>(found - exact)) / static_cast<double>(exact));
        }
      }
      std::printf("  word counts: %zu of %zu words past the ranked window, counted within %.2f%% of the full count\n",
                  past, terms, worst * 100);
    }
    p50 = pct(fused, 50);
    const double p95 = pct(fused, 95), base50 = pct(baseline, 50);
    if (first_size == 0) {
      first_size = events;
      first50 = p50;
      first95 = p95;
    }
    {
      // Where the time of these searches went, from the timing log's
      // last lines.
      std::vector<double> embed, found, other;
      std::ifstream perf(app_paths::product_log_dir() / "perf.log");
      for (std::string line; std::getline(perf, line);) {
        double total = 0, e = 0, v = 0, o = 0;
        auto at = line.find("[search] ");
        if (at == std::string::npos) continue;
        if (std::sscanf(line.c_str() + at, "[search] %lf ms: embedding %lf ms, events %lf ms, other memory %lf ms",
                        &total, &e, &v, &o) != 4)
          continue;
        embed.push_back(e);
        found.push_back(v);
        other.push_back(o);
      }
      const size_t drop = embed.size() > asked.size() ? embed.size() - asked.size() : 0;
      for (auto* v : {&embed, &found, &other}) v->erase(v->begin(), v->begin() + static_cast<ptrdiff_t>(drop));
      std::printf("  of which: embedding p50 %.1f ms; events p50 %.1f ms, p95 %.1f ms; other memory p50 %.1f ms\n",
                  pct(embed, 50), pct(found, 50), pct(found, 95), pct(other, 50));
    }
    std::printf("  keyword side alone, its terms one after another: p50 %.1f ms, p95 %.1f ms; with a period p50 "
                "%.1f ms, p95 %.1f ms\n",
                pct(keyword_whole, 50), pct(keyword_whole, 95), pct(keyword_period, 50), pct(keyword_period, 95));
    std::printf("memory search over %zu events: p50 %.1f ms, p95 %.1f ms, p99 %.1f ms; %.2fx the p50 and %.2fx the "
                "p95 at %zu events (target at 1000000: p50 <= 100 ms, p95 <= 200 ms, within 3x the 1000 figure)\n",
                events, p50, p95, pct(fused, 99), first50 > 0 ? p50 / first50 : 0.0, first95 > 0 ? p95 / first95 : 0.0,
                first_size);
    std::printf("baseline (vector search k=150, keyword counts and searches): p50 %.1f ms, p99 %.1f ms; "
                "search / baseline at p50: %.2fx (target <= 1.5x)\n",
                base50, pct(baseline, 99), base50 > 0 ? p50 / base50 : 0.0);
  }
  const size_t events = stored;

  std::vector<double> question_index;
  for (const auto& v : query_vectors) {
    auto t0 = Clock::now();
    (void)vectors.search_questions_each(
        v, {{"summary"}, {"person"}, {"conv"}, {"note", "card", "meeting", "gcal", "gdoc", "smdoc"}}, 8);
    question_index.push_back(ms_since(t0));
  }
  std::printf("four question searches over %zu rows: p50 %.1f ms, p99 %.1f ms (target <= 15 ms)\n", kQuestionRows,
              pct(question_index, 50), pct(question_index, 99));

  // Four searches at once, each thread walking the questions from its own
  // place.
  std::vector<double> together;
  std::mutex m;
  {
    vlog::Capture quiet;
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        std::vector<double> mine;
        for (size_t i = 0; i < asked.size(); i += 4) {
          const auto& q = asked[(i + t * 50) % asked.size()];
          auto t0 = Clock::now();
          auto r = memory_search::search(store, vectors, q, now);
          mine.push_back(ms_since(t0));
        }
        std::lock_guard lock(m);
        together.insert(together.end(), mine.begin(), mine.end());
      });
    for (auto& th : threads) th.join();
  }
  const double p50_four = pct(together, 50);
  std::printf("four concurrent searches: p50 %.1f ms, p99 %.1f ms = %.2fx the single p50 (target <= 1.5x)\n", p50_four,
              pct(together, 99), p50 > 0 ? p50_four / p50 : 0.0);

  // The vector search alone, one and four at once: each reads every stored
  // vector on all the scan threads, so this is the floor for the line above.
  {
    auto vector_times = [&](size_t threads_n) {
      std::vector<double> out;
      std::vector<std::thread> threads;
      for (size_t t = 0; t < threads_n; ++t)
        threads.emplace_back([&, t] {
          std::vector<double> mine;
          for (size_t i = t; i < query_vectors.size(); i += threads_n) {
            auto t0 = Clock::now();
            (void)vectors.search(query_vectors[i], 30);
            mine.push_back(ms_since(t0));
          }
          std::lock_guard lock(m);
          out.insert(out.end(), mine.begin(), mine.end());
        });
      for (auto& th : threads) th.join();
      return pct(out, 50);
    };
    const double one = vector_times(1), four = vector_times(4);
    std::printf("vector search alone: p50 %.1f ms; four at once p50 %.1f ms = %.2fx (%.0f MB of vectors read per "
                "search)\n",
                one, four, one > 0 ? four / one : 0.0, static_cast<double>(events) * vector_store::kWidth * 4 / 1e6);
  }

  memory_search::set_event_search(nullptr);
  // Pages another mapping holds stay in memory: the index is let go first.
  vectors = vector_store::VectorStore{};
  fs::create_directories(dir / "empty-store");
  startup_figure(dir, dir / "empty-store", events);
  std::error_code ec;
  fs::remove_all(keep ? dir / "empty-store" : dir, ec);
  return 0;
}
