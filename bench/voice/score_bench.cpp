// The voice score of one draft (which rebuilds the samples, the model and
// the stock phrases from the store) with 2,000 recent messages of the user
// and 300 samples, against reading the same 2,000 messages alone in the
// same run. Prints both medians and their ratio.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "core/clock.h"
#include "storage/conversations/conversations.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "writing/voice_channel.h"
#include "writing/your_voice_score.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

const char* kForms[] = {"ok see you at {} then, bring the charger", "sure thing, sending the deck over by {}",
                        "can we move it to thursday {} instead?", "running {} minutes late, sorry about that",
                        "got it, thanks! will check and get back by {}"};

// 2,000 of the user's messages in the last 120 days over 20 threads of two
// apps, and as many replies.
void seed(const storage::Storage& store, int64_t now) {
  auto guard = db_lock::lock(store.db());
  auto* conn = guard.conn();
  storage::sql::exec(conn, "BEGIN");
  for (int c = 0; c < 20; ++c)
    storage::sql::exec(conn, fmt::format("INSERT INTO conversations (id, app_name, thread_key, title, created_at, "
                                         "updated_at, last_message_at) VALUES ('c{0}', '{1}', 'k{0}', 'Person {0}', "
                                         "0, 0, 0)",
                                         c, c % 2 ? "Slack" : "WhatsApp")
                                 .c_str());
  auto st = storage::sql::prepare(conn,
                                  "INSERT INTO messages (conversation_id, direction, text, text_hash, ts_utc) "
                                  "VALUES (?1, ?2, ?3, ?4, ?5)");
  for (int64_t i = 0; i < 4000; ++i) {
    const bool mine = i % 2 == 0;
    st->bind(1, fmt::format("c{}", i % 20));
    st->bind(2, std::string_view(mine ? "outgoing" : "incoming"));
    st->bind(3, fmt::format(fmt::runtime(kForms[i % 5]), i));
    st->bind(4, fmt::format("h{}", i));
    st->bind(5, now - 1000 - i * 2'500'000);
    (void)st->run();
    sqlite3_reset(st->raw());
  }
  storage::sql::exec(conn, "COMMIT");
}

}  // namespace

int main() {
  auto dir = fs::temp_directory_path() / fmt::format("quillet-bench-voice-score-{}", ::getpid());
  fs::create_directories(dir);
  setenv("HOME", dir.c_str(), 1);
  unsetenv("XDG_STATE_HOME");
  {
    auto store = storage::Storage::open_at(dir / "vellory.db", std::string(32, 'v'));
    const int64_t now = vclock::get().now_ms();
    seed(store, now);
    const auto target = your_voice::WritingContext::make("WhatsApp", "Person 0");
    const std::string draft = "sure, let's circle back on thursday at 5 and I'll bring the deck";

    constexpr int kRounds = 15;
    std::vector<double> plain, scored;
    size_t read = 0;
    int percent = -1;
    for (int r = 0; r < kRounds; ++r) {
      auto t = Clock::now();
      read = storage::own_messages_since(store, now - 10'368'000'000, 2000).size();
      plain.push_back(ms_since(t));
      t = Clock::now();
      auto p = your_voice::score_text(store, target, draft);
      scored.push_back(ms_since(t));
      percent = p ? *p : -1;
    }
    std::sort(plain.begin(), plain.end());
    std::sort(scored.begin(), scored.end());
    const double p = plain[kRounds / 2], s = scored[kRounds / 2];
    std::printf("reading %zu recent messages: median %.2f ms\n", read, p);
    std::printf("your_voice::score_text over 300 samples (percent %d): median %.2f ms; ratio %.1f\n", percent, s,
                s / p);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
