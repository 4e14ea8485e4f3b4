// Batches: the checks of a batch of rows before it is written, and the
// shared scans in which the searches of one moment read rows once.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "vecdb/kernels.h"
#include "vecdb/scan_pool.h"
#include "vecdb/vecdb.h"

namespace vecdb {

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    uint32_t cp;
    if ((c & 0xe0) == 0xc0) {
      n = 1;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      n = 2;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
        (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff)
      return false;
    i += n + 1;
  }
  return true;
}

int Schema::index_of(std::string_view name) const {
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].name == name) return static_cast<int>(i);
  return -1;
}

size_t Batch::num_rows() const {
  if (columns.empty() || schema.fields.empty()) return 0;
  const Field& f = schema.fields[0];
  return std::visit(
      [&](const auto& v) -> size_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::vector<float>>)
          return f.type == Type::Float32 ? v.size() : f.list_size ? v.size() / f.list_size : 0;
        else
          return v.size();
      },
      columns[0]);
}

const std::vector<int64_t>* Batch::int64s(std::string_view name) const {
  int i = schema.index_of(name);
  if (i < 0 || static_cast<size_t>(i) >= columns.size()) return nullptr;
  return std::get_if<std::vector<int64_t>>(&columns[static_cast<size_t>(i)]);
}

const std::vector<std::string>* Batch::texts(std::string_view name) const {
  int i = schema.index_of(name);
  if (i < 0 || static_cast<size_t>(i) >= columns.size()) return nullptr;
  return std::get_if<std::vector<std::string>>(&columns[static_cast<size_t>(i)]);
}

const std::vector<float>* Batch::floats(std::string_view name) const {
  int i = schema.index_of(name);
  if (i < 0 || static_cast<size_t>(i) >= columns.size()) return nullptr;
  return std::get_if<std::vector<float>>(&columns[static_cast<size_t>(i)]);
}

Result<void> validate(const Batch& b) {
  if (b.columns.size() != b.schema.fields.size())
    return fail("the batch has {} columns but its layout names {}", b.columns.size(), b.schema.fields.size());
  if (b.schema.fields.empty()) return fail("the batch has no columns");
  size_t rows = 0;
  for (size_t c = 0; c < b.columns.size(); ++c) {
    const Field& f = b.schema.fields[c];
    size_t n = 0;
    switch (f.type) {
      case Type::Int64: {
        auto* v = std::get_if<std::vector<int64_t>>(&b.columns[c]);
        if (!v) return fail("column '{}' does not hold 64-bit integers", f.name);
        n = v->size();
        break;
      }
      case Type::Utf8: {
        auto* v = std::get_if<std::vector<std::string>>(&b.columns[c]);
        if (!v) return fail("column '{}' does not hold text", f.name);
        for (size_t r = 0; r < v->size(); ++r)
          if (!valid_utf8((*v)[r])) return fail("row {} of column '{}' is not valid UTF-8", r, f.name);
        n = v->size();
        break;
      }
      case Type::Float32List: {
        auto* v = std::get_if<std::vector<float>>(&b.columns[c]);
        if (!v) return fail("column '{}' does not hold float vectors", f.name);
        if (f.list_size == 0) return fail("column '{}' has vectors of width 0", f.name);
        if (v->size() % f.list_size)
          return fail("column '{}' holds {} floats, not a whole number of {}-wide vectors", f.name,
                      v->size(), f.list_size);
        for (size_t i = 0; i < v->size(); ++i)
          if (!std::isfinite((*v)[i]))
            return fail("row {} of column '{}' holds a value that is not a finite number", i / f.list_size,
                        f.name);
        n = v->size() / f.list_size;
        break;
      }
      case Type::Float32: {
        auto* v = std::get_if<std::vector<float>>(&b.columns[c]);
        if (!v) return fail("column '{}' does not hold floats", f.name);
        n = v->size();
        break;
      }
    }
    if (c == 0) rows = n;
    else if (n != rows)
      return fail("column '{}' has {} rows but column '{}' has {}", f.name, n, b.schema.fields[0].name, rows);
  }
  if (rows > UINT32_MAX) return fail("the batch has too many rows");
  return {};
}

