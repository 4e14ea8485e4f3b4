#include "core/decode.h"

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

Args args_from(json object) {
  Args a;
  a.object = std::move(object);
  return a;
}

Result<Args> parse_args(std::string_view text) {
  Args out;
  bool blank = text.find_first_not_of(" \t\r\n") == std::string_view::npos;
  if (blank) return out;

  // Duplicate keys are noted per object; a record must be exact.
  std::vector<std::set<std::string>> seen;
  std::string top_key;
  bool too_deep = false;
  auto cb = [&](int depth, json::parse_event_t ev, json& parsed) -> bool {
    switch (ev) {
      case json::parse_event_t::object_start:
        seen.emplace_back();
        if (depth > kMaxDepth) too_deep = true;
        break;
      case json::parse_event_t::array_start:
        if (depth > kMaxDepth) too_deep = true;
        break;
      case json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case json::parse_event_t::key: {
        const std::string& k = parsed.get_ref<const std::string&>();
        if (depth == 1) top_key = k;
        if (!seen.empty() && !seen.back().insert(k).second && !top_key.empty())
          out.duplicates.emplace(top_key, k);
        break;
      }
      default: break;
    }
    return !too_deep;
  };
  try {
    out.object = json::parse(text.begin(), text.end(), cb);
  } catch (const json::exception& e) {
    if (too_deep) return fail("the arguments are nested too deeply");
    return fail("the arguments are not valid JSON: {}", e.what());
  }
  if (too_deep) return fail("the arguments are nested too deeply");
  return out;
}

}  // namespace commands
