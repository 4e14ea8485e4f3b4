// One conversation of 50,000 messages read by the conversation extraction
// up to its model call (target 20 ms), against reading all of its messages
// from the store.
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "bench_db.h"

#include "app/headless_shell.h"
#include "core/clock.h"
#include "core/db_lock.h"
#include "loops/conversation_extract.h"
#include "storage/conversations/conversations.h"
#include "storage/storage.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench_db::ms_since;

}  // namespace

int main() {
  unsetenv("OPENAI_API_KEY");
  unsetenv("NIMBO_PROXY_URL");
  char tmpl[] = "/tmp/quillet-bench-conv-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  {
    auto store = std::make_shared<storage::Storage>(storage::Storage::open_at(dir / "vellory.db", std::string(32, 'k')));
    const int64_t now = vclock::get().now_ms();
    {
      auto guard = db_lock::lock(store->db());
      sqlite3_exec(guard.conn(),
                   "INSERT INTO conversations (id, app_name, thread_key, title, created_at, updated_at, "
                   "last_message_at, is_group) VALUES ('c', 'WhatsApp', 'k', 'Priya', 0, 0, 0, 0)",
                   nullptr, nullptr, nullptr);
      sqlite3_exec(guard.conn(), "BEGIN", nullptr, nullptr, nullptr);
      for (int i = 0; i < 50'000; ++i) {
        const std::string sql = fmt::format(
            "INSERT INTO messages (conversation_id, sender, direction, text, text_hash, ts_utc) VALUES ('c', {}, '{}', "
            "'message {} about the launch plan, can you check the numbers?', 'h{}', {})",
            i % 2 ? "'Priya'" : "NULL", i % 2 ? "incoming" : "outgoing", i, i, now - (50'000 - i) * 1'000LL);
        sqlite3_exec(guard.conn(), sql.c_str(), nullptr, nullptr, nullptr);
      }
      sqlite3_exec(guard.conn(), "COMMIT", nullptr, nullptr, nullptr);
    }
    shell::HeadlessApp app;
    app.registry().manage(store);

    auto t0 = Clock::now();
    auto all = storage::get_conversation_messages(*store, "c");
    const double read_all = ms_since(t0);
    // Without a model back end the extraction stops at its model call.
    constexpr int kRounds = 10;
    t0 = Clock::now();
    for (int r = 0; r < kRounds; ++r) (void)tasks::extract_from_conversation(app, "c");
    const double up_to_call = ms_since(t0) / kRounds;
    fmt::print("50k-message conversation up to the model call: {:.2f} ms (target 20 ms); reading all {} messages: "
               "{:.1f} ms; {:.2f}x that read\n",
               up_to_call, all ? all->size() : 0, read_all, read_all > 0 ? up_to_call / read_all : 0.0);
  }
  fs::remove_all(dir);
  return 0;
}
