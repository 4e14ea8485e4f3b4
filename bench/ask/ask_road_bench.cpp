// The ask road at size: one question through ask_with_progress, from the
// call to the moment the answer request reaches a loopback model that
// answers everything at once. Stores of 1,000, 100,000 and 1,000,000
// captured events (words from a Zipf vocabulary, every event embedded in a
// real vector index), each measured in a process of its own so one size's
// memory never counts for the next; 100 distinct questions after one
// warm-up at each size.
// Prints, per size: the first question after opening the store, p50 and
// p95 with the ratio to the 1,000-event figure (the baseline, measured in
// the same run), the process's anonymous memory and the tree's PSS after
// the warm-up, 21 and 100 questions and after a quiet spell (with the next
// question's local work), four fused searches (and four vector
// searches) at once against the slowest of four alone, and the
// longest hold of the database lock the timing log noted (holds of 120 ms
// or more are noted).
//
//   bench_ask_road [events...]     default 1000 100000 1000000
//   QUILLET_BENCH_STORES=DIR       keeps the seeded stores in DIR and reuses
//                                  them on the next run (1M needs ~15 GB)
//   QUILLET_BENCH_COLD=1           also the first question on a cold file
//                                  cache, at once and after the start-up's
//                                  read-ahead (it drops the store's files
//                                  from the cache: the next run starts cold)
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "bench/support/lock_holds.h"
#include "commands/ask_core.h"
#include "commands/hybrid_search.h"
#include "core/app_paths.h"
#include "core/db_lock.h"
#include "memory/memory_search.h"
#include "memory/vector_store.h"
#include "models/backend.h"
#include "models/endpoints.h"
#include "models/openai.h"
#include "storage/egress/egress.h"
#include "storage/events/events.h"
#include "storage/sql.h"
#include "storage/maintenance.h"
#include "storage/storage.h"
#include "support/loopback_models.h"
#include "support/loopback_server.h"
#include "support/word_corpus.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr size_t kVocabulary = 20'000;
constexpr size_t kQuestions = 100;
constexpr size_t kMemoryAfter = 21;
constexpr size_t kBatchRows = 25'000;
constexpr size_t kRounds = 16;  // of the one-against-four comparison
constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kNow = 1'741'000'000'000;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p / 100.0 * static_cast<double>(v.size())))];
}

using testsupport::Rng;
using testsupport::syllable_word;

std::vector<float> unit_vector(Rng& rng) {
  std::vector<float> v(vector_store::kWidth);
  double norm = 0;
  for (auto& x : v) {
    x = static_cast<float>(rng.unit() - 0.5);
    norm += static_cast<double>(x) * x;
  }
  for (auto& x : v) x = static_cast<float>(x / std::sqrt(norm));
  return v;
}

std::string delta(const std::string& text) {
  return "data: " + json{{"choices", json::array({{{"delta", {{"content", text}}}}})}}.dump() + "\n\n";
}

// Shared between the measuring process and the model's: the model runs in
// a process of its own, so its threads and the requests it keeps never
// count as the program's memory. The question is written before it is
// asked; the answer request's arrival is a steady-clock reading, which is
// the same clock in both processes.
struct Shared {
  std::atomic<int> port{0};
  std::atomic<bool> stop{false};
  std::atomic<int64_t> streamed_at{0};
  std::atomic<size_t> asking_size{0};
  char asking[4096] = {};
};

Shared* make_shared_page() {
  void* p = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) std::abort();
  return new (p) Shared;
}

void set_asking(Shared& shared, const std::string& q) {
  const size_t n = std::min(q.size(), sizeof shared.asking);
  std::memcpy(shared.asking, q.data(), n);
  shared.asking_size.store(n, std::memory_order_release);
}

using lockholds::Hold;
using lockholds::longest_noted_hold;
using lockholds::perf_log_size;

// A "Name:   123 kB" line of a smaps_rollup, in MB.
double rollup_mb(const fs::path& rollup, std::string_view name) {
  std::ifstream in(rollup);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':')
      return std::atof(line.c_str() + name.size() + 1) / 1024.0;
  return 0;
}

