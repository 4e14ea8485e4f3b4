#include "core/decode.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>

#include "core/text.h"

namespace commands {

namespace {

constexpr int kMaxDepth = 128;

// The shortest text that reads back as the same double, without exponent,
// always with a decimal point ("3.0", "3.5", "100000000000000000000.0").
std::string float_text(double d) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string describe_unexpected(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case json::value_t::string: return "string " + text::quoted(v.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "bytes";
  }
}

std::string invalid_type(const json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_unexpected(v), expected);
}

Result<std::string> read_value(const json& v, std::string*) {
  if (!v.is_string()) return Unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<bool> read_value(const json& v, bool*) {
  if (!v.is_boolean()) return Unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Result<int64_t> read_value(const json& v, int64_t*) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return fail("invalid value: integer `{}`, expected i64", u);
    return static_cast<int64_t>(u);
  }
  return Unexpected(invalid_type(v, "i64"));
}

Result<uint64_t> read_value(const json& v, uint64_t*) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) {
    const int64_t i = v.get<int64_t>();
    if (i < 0) return fail("invalid value: integer `{}`, expected u64", i);
    return static_cast<uint64_t>(i);
  }
  return Unexpected(invalid_type(v, "u64"));
}

Result<uint32_t> read_value(const json& v, uint32_t*) {
  if (!v.is_number_integer()) return Unexpected(invalid_type(v, "u32"));
  if (!v.is_number_unsigned() && v.get<int64_t>() < 0)
    return fail("invalid value: integer `{}`, expected u32", v.get<int64_t>());
  const uint64_t u = v.get<uint64_t>();
  if (u > std::numeric_limits<uint32_t>::max()) return fail("invalid value: integer `{}`, expected u32", u);
  return static_cast<uint32_t>(u);
}

Result<double> read_value(const json& v, double*) {
  if (!v.is_number()) return Unexpected(invalid_type(v, "f64"));
  return v.get<double>();
}

Result<std::vector<std::string>> read_value(const json& v, std::vector<std::string>*) {
  if (!v.is_array()) return Unexpected(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) out.push_back(TRY(read_value(item, static_cast<std::string*>(nullptr))));
  return out;
}

Result<json> read_value(const json& v, json*) { return v; }

Args args_from_for_tests(json object) {
  Args a;
  a.object = std::move(object);
  return a;
}

namespace {

// Reads one JSON value, noting every key found twice. Errors: `too_deep`,
// else `not_json` with the parser's message.
//
// Each key is noted once for its object however often it repeats, and the
// places noted may not add up to much more than the text: every note copies
// its object's place, so a long key with many repeats inside it would
// otherwise cost far more memory than the text took.
Result<Args> parse_noting_duplicates(std::string_view text, std::string_view too_deep_text,
                                     std::string_view not_json_text) {
  Args out;

  // Duplicate keys are noted with the place of their object, so that only
  // a record that reads the key refuses it.
  struct Open {
    bool array = false;
    std::set<std::string> keys;      // of an object
    std::set<std::string> repeated;  // of an object: keys noted as given twice
    std::string key;             // of an object: the key whose value comes next
    size_t next = 0;             // of an array: the index of the next element
  };
  std::vector<Open> open;
  std::vector<std::string> path;
  bool too_deep = false, too_many = false;
  const size_t notes_at_most = 4 * text.size() + 4096;
  size_t noted = 0;  // bytes of the places and keys noted
  // The place of the value that starts now inside the innermost container.
  auto enter = [&] {
    if (open.empty()) return;
    Open& o = open.back();
    path.push_back(o.array ? std::to_string(o.next++) : o.key);
  };
  auto leave = [&] {
    open.pop_back();
    if (!open.empty()) path.pop_back();
  };
  auto cb = [&](int depth, json::parse_event_t ev, json& parsed) -> bool {
    switch (ev) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        // Past the limit nothing is noted: the parser reports no end for a
        // part left out, so what was pushed for it would stay.
        if (too_deep || depth > kMaxDepth) {
          too_deep = true;
          return false;
        }
        enter();
        open.push_back({ev == json::parse_event_t::array_start, {}, {}, {}, 0});
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!open.empty()) leave();
        break;
      case json::parse_event_t::key: {
        const std::string& k = parsed.get_ref<const std::string&>();
        if (!open.empty()) {
          open.back().key = k;
          if (!open.back().keys.insert(k).second && open.back().repeated.insert(k).second) {
            noted += k.size();
            for (const auto& p : path) noted += p.size() + 1;
            if (noted > notes_at_most) too_many = true;
            else out.duplicates.push_back({path, k});
          }
        }
        break;
      }
      case json::parse_event_t::value:
        if (!open.empty() && open.back().array) ++open.back().next;
        break;
    }
    return !too_deep && !too_many;
  };
  try {
    out.object = json::parse(text.begin(), text.end(), cb);
  } catch (const json::exception& e) {
    if (too_deep) return fail(std::string(too_deep_text));
    if (too_many) return fail(fmt::format(fmt::runtime(not_json_text), "too many keys given twice"));
    return fail(fmt::format(fmt::runtime(not_json_text), e.what()));
  }
  if (too_deep) return fail(std::string(too_deep_text));
  if (too_many) return fail(fmt::format(fmt::runtime(not_json_text), "too many keys given twice"));
  return out;
}

}  // namespace

