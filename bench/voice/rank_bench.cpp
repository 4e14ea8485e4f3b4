// Ranking four takes of a draft by the user's voice: 300 of their own
// messages read from the store, the model built from them and the takes
// scored, as a help card pays before it offers them. Against it, reading
// the same 300 samples from the store alone in the same run; the ratio is
// what the model and the scores cost on top of reading.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/guard/bench_common.h"
#include "bench/loops/bench_db.h"
#include "core/clock.h"
#include "storage/storage.h"
#include "writing/your_voice.h"
#include "writing/your_voice_samples.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRuns = 30;
constexpr int64_t kT0 = 1'700'000'000'000;

// 300 of the user's messages in one chat, each different, 40 to 120
// characters: the samples a chat target reads.
void seed(const storage::Storage& s) {
  static const char* kWords[] = {"ok",    "see",  "you",  "at",    "5pm",  "then", "sounds", "good",
                                 "will",  "send", "it",   "over",  "no",   "worries", "talk", "tomorrow",
                                 "sure",  "can",  "do",   "monday", "got", "thanks", "for",  "the"};
  std::string sql = "BEGIN;";
  sql += fmt::format("INSERT INTO conversations (id, app_name, thread_key, title, created_at, updated_at, "
                      "last_message_at) VALUES ('c1', 'Slack', 'k1', 'Ana', {}, {}, {});",
                      kT0, kT0, kT0);
  for (int i = 0; i < 300; ++i) {
    std::string text;
    for (int w = 0; text.size() < static_cast<size_t>(40 + i % 80); ++w)
      text += (text.empty() ? "" : " ") + std::string(kWords[(i * 7 + w * 3) % 24]);
    text += fmt::format(" {}", i);
    sql += fmt::format("INSERT INTO messages (conversation_id, direction, text, text_hash, ts_utc) VALUES ('c1', "
                       "'outgoing', '{}', 'h{}', {});",
                       text, i, kT0 - 300'000 + i * 1000);
  }
  bench_db::exec(s, sql + "COMMIT;");
}

}  // namespace

int main() {
  auto dir = fs::temp_directory_path() / fmt::format("quillet-bench-rank-{}", ::getpid());
  fs::create_directories(dir);
  setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
  setenv("TZ", "UTC", 1);
  vclock::ManualClock clock{kT0};
  vclock::install(&clock);
  {
    auto s = storage::Storage::open_at(dir / "vellory.db", std::string(32, 'b'));
    seed(s);
    const auto target = your_voice::WritingContext::make("Slack", "Ana");
    const std::vector<std::string> takes = {
        "ok see you at 5pm then", "Sounds good, I will send it over tomorrow.",
        "Hi Ana! Just circling back to confirm we are meeting at 5pm today.", "sure, monday works"};
    size_t samples = 0;
    const double ranked = bench_guard::median_us(kRuns, [&] { (void)your_voice::rank(s, target, takes); });
    const double read =
        bench_guard::median_us(kRuns, [&] { samples = your_voice::writing_samples(s, target).size(); });
    std::printf("rank of %zu takes on %zu samples: median %.2f ms over %d runs\n", takes.size(), samples,
                ranked / 1000, kRuns);
    std::printf("reading the samples alone: median %.2f ms\n", read / 1000);
    std::printf("rank / reading the samples: %.1fx\n", ranked / read);
  }
  vclock::install(nullptr);
  fs::remove_all(dir);
  return 0;
}