// This process and every process below it.
std::vector<pid_t> process_tree() {
  std::vector<pid_t> tree{::getpid()};
  std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, parent)
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2)
      parents.emplace_back(std::stoi(name), parent);
  }
  for (size_t i = 0; i < tree.size(); ++i)
    for (const auto& [pid, parent] : parents)
      if (parent == tree[i]) tree.push_back(pid);
  return tree;
}

struct Memory {
  double anon_mb = 0, tree_pss_mb = 0;
};

Memory memory_now() {
  Memory m;
  m.anon_mb = rollup_mb("/proc/self/smaps_rollup", "Anonymous");
  for (pid_t pid : process_tree()) m.tree_pss_mb += rollup_mb(fmt::format("/proc/{}/smaps_rollup", pid), "Pss");
  return m;
}

// Four calls at once against the same four alone (one_against_four).
constexpr size_t kCallsPerRound = 8;
struct FourAtOnce {
  double one_ms = 0;      // median of every call alone
  double four_ms = 0;     // median wall time of four at once
  double slowest_ms = 0;  // median of each round's slowest of four alone
};

// Plain data, so the measuring child hands it to the parent through a pipe.
struct Figures {
  size_t events = 0;
  double seed_s = 0;
  double first_ms = 0;
  double p50 = 0, p95 = 0;
  Memory warm, after_few, after_all, after_quiet;
  double after_quiet_ms = 0;  // the next question after the quiet spell
  FourAtOnce fused, vector;
  Hold longest_hold;
  // With QUILLET_BENCH_COLD: the first question with none of the store in
  // the file cache, and one asked a while after the read-ahead start-up
  // asks for.
  bool cold = false;
  double cold_ms = 0, ahead_ms = 0, ahead_asked_mb = 0, ahead_call_ms = 0, ahead_at_s = 0;
  // Asked at once while the read-ahead runs beside it, as after the program's start.
  double beside_ms = 0;
};

[[noreturn]] void stop(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::_Exit(1);
}

// The events go in with the statement the capture road uses, many to a
// transaction, already timed and embedded; the vectors in large batches.
void seed(const fs::path& dir, size_t events) {
  auto store = storage::Storage::open_at(dir / "vellory.db", std::string(32, 'a'));
  auto vectors = vector_store::VectorStore::open(dir);
  const testsupport::Zipf zipf(kVocabulary, 1.07);
  Rng rng{42};
  std::vector<vector_store::EventRow> rows;
  for (size_t from = 0; from < events; from += kBatchRows) {
    const size_t to = std::min(events, from + kBatchRows);
    {
      auto guard = db_lock::lock(store.db());
      storage::sql::Transaction tx(guard.conn());
      auto st = storage::sql::prepare(
          guard.conn(),
          "INSERT INTO events (ts_utc, app_name, window_title, source_type, content, content_hash, char_count, "
          "redaction_count, simhash, salience_score, recapture_count, embedded_at) "
          "VALUES (?1, ?2, 'Thread', 'ax', ?3, ?4, ?5, 0, 0, 0.5, 1, ?6)");
      if (!st) stop(st.error());
      for (size_t i = from; i < to; ++i) {
        std::string text;
        const size_t n = 20 + rng.next() % 40;
        for (size_t k = 0; k < n; ++k) text += (k ? " " : "") + syllable_word(zipf.draw(rng));
        sqlite3_reset(st->raw());
        st->bind(1, kNow - static_cast<int64_t>(rng.next() % (180 * kDayMs)));
        st->bind(2, std::string_view(i % 3 ? "Slack" : "Mail"));
        st->bind(3, text);
        st->bind(4, fmt::format("{:016x}", i));
        st->bind(5, static_cast<int64_t>(text.size()));
        st->bind(6, kNow);
        if (st->step() != SQLITE_DONE) stop(st->error());
        rows.push_back({sqlite3_last_insert_rowid(guard.conn()), unit_vector(rng)});
      }
      if (!tx.commit()) stop("the seed did not commit");
    }
    store.checkpoint();
    if (auto r = vectors.upsert_many(rows); !r) stop(r.error());
    rows.clear();
  }
  vectors.optimize();
  (void)storage::optimize_fts_for(store, storage::kMergeWholeIndexMs);
  store.checkpoint();
}

