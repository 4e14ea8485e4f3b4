// The shadow classifier of the mail triage: every judged mail's embedding
// with the category it was kept under (or none when dropped), and a
// 7-nearest-neighbour vote that predicts the triage's label for a new mail.
#include "storage/mail/classifier.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/db_lock.h"
#include "storage/notes/notes.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "storage/storage_inner.h"

namespace storage {
namespace {

constexpr size_t kMinExamples = 60;
constexpr size_t kNeighbours = 7;

float length_of(std::span<const float> v) {
  float sum = 0;
  for (float x : v) sum += x * x;
  return std::sqrt(sum);
}

// Cosine similarity in single precision; 0 when either length is 0.
float cosine(std::span<const float> query, float query_length, std::span<const float> other) {
  float dot = 0;
  for (size_t i = 0; i < query.size(); ++i) dot += query[i] * other[i];
  const float other_length = length_of(other);
  if (query_length == 0 || other_length == 0) return 0;
  return dot / (query_length * other_length);
}

// A stored row: its id (for the cache), embedding blob and label; none when
// a column holds another type.
struct StoredRow {
  int64_t id = 0;
  MailExample example;
};
std::optional<StoredRow> read_row(const sql::Stmt& st, int first) {
  if (st.is_null(first)) return std::nullopt;
  auto blob = blob_col(st, first);
  std::optional<std::string> label;
  if (!st.is_null(first + 1) && !(label = text_col(st, first + 1))) return std::nullopt;
  StoredRow row;
  row.example.label = std::move(label);
  row.example.vector = embedding_from_blob(*blob);
  return row;
}

MailExampleCache& cache_of(const Storage& store) {
  auto& in = store.inner();
  std::call_once(in.mail_examples_once, [&] { in.mail_examples = std::make_shared<MailExampleCache>(); });
  return *in.mail_examples;
}

}  // namespace

std::optional<MailPrediction> vote_mail_label(std::span<const float> query, std::span<const MailExample> examples) {
  if (examples.size() < kMinExamples) return std::nullopt;
  const float query_length = length_of(query);
  struct Scored {
    float similarity;
    const MailExample* example;
  };
  std::vector<Scored> scored;
  for (const auto& e : examples)
    if (e.vector && e.vector->size() == query.size()) scored.push_back({cosine(query, query_length, *e.vector), &e});
  if (scored.size() < kMinExamples) return std::nullopt;
  // A NaN similarity sorts last rather than breaking the ordering; it weighs
  // 0 wherever it lands.
  auto key = [](float s) { return std::isnan(s) ? -std::numeric_limits<float>::infinity() : s; };
  std::stable_sort(scored.begin(), scored.end(),
                   [&](const Scored& a, const Scored& b) { return key(a.similarity) > key(b.similarity); });
  scored.resize(std::min(scored.size(), kNeighbours));
  float total = 0;
  std::vector<std::pair<const std::optional<std::string>*, float>> tallies;
  for (const auto& s : scored) {
    const float weight = s.similarity > 0 ? s.similarity : 0;
    total += weight;
    auto it = std::find_if(tallies.begin(), tallies.end(), [&](const auto& t) { return *t.first == s.example->label; });
    if (it == tallies.end()) tallies.emplace_back(&s.example->label, weight);
    else it->second += weight;
  }
  if (!(total > 0)) return std::nullopt;
  auto best = std::max_element(tallies.begin(), tallies.end(),
                               [](const auto& a, const auto& b) { return a.second < b.second; });
  return MailPrediction{*best->first, best->second / total};
}

void record_mail_example(const Storage& store, std::span<const float> embedding,
                         const std::optional<std::string>& label, int64_t now) {
  if (std::all_of(embedding.begin(), embedding.end(), [](float x) { return x == 0.0f; })) return;
  const std::string blob = embedding_blob(embedding);
  auto guard = db_lock::lock(store.db());
  held::run_ignoring(guard.conn(), "INSERT INTO mail_classifier_examples (embedding, label, created_at) VALUES (?1, ?2, ?3)",
                     [&](sql::Stmt& st) {
                       st.bind_blob(1, blob);
                       bind_opt(st, 2, label);
                       st.bind(3, now);
                     });
}

int64_t mail_example_count(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT COUNT(*) FROM mail_classifier_examples");
  if (!st || st->step() != SQLITE_ROW) return 0;
  return st->int64(0);
}

std::optional<MailPrediction> predict_mail_label(const Storage& store, std::span<const float> embedding) {
  if (embedding.empty()) return std::nullopt;
  auto& cache = cache_of(store);
  int64_t after = 0;
  {
    std::lock_guard lock(cache.mutex);
    after = cache.last_id;
  }
  std::vector<StoredRow> fresh;
  {
    auto guard = db_lock::lock(store.db());
    auto read = collect(
        guard.conn(), "SELECT id, embedding, label FROM mail_classifier_examples WHERE id > ?1 ORDER BY id",
        [&](sql::Stmt& st) { st.bind(1, after); },
        [](const sql::Stmt& st) -> std::optional<StoredRow> {
          auto id = int_col(st, 0);
          if (!id) return std::nullopt;
          auto row = read_row(st, 1);
          if (row) row->id = *id;
          return row;
        },
        "", "");
    if (!read) return std::nullopt;
    fresh = std::move(*read);
  }
  std::lock_guard lock(cache.mutex);
  // Another call may have taken some of these rows in meanwhile.
  for (auto& row : fresh) {
    if (row.id <= cache.last_id) continue;
    cache.examples.push_back(std::move(row.example));
    cache.last_id = row.id;
  }
  return vote_mail_label(embedding, cache.examples);
}

std::optional<MailPrediction> predict_mail_label_uncached_for_tests(const Storage& store, std::span<const float> embedding) {
  if (embedding.empty()) return std::nullopt;
  std::vector<MailExample> examples;
  {
    auto guard = db_lock::lock(store.db());
    auto read = collect(
        guard.conn(), "SELECT embedding, label FROM mail_classifier_examples", {},
        [](const sql::Stmt& st) -> std::optional<MailExample> {
          auto row = read_row(st, 0);
          if (!row) return std::nullopt;
          return std::move(row->example);
        },
        "", "");
    if (!read) return std::nullopt;
    examples = std::move(*read);
  }
  return vote_mail_label(embedding, examples);
}

}  // namespace storage
