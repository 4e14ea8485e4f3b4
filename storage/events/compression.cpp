// Old events' text moves into content_z, compressed with a zstd dictionary
// trained once from the user's own captures; every reader decompresses on
// the way out.
#include <zdict.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/db_lock_turn.h"
#include "core/log.h"
#include "core/text.h"
#include "storage/events/events.h"
#include "storage/events/rows.h"
#include "storage/storage_inner.h"

namespace storage {
namespace {

constexpr size_t kMaxDictBytes = 131'072;
constexpr int kLevel = 19;
constexpr size_t kMinSamples = 20;

void print_stderr(const std::string& line) {
  std::string l = vlog::one_line(line) + "\n";
  std::fwrite(l.data(), 1, l.size(), stderr);
  std::fflush(stderr);
}

struct DCtxFree {
  void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};
struct CCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct CDictFree {
  void operator()(ZSTD_CDict* d) const { ZSTD_freeCDict(d); }
};

std::optional<std::string> read_newest_dict(sqlite3* conn) {
  auto st = sql::prepare(conn, "SELECT bytes FROM zdicts ORDER BY id DESC LIMIT 1");
  if (!st || st->step() != SQLITE_ROW) return std::nullopt;
  return blob_col(*st, 0);
}

struct Candidate {
  int64_t id;
  std::string text;
  std::string frame;
};

// Every event at or below the floor is done with; it is kept in the store,
// so a restart does not walk the compressed years again.
constexpr const char* kFloorKey = "compress_floor";

int64_t floor_of(const Storage& store) {
  int64_t floor = store.inner().compress_floor.load();
  if (floor >= 0) return floor;
  floor = std::max<int64_t>(store.get_int_setting(kFloorKey, 0), 0);
  store.inner().compress_floor.store(floor);
  return floor;
}

void keep_floor(const Storage& store, int64_t floor) {
  if (store.inner().compress_floor.exchange(floor) == floor) return;
  store.set_int_setting(kFloorKey, floor);
}

}  // namespace

std::string inflate_event_content(std::string content, std::optional<std::string> content_z,
                                  std::optional<std::string_view> dictionary) {
  if (!content_z) return content;
  // One decompressor per thread: readers run on many threads at once.
  thread_local std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
  if (!dctx) {
    print_stderr("[storage] could not decompress an event: out of memory");
    return {};
  }
  std::string out(kMaxInflatedBytes, '\0');
  // The output buffer is the bound: a frame that would write more fails
  // with the library's "destination buffer too small".
  size_t n = dictionary ? ZSTD_decompress_usingDict(dctx.get(), out.data(), out.size(), content_z->data(),
                                                    content_z->size(), dictionary->data(), dictionary->size())
                        : ZSTD_decompressDCtx(dctx.get(), out.data(), out.size(), content_z->data(), content_z->size());
  if (ZSTD_isError(n)) {
    print_stderr(fmt::format("[storage] could not decompress an event: {}", ZSTD_getErrorName(n)));
    ZSTD_DCtx_reset(dctx.get(), ZSTD_reset_session_and_parameters);
    return {};
  }
  out.resize(n);
  return text::sanitize_utf8(out);
}

void restore_event_content(sqlite3* conn, std::span<const int64_t> ids, std::optional<std::string_view> dictionary) {
  auto select = sql::prepare(conn, "SELECT content, content_z FROM events WHERE id = ?1");
  auto update = sql::prepare(conn, "UPDATE events SET content = ?1, content_z = NULL WHERE id = ?2");
  if (!select || !update) return;
  for (int64_t id : ids) {
    sqlite3_reset(select->raw());
    select->bind(1, id);
    if (select->step() != SQLITE_ROW || select->is_null(1)) continue;
    std::string text = inflate_event_content(text_col(*select, 0).value_or(""), blob_col(*select, 1), dictionary);
    sqlite3_reset(select->raw());
    sqlite3_reset(update->raw());
    update->bind(1, text);
    update->bind(2, id);
    (void)update->run();
  }
}

std::optional<std::string> zdict(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  return read_newest_dict(guard.conn());
}

namespace {

// Offers the bytes to the set-once cell; bytes already there stay.
std::string_view set_dict_cell(const Storage& store, std::string bytes) {
  std::lock_guard lock(store.inner().zdict_mutex);
  if (!store.inner().zdict_set.load(std::memory_order_relaxed)) {
    store.inner().zdict_bytes = std::move(bytes);
    store.inner().zdict_set.store(true, std::memory_order_release);
  }
  return *store.inner().zdict_bytes;
}

// The look for training texts walks the newest ids down through the
// primary key, this many ids a hold, for at most kSampleSlices holds (a run
// of missing ids is crossed in one step): a store of short captures is not
// read whole under the lock at every pass.
constexpr int64_t kSampleSlice = 5'000;
constexpr int kSampleSlices = 20;
constexpr int64_t kMaxSamples = 1'000;
// Below every id: the look has not been made, or walks to the oldest event.
constexpr int64_t kNotLooked = std::numeric_limits<int64_t>::min();

// Appends the texts of plain captures longer than 200 characters with ids
// in (low, high], newest first, until `samples` holds kMaxSamples or the
// slices run out; gives way on the lock between slices. False when a
// statement could not be prepared.
bool collect_samples(const Storage& store, int64_t high, int64_t low, int& slices, std::string& samples,
                     std::vector<size_t>& sizes) {
  for (std::optional<int64_t> top = high;
       top && *top > low && slices > 0 && static_cast<int64_t>(sizes.size()) < kMaxSamples;) {
    const int64_t bottom = std::max(low, saturating_add(*top, -kSampleSlice));
    --slices;
    {
      auto guard = db_lock::lock(store.db());
      auto st = sql::prepare(guard.conn(),
                             "SELECT content FROM events WHERE id > ?1 AND id <= ?2 "
                             "AND content_z IS NULL AND length(content) > 200 ORDER BY id DESC LIMIT ?3");
      if (!st) return false;
      if (st->bind(1, bottom) != SQLITE_OK || st->bind(2, *top) != SQLITE_OK ||
          st->bind(3, kMaxSamples - static_cast<int64_t>(sizes.size())) != SQLITE_OK)
        return false;
      while (st->step() == SQLITE_ROW) {
        auto t = text_col(*st, 0);
        if (!t) continue;
        samples += *t;
        sizes.push_back(t->size());
      }
      st = {};
      // The next slice starts at the next event below this one.
      auto below = sql::prepare(guard.conn(), "SELECT max(id) FROM events WHERE id <= ?1");
      if (!below || below->bind(1, bottom) != SQLITE_OK) return false;
      top = below->step() == SQLITE_ROW ? int_col(*below, 0) : std::nullopt;
    }
    if (top && *top > low) db_lock::make_way(store.db());
  }
  return true;
}

}  // namespace

std::optional<std::string_view> dict(const Storage& store) {
  if (store.inner().zdict_set.load(std::memory_order_acquire)) return std::string_view(*store.inner().zdict_bytes);
  // Until compression stores one there is none, and compression sets the
  // cell when it does: reads of events do not ask the table meanwhile.
  if (store.inner().zdict_none.load(std::memory_order_acquire)) {
    // A dictionary stored since the flag was looked at has set the cell.
    if (store.inner().zdict_set.load(std::memory_order_acquire)) return std::string_view(*store.inner().zdict_bytes);
    return std::nullopt;
  }
  std::optional<std::string> bytes;
  {
    ReadConn reader(store);
    bytes = read_newest_dict(reader.conn());
  }
  if (!bytes) {
    store.inner().zdict_none.store(true, std::memory_order_release);
    return dict(store);
  }
  return set_dict_cell(store, std::move(*bytes));
}

std::optional<std::string> ensure_zdict(const Storage& store) {
  if (auto d = zdict(store)) return d;
  auto& in = store.inner();
  std::optional<int64_t> newest;
  {
    auto guard = db_lock::lock(store.db());
    auto st = sql::prepare(guard.conn(), "SELECT max(id) FROM events");
    if (!st || st->step() != SQLITE_ROW) return std::nullopt;
    newest = int_col(*st, 0);
  }
  if (!newest) return std::nullopt;
  // No event came since a look found too few long captures.
  const int64_t looked_to = in.zdict_looked_to.load();
  if (*newest <= looked_to) return std::nullopt;
  std::string samples;
  std::vector<size_t> sizes;
  int slices = kSampleSlices;
  // The ids past the last look first. What that look found below them is
  // counted (ids it reached that are out of reach now with it, so the
  // count can only be too high): while the sum stays under the minimum,
  // the older ids are not read again.
  const bool looked = looked_to != kNotLooked;
  const int64_t known = looked ? in.zdict_long_found.load() : 0;
  if (!collect_samples(store, *newest, looked_to, slices, samples, sizes)) return std::nullopt;
  int64_t found = static_cast<int64_t>(sizes.size()) + known;
  if (looked && found >= static_cast<int64_t>(kMinSamples) && static_cast<int64_t>(sizes.size()) < kMaxSamples) {
    if (!collect_samples(store, looked_to, kNotLooked, slices, samples, sizes)) return std::nullopt;
    found = static_cast<int64_t>(sizes.size());
  }
  in.zdict_long_found.store(found);
  if (sizes.size() < kMinSamples) {
    in.zdict_looked_to.store(*newest);
    return std::nullopt;
  }
  std::string dictionary(kMaxDictBytes, '\0');
  size_t n = ZDICT_trainFromBuffer(dictionary.data(), dictionary.size(), samples.data(), sizes.data(),
                                   static_cast<unsigned>(sizes.size()));
  if (ZDICT_isError(n)) return std::nullopt;
  dictionary.resize(n);
  {
    auto guard = db_lock::lock(store.db());
    auto st = sql::prepare(guard.conn(), "INSERT INTO zdicts (bytes, created_at) VALUES (?1, ?2)");
    if (!st) return std::nullopt;
    st->bind_blob(1, dictionary);
    st->bind(2, vclock::get().now_ms());
    if (!st->run()) return std::nullopt;
  }
  set_dict_cell(store, dictionary);
  vlog::info("storage", "trained a {} KB compression dictionary from {} captures", dictionary.size() / 1024,
             sizes.size());
  return dictionary;
}

std::pair<uint64_t, uint64_t> compress_old_events(const Storage& store, int64_t older_than, int64_t limit) {
  auto dictionary = ensure_zdict(store);
  if (!dictionary) return {0, 0};
  int64_t cutoff = vclock::get().now_ms() - older_than;

  // The first `limit` candidates above the floor, looked for in windows of
  // ids, each under a short hold of its own. Windows holding nothing left to
  // do (every text compressed or empty) raise the floor, so later passes
  // start past them; one call walks for a bounded time and the next goes on.
  if (limit == 0) return {0, 0};
  constexpr int64_t kScanWindow = 5'000;
  constexpr int64_t kWalkNs = 500'000'000;
  // The whole call, the compressing included: what is not compressed by
  // then waits for the next call.
  constexpr int64_t kRunNs = 900'000'000;
  const vclock::Clock& clock = vclock::get();
  const int64_t started = clock.mono_ns();
  const int64_t walk_end = started + kWalkNs;
  std::vector<Candidate> batch;
  bool seen_work = false;  // a candidate, or a text not yet old enough
  int64_t clear_to = floor_of(store);
  for (int64_t from = clear_to;;) {
    // The next window starts just below the next event past this one, so
    // a long run of deleted ids costs one step.
    std::optional<int64_t> next;
    {
      auto guard = db_lock::lock(store.db());
      auto st = sql::prepare(guard.conn(),
                             "SELECT id, ts_utc < ?1, CASE WHEN ts_utc < ?1 THEN content END FROM events "
                             "WHERE content_z IS NULL AND length(content) > 0 AND id > ?2 AND id <= ?3 ORDER BY id");
      if (!st) return {0, 0};
      if (st->bind(1, cutoff) != SQLITE_OK || st->bind(2, from) != SQLITE_OK ||
          st->bind(3, from + kScanWindow) != SQLITE_OK)
        break;
      while ((limit < 0 || static_cast<int64_t>(batch.size()) < limit) && st->step() == SQLITE_ROW) {
        seen_work = true;
        if (st->int64(1) == 0) continue;
        auto id = int_col(*st, 0);
        auto t = text_col(*st, 2);
        if (id && t) batch.push_back({*id, std::move(*t), {}});
      }
      st = {};
      auto beyond = sql::prepare(guard.conn(), "SELECT min(id) FROM events WHERE id > ?1");
      if (beyond && beyond->bind(1, from + kScanWindow) == SQLITE_OK && beyond->step() == SQLITE_ROW)
        next = int_col(*beyond, 0);
    }
    // Every event up to the next one past this window was walked.
    if (!seen_work && next) clear_to = *next - 1;
    // A limit below zero means no limit, as it does to LIMIT.
    if ((limit > 0 && static_cast<int64_t>(batch.size()) >= limit) || !next) break;
    if (clock.mono_ns() >= walk_end) break;
    from = *next - 1;
    db_lock::make_way(store.db());
  }
  if (batch.empty()) {
    keep_floor(store, clear_to);
    return {0, 0};
  }

  // Level 19 takes milliseconds per event: compress with the lock released,
  // so captures and readers are not kept waiting for a whole batch.
  std::unique_ptr<ZSTD_CDict, CDictFree> cdict(ZSTD_createCDict(dictionary->data(), dictionary->size(), kLevel));
  std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx(ZSTD_createCCtx());
  if (!cdict || !cctx) return {0, 0};
  for (size_t i = 0; i < batch.size(); ++i) {
    if (clock.mono_ns() - started >= kRunNs) {
      batch.resize(i);
      break;
    }
    auto& c = batch[i];
    std::string frame(ZSTD_compressBound(c.text.size()), '\0');
    size_t n = ZSTD_compress_usingCDict(cctx.get(), frame.data(), frame.size(), c.text.data(), c.text.size(),
                                        cdict.get());
    if (ZSTD_isError(n) || n >= c.text.size()) continue;  // left plain
    frame.resize(n);
    c.frame = std::move(frame);
  }

  // One short hold for the writes, in one transaction. Each write only
  // lands while the row still holds the text that was compressed: an event
  // deleted or changed meanwhile is left alone.
  uint64_t count = 0, saved = 0;
  // Up to the first write that failed, every event of the batch is done
  // with: compressed, or too short to shrink.
  int64_t handled_to = clear_to;
  bool all_written = true;
  {
    auto guard = db_lock::lock(store.db());
    if (!sql::exec(guard.conn(), "BEGIN IMMEDIATE")) return {0, 0};
    auto st = sql::prepare(guard.conn(),
                           "UPDATE events SET content_z = ?1, content = '' "
                           "WHERE id = ?2 AND content_z IS NULL AND content = ?3");
    if (st) {
      for (const auto& c : batch) {
        if (!c.frame.empty()) {
          sqlite3_reset(st->raw());
          st->bind_blob(1, c.frame);
          st->bind(2, c.id);
          st->bind(3, c.text);
          if (st->run()) {
            if (sqlite3_changes(guard.conn()) == 1) {
              ++count;
              saved += c.text.size() - c.frame.size();
            }
          } else {
            all_written = false;
          }
        }
        if (all_written) handled_to = c.id;
      }
    } else {
      all_written = false;
    }
    st = {};
    if (!sql::exec(guard.conn(), "COMMIT")) {
      (void)sql::exec(guard.conn(), "ROLLBACK");
      return {0, 0};
    }
  }
  keep_floor(store, handled_to);
  return {count, saved};
}

}  // namespace storage