std::string question_for(Rng& qrng, size_t i) {
  auto w = [&] { return syllable_word(30 + qrng.next() % 2000); };
  switch (i % 4) {
    case 0: return fmt::format("what did they say about {} and {}", w(), w());
    case 1: return fmt::format("when did I see the {} {}", w(), w());
    case 2: return fmt::format("{} {} {}", w(), w(), w());
    default: return fmt::format("tell me about {}", w());
  }
}

// Four calls at once against four alone. Each round times four calls one
// after another, then four others side by side, all distinct (a call made
// twice would find the first one's pages and kept matches): what running
// them together costs is the wall time of four at once (from the first
// call's start to the last one's end, as each thread reads them: the
// threads' own ending and joining took 0.2-0.4 ms a round, a fifth of a
// 1,000-event search, and is no part of the calls) against the slowest of
// four alone, each the median over the rounds (1x when they never get in
// each other's way). Against the median single call instead, the four at
// once would also be charged for their slowest being slower than a median
// one, contention or not; that figure is kept beside it.
template <class Fn>
FourAtOnce one_against_four(size_t rounds, const Fn& one) {
  std::vector<double> single, together, slowest;
  for (size_t r = 0; r < rounds; ++r) {
    double worst = 0;
    for (size_t k = 0; k < 4; ++k) {
      const auto t0 = Clock::now();
      one(r * kCallsPerRound + k);
      const double ms = ms_between(t0, Clock::now());
      single.push_back(ms);
      worst = std::max(worst, ms);
    }
    slowest.push_back(worst);
    std::barrier start(5);
    std::array<Clock::time_point, 4> began, ended;
    std::vector<std::thread> threads;
    for (size_t k = 0; k < 4; ++k)
      threads.emplace_back([&, k] {
        start.arrive_and_wait();
        began[k] = Clock::now();
        one(r * kCallsPerRound + 4 + k);
        ended[k] = Clock::now();
      });
    start.arrive_and_wait();
    for (auto& t : threads) t.join();
    together.push_back(ms_between(*std::min_element(began.begin(), began.end()),
                                  *std::max_element(ended.begin(), ended.end())));
  }
  return {pct(single, 50), pct(together, 50), pct(slowest, 50)};
}

