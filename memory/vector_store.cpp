#include "memory/vector_store.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "core/accounts.h"
#include "core/clock.h"
#include "core/fatal.h"
#include "core/log.h"

namespace vector_store {

namespace fs = std::filesystem;

namespace {

constexpr const char* kEvents = "events";
constexpr const char* kQuestions = "hype_questions";
// Versions of "events" kept by the upkeep.
constexpr int64_t kKeepVersionsMs = 600'000;
// An age every version but the newest is past, whatever its stamp.
constexpr int64_t kEveryOlderVersion = -(int64_t{1} << 62);

// Failures of the upkeep and of deletes go to standard error.
void warn(std::string_view text) {
  std::string line = fmt::format("[vector_store] {}\n", vlog::one_line(text));
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

vecdb::Field vector_field(size_t width) {
  return vecdb::Field{"vector", vecdb::Type::Float32List, static_cast<uint32_t>(width), false, "item", true};
}

vecdb::Options engine_options() {
  vecdb::Options o;
  o.now_ms = [] { return vclock::get().now_ms(); };
  return o;
}

// Why opening failed, and whether the folder's contents are to blame.
struct OpenError {
  std::string fatal;   // the message that stops the program
  std::string detail;  // the engine's error
  bool damaged = false;
};

std::optional<OpenError> open_tables(const fs::path& dir, VectorStore& store) {
  auto db = vecdb::Database::connect(dir, engine_options());
  if (!db) return OpenError{fmt::format("could not open the vector database at {}: {}", dir.string(), db.error()), db.error(), false};
  auto listed = [&] {
    auto names = db->table_names();
    return names ? *names : std::vector<std::string>{};
  };
  auto names = listed();
  for (const char* table : {kEvents, kQuestions}) {
    if (std::find(names.begin(), names.end(), table) == names.end()) continue;
    auto t = db->open_table(table);
    if (!t) continue;
    int idx = (*t)->schema().index_of("vector");
    if (idx < 0) continue;
    const auto& f = (*t)->schema().fields[static_cast<size_t>(idx)];
    if (f.type != vecdb::Type::Float32List || f.list_size == kWidth) continue;
    vlog::info("vector_store", "{} is {}-wide but the model is {}-wide -- rebuilding", table, f.list_size, kWidth);
    (void)db->drop_table(table);  // a failed drop leaves the table as it is
  }
  names = listed();
  struct Spec {
    const char* table;
    vecdb::Schema layout;
    const char* open_failed;
    const char* create_failed;
    std::shared_ptr<vecdb::Table>* slot;
  };
  for (Spec s : {Spec{kEvents, schema(kWidth), "failed to open existing vector table", "failed to create vector table", &store.events},
                 Spec{kQuestions, question_schema(kWidth), "failed to open questions table", "failed to create questions table",
                      &store.hype_questions}}) {
    bool exists = std::find(names.begin(), names.end(), s.table) != names.end();
    auto t = exists ? db->open_table(s.table) : db->create_table(s.table, s.layout);
    if (!t) return OpenError{exists ? s.open_failed : s.create_failed, t.error(), exists};
    *s.slot = *t;
  }
  return std::nullopt;
}

// "vectors.vdb.damaged-20250102-153000", not yet taken.
fs::path aside_name(const fs::path& dir) {
  time_t secs = static_cast<time_t>(vclock::get().now_ms() / 1000);
  struct tm tm {};
  localtime_r(&secs, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  fs::path base = dir.string() + ".damaged-" + stamp;
  fs::path p = base;
  std::error_code ec;
  for (int i = 2; fs::exists(p, ec); ++i) p = base.string() + "-" + std::to_string(i);
  return p;
}

// Rows of "hype_questions" written while the column still held the item's
// text (summaries, notes, people, conversations: secrets among them, in
// files outside the encrypted database) are written again without it, and
// the versions that held it are removed with their files. Once every
// question is empty there is nothing to do.
void blank_stored_questions(const VectorStore& store) {
  auto& table = *store.hype_questions;
  // A table of another layout is left as it is, as open leaves it.
  if (table.schema() != question_schema(store.width)) return;
  auto all = table.count_rows();
  auto blank = table.count_rows(vecdb::Eq{"question", std::string()});
  if (!all || !blank) return warn(fmt::format("could not read the questions table: {}", (!all ? all : blank).error()));
  if (*all == *blank) return;
  auto rows = table.read(std::nullopt, {"kind", "ref_id", "vector"});
  if (!rows) return warn(fmt::format("could not read the questions table: {}", rows.error()));
  const auto* kinds = rows->texts("kind");
  const auto* refs = rows->texts("ref_id");
  const auto* flat = rows->floats("vector");
  if (!kinds || !refs || !flat) return warn("could not read the questions table: a column is missing");
  vecdb::Batch b;
  b.schema = question_schema(store.width);
  b.columns.emplace_back(*kinds);
  b.columns.emplace_back(*refs);
  b.columns.emplace_back(std::vector<std::string>(kinds->size()));
  b.columns.emplace_back(*flat);
  // One write replaces every row: a fragment whose rows are all deleted
  // leaves the newest version, so only older versions still name the files
  // that hold text.
  if (auto r = table.replace_where(vecdb::And{}, b); !r)
    return warn(fmt::format("could not rewrite the questions table: {}", r.error()));
  if (auto r = table.cleanup_old_versions(kEveryOlderVersion, true); !r)
    return warn(fmt::format("could not remove the questions table's old versions: {}", r.error()));
  vlog::info("vector_store", "{} question row(s) written again without their item's text", kinds->size());
}

}  // namespace

vecdb::Schema schema(size_t width) {
  return vecdb::Schema{{vecdb::Field{"id", vecdb::Type::Int64}, vector_field(width)}};
}

vecdb::Schema question_schema(size_t width) {
  return vecdb::Schema{{vecdb::Field{"kind", vecdb::Type::Utf8}, vecdb::Field{"ref_id", vecdb::Type::Utf8},
                        vecdb::Field{"question", vecdb::Type::Utf8}, vector_field(width)}};
}

fs::path index_dir(const fs::path& data_dir) { return data_dir / (std::string("vectors") + vecdb::Database::kSuffix); }

size_t fragment_count(const fs::path& data_dir) {
  std::error_code ec;
  size_t n = 0;
  fs::directory_iterator it(index_dir(data_dir) / (std::string(kEvents) + vecdb::Database::kSuffix) / "data", ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
  return ec ? 0 : n;
}

VectorStore VectorStore::open() { return open(accounts::data_dir()); }

VectorStore VectorStore::open(const fs::path& data_dir) {
  const fs::path dir = index_dir(data_dir);
  if (!vecdb::valid_utf8(dir.string())) vfatal::fatal("non-UTF8 vector store path");
  VectorStore store;
  store.width = kWidth;
  store.data_dir = data_dir;
  auto err = open_tables(dir, store);
  if (err && err->damaged) {
    // The index is derived data: set it aside and start empty, so start-up
    // embeds everything again instead of stopping at every launch.
    fs::path aside = aside_name(dir);
    if (::rename(dir.c_str(), aside.c_str()) != 0) vfatal::fatal(err->fatal);
    vlog::info("vector_store", "the vector index is damaged ({}); moved it to {} and starting empty", err->detail,
               aside.filename().string());
    store = VectorStore{};
    store.width = kWidth;
    store.data_dir = data_dir;
    err = open_tables(dir, store);
  }
  if (err) vfatal::fatal(err->fatal);
  blank_stored_questions(store);
  return store;
}

Result<vecdb::Batch> VectorStore::batch_for_many(size_t width, const std::vector<EventRow>& rows) {
  std::vector<int64_t> ids;
  std::vector<float> flat;
  ids.reserve(rows.size());
  flat.reserve(rows.size() * width);
  for (const auto& r : rows) {
    if (r.vector.size() != width) return fail("the vector of event {} is {} wide but the index is {}", r.id, r.vector.size(), width);
    ids.push_back(r.id);
    flat.insert(flat.end(), r.vector.begin(), r.vector.end());
  }
  vecdb::Batch b;
  b.schema = schema(width);
  b.columns.emplace_back(std::move(ids));
  b.columns.emplace_back(std::move(flat));
  return b;
}

Result<void> VectorStore::upsert_many(const std::vector<EventRow>& rows) const {
  if (rows.empty()) return {};
  auto batch = batch_for_many(width, rows);
  Result<void> r = batch ? events->merge_insert("id", *batch) : Result<void>(Unexpected(batch.error()));
  if (!r) return fail("upsert_many failed for {} row(s): {}", rows.size(), r.error());
  return {};
}

std::vector<SearchHit> VectorStore::search(const std::vector<float>& query, size_t k) const {
  std::vector<SearchHit> out;
  auto r = events->search({query, k, std::nullopt, "", {"id"}});
  if (!r) return out;
  const auto* ids = r->int64s("id");
  const auto* d = r->floats(vecdb::kDistanceColumn);
  if (!ids || !d || ids->size() != d->size()) return out;
  for (size_t i = 0; i < ids->size(); ++i) out.push_back({(*ids)[i], (*d)[i]});
  return out;
}

void VectorStore::delete_ids(const std::vector<int64_t>& ids) const {
  if (ids.empty()) return;
  std::vector<vecdb::Value> values(ids.begin(), ids.end());
  if (auto r = events->delete_where(vecdb::In{"id", std::move(values)}); !r)
    warn(fmt::format("delete_ids failed: {}", r.error()));
}

uint64_t VectorStore::count() const {
  auto n = events->count_rows();
  return n ? *n : 0;
}

void VectorStore::optimize() const {
  auto c = events->compact();
  if (!c) {
    warn(fmt::format("compaction failed: {}", c.error()));
    return;
  }
  vlog::info("vector_store", "compaction: {}", c->to_string());
  auto p = events->cleanup_old_versions(kKeepVersionsMs, true);
  if (!p) {
    warn(fmt::format("prune failed: {}", p.error()));
    return;
  }
  vlog::info("vector_store", "optimized; prune stats: {}", p->to_string());
}

size_t VectorStore::fragment_count() const { return vector_store::fragment_count(data_dir); }

uint64_t VectorStore::read_ahead() const {
  uint64_t bytes = 0;
  for (const auto* t : {&events, &hype_questions})
    if (*t) bytes += (*t)->read_ahead_codes();
  return bytes;
}

Result<void> VectorStore::replace_questions(const std::string& kind, const std::string& ref_id,
                                            const std::vector<QuestionItem>& items) const {
  for (const auto& [question, vec] : items)
    if (vec.size() != width) return fail("question vector is {} wide but the index is {}", vec.size(), width);
  if (items.empty()) {
    (void)delete_questions(kind, ref_id);  // callers do not act on an error
    return {};
  }
  vecdb::Predicate item = vecdb::And{{vecdb::Eq{"kind", kind}, vecdb::Eq{"ref_id", ref_id}}};
  vecdb::Batch b;
  b.schema = question_schema(width);
  std::vector<float> flat;
  flat.reserve(items.size() * width);
  for (const auto& [question, vec] : items) flat.insert(flat.end(), vec.begin(), vec.end());
  b.columns.emplace_back(std::vector<std::string>(items.size(), kind));
  b.columns.emplace_back(std::vector<std::string>(items.size(), ref_id));
  // The index's files are not encrypted and nothing reads a question back
  // (a search answers kind, id and distance): the text is not kept.
  b.columns.emplace_back(std::vector<std::string>(items.size()));
  b.columns.emplace_back(std::move(flat));
  // One write: the old questions go only if the new ones are stored.
  if (auto r = hype_questions->replace_where(item, b); !r)
    return fail("replace_questions failed for {} row(s): {}", items.size(), r.error());
  return {};
}

Result<void> VectorStore::delete_questions(const std::string& kind, const std::string& ref_id) const {
  if (auto r = hype_questions->delete_where(vecdb::And{{vecdb::Eq{"kind", kind}, vecdb::Eq{"ref_id", ref_id}}}); !r)
    return fail(r.error());
  return {};
}

std::vector<QuestionHit> VectorStore::search_questions(const std::vector<float>& query,
                                                       const std::vector<std::string>& kinds, size_t limit) const {
  return std::move(search_questions_each(query, {kinds}, limit).front());
}

std::vector<std::vector<QuestionHit>> VectorStore::search_questions_each(
    const std::vector<float>& query, const std::vector<std::vector<std::string>>& kinds_each, size_t limit) const {
  std::vector<std::vector<QuestionHit>> out(kinds_each.size());
  std::vector<vecdb::SearchQuery> queries;
  for (const auto& kinds : kinds_each) {
    vecdb::SearchQuery q{query, limit, std::nullopt, "", {"kind", "ref_id"}};
    if (!kinds.empty()) q.filter = vecdb::In{"kind", std::vector<vecdb::Value>(kinds.begin(), kinds.end())};
    queries.push_back(std::move(q));
  }
  auto found = hype_questions->search_all(queries);
  if (!found) return out;
  for (size_t i = 0; i < found->size() && i < out.size(); ++i) {
    const auto& r = (*found)[i];
    const auto* k = r.texts("kind");
    const auto* ref = r.texts("ref_id");
    const auto* d = r.floats(vecdb::kDistanceColumn);
    if (!k || !ref || !d || k->size() != d->size() || ref->size() != d->size()) continue;
    for (size_t j = 0; j < d->size(); ++j) out[i].push_back({(*k)[j], (*ref)[j], (*d)[j]});
  }
  return out;
}

void VectorStore::delete_kind(const std::string& kind) const {
  (void)hype_questions->delete_where(vecdb::Eq{"kind", kind});
}

}  // namespace vector_store