Result<Args> parse_args(std::string_view text) {
  bool blank = text.find_first_not_of(" \t\r\n") == std::string_view::npos;
  if (blank) return Args{};
  return parse_noting_duplicates(text, "the arguments are nested too deeply", "the arguments are not valid JSON: {}");
}

Result<Args> parse_value_text(std::string_view text) {
  return parse_noting_duplicates(text, "nested more than 128 levels deep", "{}");
}

namespace {
thread_local const DuplicateScope* t_scope = nullptr;
}  // namespace

DuplicateScope::DuplicateScope(const Args& args, std::string_view key) : previous_(t_scope) {
  for (const auto& d : args.duplicates)
    if (!d.path.empty() && d.path.front() == key) note(args, d);
  t_scope = this;
}

DuplicateScope::DuplicateScope(const Args& args) : previous_(t_scope) {
  for (const auto& d : args.duplicates) note(args, d);
  t_scope = this;
}

void DuplicateScope::note(const Args& args, const DuplicateKey& d) {
  json::json_pointer where;
  for (const auto& token : d.path) where.push_back(token);
  // A place whose value was itself given twice may hold another shape now.
  if (!args.object.contains(where)) return;
  keys_[&args.object.at(where)].push_back(d.key);
}

DuplicateScope::~DuplicateScope() { t_scope = previous_; }

const std::vector<std::string>* DuplicateScope::keys_of(const json& object) {
  if (!t_scope) return nullptr;
  auto it = t_scope->keys_.find(&object);
  return it == t_scope->keys_.end() ? nullptr : &it->second;
}

std::optional<std::string> first_duplicate(const Args& args, const std::string& key, bool record) {
  for (const auto& d : args.duplicates) {
    if (d.path.empty() && d.key == key) return d.key;
    if (!record && !d.path.empty() && d.path.front() == key) return d.key;
  }
  return std::nullopt;
}

Result<RecordReader> RecordReader::open(const json& v, std::string_view record,
                                        std::span<const std::string_view> fields) {
  if (v.is_array()) {
    if (v.size() > fields.size()) return fail("invalid length {}, expected fewer elements in array", v.size());
    return RecordReader(v, record, fields);
  }
  if (!v.is_object()) return Unexpected(invalid_type(v, fmt::format("struct {}", record)));
  if (const auto* twice = DuplicateScope::keys_of(v))
    for (const auto& k : *twice)
      if (std::find(fields.begin(), fields.end(), k) != fields.end()) return fail("duplicate field `{}`", k);
  return RecordReader(v, record, fields);
}

Result<const json*> RecordReader::find(std::string_view name, bool has_default) const {
  if (!fields_.empty() && object_.is_array()) {
    const auto at = std::find(fields_.begin(), fields_.end(), name);
    const auto i = static_cast<size_t>(at - fields_.begin());
    if (i < object_.size()) return &object_[i];
    if (has_default) return nullptr;
    return fail("invalid length {}, expected struct {} with {} elements", object_.size(), record_, fields_.size());
  }
  if (const auto* twice = DuplicateScope::keys_of(object_))
    if (std::find(twice->begin(), twice->end(), name) != twice->end()) return fail("duplicate field `{}`", name);
  auto it = object_.find(std::string(name));
  if (it == object_.end()) return nullptr;
  return &*it;
}

}  // namespace commands
