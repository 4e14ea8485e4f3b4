// A table's plain reads: filters compiled against its layout, rows counted,
// and rows read and gathered into a batch.
#include <unordered_set>

#include "vecdb/table_inner.h"
#include "vecdb/vecdb.h"

namespace vecdb {

namespace {

Result<Matcher> compile_set(const Schema& schema, const std::string& column, const std::vector<const Value*>& values) {
  int idx = schema.index_of(column);
  if (idx < 0) return fail("the filter names the unknown column '{}'", column);
  const Field& f = schema.fields[static_cast<size_t>(idx)];
  if (f.type != Type::Int64 && f.type != Type::Utf8)
    return fail("the filter compares column '{}', which holds vectors", column);
  Matcher m;
  m.op = Matcher::Op::Set;
  m.col = static_cast<size_t>(idx);
  m.type = f.type;
  for (const Value* v : values) {
    if (f.type == Type::Int64) {
      auto* i = std::get_if<int64_t>(v);
      if (!i) return fail("the filter compares the integer column '{}' with text", column);
      m.ints.insert(*i);
    } else {
      auto* s = std::get_if<std::string>(v);
      if (!s) return fail("the filter compares the text column '{}' with an integer", column);
      m.strs.insert(*s);
    }
  }
  if (m.strs.size() <= Matcher::kFewTexts) m.few.assign(m.strs.begin(), m.strs.end());
  return m;
}

}  // namespace

Result<Matcher> compile(const Predicate& p, const Schema& schema) {
  if (auto* eq = std::get_if<Eq>(&p)) return compile_set(schema, eq->column, {&eq->value});
  if (auto* in = std::get_if<In>(&p)) {
    std::vector<const Value*> vs;
    for (const auto& v : in->values) vs.push_back(&v);
    return compile_set(schema, in->column, vs);
  }
  const auto& all = std::get<And>(p).all;
  Matcher m;
  m.op = Matcher::Op::And;
  for (const auto& k : all) m.kids.push_back(TRY(compile(k, schema)));
  return m;
}

Result<std::optional<Matcher>> compile_opt(const std::optional<Predicate>& p, const Schema& schema) {
  if (!p) return std::optional<Matcher>{};
  return std::optional<Matcher>(TRY(compile(*p, schema)));
}

Result<uint64_t> TableImpl::count_rows(const std::optional<Predicate>& filter) const {
  auto snap = current();
  if (!filter) return snap->live_rows;
  auto m = TRY(compile(*filter, schema_));
  uint64_t n = 0;
  for (const auto& f : snap->frags)
    for (uint64_t r = 0; r < f.ref.rows; ++r)
      if (f.live(r) && m.match(*f.data, r)) ++n;
  return n;
}

Result<std::vector<size_t>> TableImpl::resolve_columns(const std::vector<std::string>& names) const {
  std::vector<size_t> cols;
  if (names.empty()) {
    for (size_t i = 0; i < schema_.fields.size(); ++i) cols.push_back(i);
    return cols;
  }
  for (const auto& n : names) {
    int i = schema_.index_of(n);
    if (i < 0) return fail("table '{}' has no column '{}'", name_, n);
    cols.push_back(static_cast<size_t>(i));
  }
  return cols;
}

Batch TableImpl::gather(const Snapshot& snap, const std::vector<size_t>& cols, const std::vector<uint64_t>& positions) const {
  Batch out;
  for (size_t c : cols) {
    out.schema.fields.push_back(schema_.fields[c]);
    const Field& f = schema_.fields[c];
    switch (f.type) {
      case Type::Int64: {
        std::vector<int64_t> v;
        v.reserve(positions.size());
        for (uint64_t p : positions) v.push_back(snap.frags[p >> 32].data->cols[c].i64[p & 0xffffffff]);
        out.columns.emplace_back(std::move(v));
        break;
      }
      case Type::Utf8: {
        std::vector<std::string> v;
        v.reserve(positions.size());
        for (uint64_t p : positions) v.push_back(snap.frags[p >> 32].data->cols[c].str[p & 0xffffffff]);
        out.columns.emplace_back(std::move(v));
        break;
      }
      default: {
        std::vector<float> v;
        v.reserve(positions.size() * f.list_size);
        for (uint64_t p : positions) {
          const float* src = snap.frags[p >> 32].data->cols[c].vec + (p & 0xffffffff) * f.list_size;
          v.insert(v.end(), src, src + f.list_size);
        }
        out.columns.emplace_back(std::move(v));
        break;
      }
    }
  }
  return out;
}

Result<Batch> TableImpl::read(const std::optional<Predicate>& filter, const std::vector<std::string>& columns) const {
  auto snap = current();
  auto m = TRY(compile_opt(filter, schema_));
  auto cols = TRY(resolve_columns(columns));
  std::vector<uint64_t> pos;
  for (size_t i = 0; i < snap->frags.size(); ++i) {
    const auto& f = snap->frags[i];
    for (uint64_t r = 0; r < f.ref.rows; ++r)
      if (f.live(r) && (!m || m->match(*f.data, r))) pos.push_back(uint64_t{i} << 32 | r);
  }
  return gather(*snap, cols, pos);
}

}  // namespace vecdb