std::string CompactionStats::to_string() const {
  return fmt::format("fragments_removed: {}, fragments_added: {}, files_removed: {}, files_added: {}",
                     fragments_removed, fragments_added, files_removed, files_added);
}

std::string CleanupStats::to_string() const {
  return fmt::format("bytes_removed: {}, old_versions: {}", bytes_removed, old_versions);
}

}  // namespace vecdb

namespace vecdb {

struct SharedScan::State {
  std::mutex m;
  std::condition_variable changed;
  bool scanning = false;  // a scan runs; its driver waits in the scan pool
  const void* key = nullptr;
  size_t tasks = 0;
  size_t next = 0;    // the task handed out next
  size_t handed = 0;  // tasks handed out in this scan
  std::vector<Member*> active;  // taking part
  std::deque<Member*> waiting;  // to take part from the next task handed out
};

std::shared_ptr<SharedScan::State> SharedScan::make_state() { return std::make_shared<State>(); }

// Members of the scan's key join during its first lap, as many as one pass
// of the kernels serves.
void SharedScan::admit(State& s) {
  if (s.handed >= s.tasks) return;
  for (auto it = s.waiting.begin(); it != s.waiting.end() && s.active.size() < kMaxPassQueries;) {
    if ((*it)->key == s.key && (*it)->tasks == s.tasks) {
      s.active.push_back(*it);
      it = s.waiting.erase(it);
    } else {
      ++it;
    }
  }
}

// One scan thread's share: tasks one after another, each for the members
// that still need one, until none does.
void SharedScan::work(State& s, const Task& task, size_t slot) {
  std::vector<Member*> members;
  std::unique_lock lock(s.m);
  for (;;) {
    admit(s);
    members.clear();
    for (Member* m : s.active)
      if (m->assigned < m->tasks) {
        members.push_back(m);
        ++m->assigned;
        ++m->in_flight;
      }
    if (members.empty()) return;
    const size_t t = s.next;
    s.next = (s.next + 1) % s.tasks;
    ++s.handed;
    lock.unlock();
    bool ok = true;
    try {
      task(t, members, slot);
    } catch (...) {
      ok = false;  // reported to each member as a failed search
    }
    // A scan holds the pool's threads for all its tasks: a search that
    // came in meanwhile on another table gets them between two tasks,
    // rather than after the whole scan.
    ScanPool::instance().help_waiting();
    lock.lock();
    bool finished = false;
    for (Member* m : members) {
      if (!ok) m->failed = true;
      if (--m->in_flight == 0 && m->assigned == m->tasks) finished = m->done = true;
    }
    if (finished) {
      std::erase_if(s.active, [](const Member* m) { return m->done; });
      s.changed.notify_all();
    }
  }
}

size_t SharedScan::waiting() const {
  std::lock_guard lock(state_->m);
  return state_->waiting.size();
}

bool SharedScan::run(const std::vector<Member*>& mine, const Task& task) {
  State& s = *state_;
  std::unique_lock lock(s.m);
  std::vector<Member*> left;
  for (Member* me : mine) {
    me->assigned = me->in_flight = 0;
    me->done = me->failed = false;
    if (me->tasks == 0) {
      me->done = true;
      continue;
    }
    s.waiting.push_back(me);
    left.push_back(me);
  }
  for (;;) {
    std::erase_if(left, [](const Member* m) { return m->done; });
    if (left.empty()) break;
    if (!s.scanning) {
      // Only a waiting member starts a scan: its own task function knows
      // the key. It drives the scan to its end, for every member admitted.
      s.scanning = true;
      s.key = left.front()->key;
      s.tasks = left.front()->tasks;
      s.next = s.handed = 0;
      admit(s);
      lock.unlock();
      // No more scan threads than tasks: a small table's few tasks are
      // done before the rest of the pool would even wake, and waking it
      // costs every search running beside this one.
      auto& pool = ScanPool::instance();
      pool.parallel_for(std::min(pool.parallelism(), s.tasks), [&](size_t, size_t slot) { work(s, task, slot); });
      lock.lock();
      s.scanning = false;
      s.changed.notify_all();
      continue;
    }
    s.changed.wait(lock);
  }
  return std::none_of(mine.begin(), mine.end(), [](const Member* m) { return m->failed; });
}

}  // namespace vecdb