// The loopback model, until told to stop: the plan sends the question
// being asked to memory as it is; the answer request is noted and
// answered at once.
void serve_models(Shared& shared) {
  testsupport::LoopbackServer server{std::chrono::seconds(7200)};
  json embedding = json::array();
  {
    Rng rng{99};
    for (float x : unit_vector(rng)) embedding.push_back(x);
  }
  const std::string embeddings = json{{"data", json::array({{{"index", 0}, {"embedding", embedding}}})}}.dump();
  server.set_responder([&](const testsupport::RecordedRequest& r) -> std::optional<testsupport::Reply> {
    if (r.target.find("/embeddings") != std::string::npos) return testsupport::Reply::json(200, embeddings);
    const auto purpose = r.header("x-nimbo-purpose").value_or("");
    if (purpose == "ask_plan") {
      const size_t n = shared.asking_size.load(std::memory_order_acquire);
      return testsupport::Reply::json(
          200, testsupport::chat_reply(
                   json{{"route", "memory"}, {"memory_query", std::string(shared.asking, n)}}.dump()));
    }
    if (purpose == "ask_step") {
      int64_t expected = 0;
      shared.streamed_at.compare_exchange_strong(expected, Clock::now().time_since_epoch().count());
      if (r.body.find("\"stream\":true") != std::string::npos)
        return testsupport::Reply::stream(200).piece(delta("Done.")).piece("data: [DONE]\n\n");
      return testsupport::Reply::json(200, testsupport::chat_reply("Done."));
    }
    return testsupport::Reply::json(200, testsupport::chat_reply("{}"));
  });
  shared.port = server.port();
  while (!shared.stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The local work of one question.
double local_work(Shared& shared, const storage::Storage& store, const vector_store::VectorStore& vectors,
                  const std::string& q) {
  set_asking(shared, q);
  shared.streamed_at = 0;
  const auto t0 = Clock::now();
  auto answer = commands::ask_with_progress(store, vectors, q, std::nullopt, kNow, 4, 900);
  if (!answer) stop(fmt::format("ask failed: {}", answer.error()));
  const int64_t at = shared.streamed_at.load();
  if (at == 0) stop(fmt::format("no answer request for \"{}\"", q));
  // As the program's worker does between jobs: the outgoing-request
  // log goes to its table.
  egress::flush(store);
  return ms_between(t0, Clock::time_point(Clock::duration(at)));
}

// Drops every file of the store from the system's file cache, as after a
// restart of the machine.
void drop_from_cache(const fs::path& store_dir) {
  for (const auto& e : fs::recursive_directory_iterator(store_dir)) {
    if (!e.is_regular_file()) continue;
    const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    (void)::fdatasync(fd);
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

// The first question after opening a store none of whose files are in the
// cache: asked at once, asked a few seconds after the read-ahead the
// program starts once its setup ends, and asked at once while that
// read-ahead runs on a thread of its own.
void measure_cold(const fs::path& dir, size_t events, Shared& shared, Figures& f) {
  const fs::path store_dir = dir / fmt::format("events-{}", events);
  memory_search::set_event_search(commands::hybrid_events);
  Rng qrng{17};
  {
    drop_from_cache(store_dir);
    auto store = storage::Storage::open_at(store_dir / "vellory.db", std::string(32, 'a'));
    auto vectors = vector_store::VectorStore::open(store_dir);
    f.cold_ms = local_work(shared, store, vectors, question_for(qrng, 0));
  }
  {
    drop_from_cache(store_dir);
    auto store = storage::Storage::open_at(store_dir / "vellory.db", std::string(32, 'a'));
    auto vectors = vector_store::VectorStore::open(store_dir);
    const auto t0 = Clock::now();
    const auto read = memory_search::read_ahead(store, vectors);
    f.ahead_asked_mb = static_cast<double>(read.store_bytes + read.index_bytes) / 1e6;
    f.ahead_call_ms = ms_between(t0, Clock::now());
    // The user's first question comes a little after the start (or after
    // the read-ahead, where that takes longer).
    std::this_thread::sleep_until(t0 + std::chrono::seconds(3));
    f.ahead_at_s = ms_between(t0, Clock::now()) / 1000;
    f.ahead_ms = local_work(shared, store, vectors, question_for(qrng, 1));
  }
  {
    drop_from_cache(store_dir);
    auto store = storage::Storage::open_at(store_dir / "vellory.db", std::string(32, 'a'));
    auto vectors = vector_store::VectorStore::open(store_dir);
    std::thread ahead([&] { (void)memory_search::read_ahead(store, vectors); });
    f.beside_ms = local_work(shared, store, vectors, question_for(qrng, 2));
    ahead.join();
  }
  memory_search::set_event_search(nullptr);
  f.cold = true;
}

// One size, in the calling process.
Figures measure(const fs::path& dir, size_t events, Shared& shared) {
  Figures f;
  f.events = events;
  while (shared.port.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  unsetenv("NIMBO_PROXY_URL");
  backend::reset_for_tests();
  endpoints::Table table;
  table.openai = fmt::format("http://127.0.0.1:{}", shared.port.load());
  table.backend = table.openai + "/relay";
  endpoints::set(table);
  memory_search::set_event_search(commands::hybrid_events);
  const fs::path store_dir = dir / fmt::format("events-{}", events);
  // Opened afresh, as after a start.
  auto store = storage::Storage::open_at(store_dir / "vellory.db", std::string(32, 'a'));
  auto vectors = vector_store::VectorStore::open(store_dir);

  Rng qrng{7};
  auto ask = [&](const std::string& q) { return local_work(shared, store, vectors, q); };
  std::vector<double> local;
  const size_t log_from = perf_log_size();
  {
    for (size_t i = 0; i <= kQuestions; ++i) {
      const double ms = ask(question_for(qrng, i));
      if (i == 0) {
        f.first_ms = ms;
        f.warm = memory_now();
        continue;
      }
      local.push_back(ms);
      if (i == kMemoryAfter) f.after_few = memory_now();
    }
    f.after_all = memory_now();
    // The user stops asking for a while: the index's pages go back to the
    // system's cache, and the next question maps them in again.
    std::this_thread::sleep_for(std::chrono::nanoseconds(vecdb::kQuietPagesNs + 3'000'000'000));
    f.after_quiet = memory_now();
    f.after_quiet_ms = ask(question_for(qrng, kQuestions + 1));

    // Distinct questions, their embeddings fetched beforehand: only the
    // local work is compared.
    Rng crng{11};
    std::vector<std::string> qs;
    for (size_t i = 0; i < kRounds * kCallsPerRound; ++i) qs.push_back(question_for(crng, i));
    for (const auto& q : qs) (void)openai::embed_query(q);
    f.fused = one_against_four(kRounds, [&](size_t i) { (void)memory_search::search(store, vectors, qs[i], kNow); });
    Rng vrng{13};
    std::vector<std::vector<float>> vs;
    for (size_t i = 0; i < kRounds * kCallsPerRound; ++i) vs.push_back(unit_vector(vrng));
    f.vector = one_against_four(kRounds, [&](size_t i) { (void)vectors.search(vs[i], 30); });
  }
  f.p50 = pct(local, 50);
  f.p95 = pct(local, 95);
  f.longest_hold = longest_noted_hold(log_from);
  memory_search::set_event_search(nullptr);
  return f;
}

// Seeds (when no earlier run left the store) and then measures one size,
// each in a child process of its own: what seeding allocated never counts
// as the questions' memory. The children's log lines go nowhere.
Figures measure_apart(const fs::path& dir, size_t events) {
  const fs::path store_dir = dir / fmt::format("events-{}", events);
  double seed_s = 0;
  if (!fs::exists(store_dir / "seeded")) {
    fs::remove_all(store_dir);
    fs::create_directories(store_dir);
    const auto t0 = Clock::now();
    const pid_t child = ::fork();
    if (child < 0) stop("no fork");
    if (child == 0) {
      if (!std::freopen("/dev/null", "w", stdout)) std::_Exit(1);
      seed(store_dir, events);
      std::fflush(stdout);
      std::_Exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) stop(fmt::format("seeding {} events failed", events));
    seed_s = ms_between(t0, Clock::now()) / 1000;
    std::ofstream(store_dir / "seeded") << events << "\n";
  }
  Shared& shared = *make_shared_page();
  const pid_t model = ::fork();
  if (model < 0) stop("no fork");
  if (model == 0) {
    if (!std::freopen("/dev/null", "w", stdout)) std::_Exit(1);
    serve_models(shared);
    std::_Exit(0);
  }
  int fds[2];
  if (::pipe(fds) != 0) stop("no pipe");
  const pid_t child = ::fork();
  if (child < 0) stop("no fork");
  if (child == 0) {
    ::close(fds[0]);
    if (!std::freopen("/dev/null", "w", stdout)) std::_Exit(1);
    Figures f = measure(dir, events, shared);
    if (const char* cold = std::getenv("QUILLET_BENCH_COLD"); cold && std::string_view(cold) == "1")
      measure_cold(dir, events, shared, f);
    f.seed_s = seed_s;
    if (::write(fds[1], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) std::_Exit(1);
    std::fflush(stdout);
    std::_Exit(0);
  }
  ::close(fds[1]);
  Figures f;
  const bool whole = ::read(fds[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  shared.stop = true;
  int model_status = 0;
  ::waitpid(model, &model_status, 0);
  ::munmap(&shared, sizeof shared);
  if (!whole || !WIFEXITED(status) || WEXITSTATUS(status) != 0) stop(fmt::format("the {}-event run failed", events));
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::stoul(argv[i]));
  if (sizes.empty()) sizes = {1'000, 100'000, 1'000'000};
  if (sizes.front() != 1'000) sizes.insert(sizes.begin(), 1'000);  // the baseline

  const auto home = fs::temp_directory_path() / fmt::format("quillet-bench-ask-{}", ::getpid());
  fs::create_directories(home);
  setenv("HOME", home.c_str(), 1);  // the timing notes land in here
  unsetenv("XDG_STATE_HOME");
  unsetenv("NIMBO_MEMORY_FUSION");
  setenv("OPENAI_API_KEY", "sk-bench", 1);
  const char* kept = std::getenv("QUILLET_BENCH_STORES");
  const fs::path stores = kept && *kept ? fs::path(kept) : home / "stores";
  fs::create_directories(stores);

  std::vector<Figures> all;
  for (size_t n : sizes) all.push_back(measure_apart(stores, n));
  const Figures& base = all.front();
  {
    std::ifstream load("/proc/loadavg");
    std::string line;
    std::getline(load, line);
    std::printf("machine load: %s\n", line.c_str());
  }
  for (const auto& f : all) {
    std::printf("%zu events%s%s:\n", f.events, &f == &base ? " (baseline)" : "",
                f.seed_s > 0 ? fmt::format(", seeded in {:.0f} s", f.seed_s).c_str() : "");
    std::printf("  first question after opening: %.1f ms (target <= 300 ms)\n", f.first_ms);
    if (f.cold)
      std::printf("  on a cold file cache: the first question at once %.1f ms; asked %.1f s after opening, once the "
                  "start-up's read-ahead had read %.0f MB (in %.0f ms), %.1f ms (target <= 300 ms)\n",
                  f.cold_ms, f.ahead_at_s, f.ahead_asked_mb, f.ahead_call_ms, f.ahead_ms);
    if (f.cold)
      std::printf("  on a cold file cache, asked at once while the read-ahead runs beside it: %.1f ms (target <= 300 ms)\n",
                  f.beside_ms);
    std::printf("  local work over %zu questions: p50 %.1f ms, p95 %.1f ms (targets p50 <= 100 ms, p95 <= 200 ms)\n",
                kQuestions, f.p50, f.p95);
    if (&f != &base)
      std::printf("  against 1000 events: p50 %.2fx, p95 %.2fx (target <= 3x)\n", base.p50 > 0 ? f.p50 / base.p50 : 0.0,
                  base.p95 > 0 ? f.p95 / base.p95 : 0.0);
    std::printf("  anonymous memory: %.0f MB warm, %.0f MB after %zu questions, %.0f MB after %zu (grew %.1f MB)\n",
                f.warm.anon_mb, f.after_few.anon_mb, kMemoryAfter, f.after_all.anon_mb, kQuestions,
                f.after_all.anon_mb - f.after_few.anon_mb);
    std::printf("  process tree PSS: %.0f MB warm, %.0f MB after %zu questions, %.0f MB after %zu, %.0f MB after a "
                "quiet spell (target < 250 MB)\n",
                f.warm.tree_pss_mb, f.after_few.tree_pss_mb, kMemoryAfter, f.after_all.tree_pss_mb, kQuestions,
                f.after_quiet.tree_pss_mb);
    std::printf("  anonymous memory after the quiet spell: %.0f MB; the next question: %.1f ms\n",
                f.after_quiet.anon_mb, f.after_quiet_ms);
    const auto four = [](const char* what, const FourAtOnce& x, const char* target) {
      std::printf("  four %s searches at once: %.1f ms against %.1f ms for the slowest of four alone, %.2fx%s; "
                  "against the median one (%.1f ms) %.2fx\n",
                  what, x.four_ms, x.slowest_ms, x.slowest_ms > 0 ? x.four_ms / x.slowest_ms : 0.0, target, x.one_ms, x.one_ms > 0 ? x.four_ms / x.one_ms : 0.0);
    };
    four("fused", f.fused, " (target <= 1.5x)");
    four("vector", f.vector, "");
    if (f.longest_hold.ms > 0)
      std::printf("  longest database lock hold noted during the questions: %ld ms at %s\n", f.longest_hold.ms,
                  f.longest_hold.site);
    else
      std::printf("  no database lock hold of 120 ms or more noted during the questions\n");
  }

  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
