// The noise cache: fingerprints of the mails the triage dropped, per sender
// and per version of the triage instructions, so near-identical repeats skip
// the model for seven days.
#include <bit>
#include <mutex>

#include "core/db_lock.h"
#include "core/hash.h"
#include "storage/mail/mail.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {
namespace {

constexpr int64_t kNoiseLifeMs = 604'800'000;  // seven days
// At most this many differing bits make two mails the same noise.
constexpr int kNearBits = 8;

std::mutex instructions_mutex;
std::function<std::string()> instructions_source;  // guarded by instructions_mutex

}  // namespace

void set_mail_triage_instructions(std::function<std::string()> instructions) {
  std::lock_guard lock(instructions_mutex);
  instructions_source = std::move(instructions);
}

std::string mail_prompt_version() {
  std::function<std::string()> source;
  {
    std::lock_guard lock(instructions_mutex);
    source = instructions_source;
  }
  return vhash::hex16(vhash::fnv1a64(source ? source() : std::string()));
}

bool is_known_mail_noise(const Storage& store, std::string_view sender, std::string_view text, int64_t now) {
  const uint64_t print = text_simhash(text);
  const std::string version = mail_prompt_version();
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT simhash FROM mail_noise_cache "
                         "WHERE sender = ?1 AND seen_at >= ?2 AND prompt_version = ?3");
  if (!st) return false;
  st->bind(1, sender);
  st->bind(2, saturating_add(now, -kNoiseLifeMs));
  st->bind(3, version);
  while (st->step() == SQLITE_ROW) {
    auto stored = int_col(*st, 0);
    if (stored && std::popcount(static_cast<uint64_t>(*stored) ^ print) <= kNearBits) return true;
  }
  return false;
}

void remember_mail_noise(const Storage& store, std::string_view sender, std::string_view text, int64_t now) {
  const uint64_t print = text_simhash(text);
  const std::string version = mail_prompt_version();
  auto guard = db_lock::lock(store.db());
  held::run_ignoring(guard.conn(),
                     "INSERT INTO mail_noise_cache (sender, simhash, seen_at, prompt_version) VALUES (?1, ?2, ?3, ?4) "
                     "ON CONFLICT(sender, simhash) DO UPDATE SET seen_at = excluded.seen_at, "
                     "prompt_version = excluded.prompt_version",
                     [&](sql::Stmt& st) {
                       st.bind(1, sender);
                       st.bind(2, static_cast<int64_t>(print));
                       st.bind(3, now);
                       st.bind(4, version);
                     });
}

}  // namespace storage
