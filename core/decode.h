#pragma once
// Reading command arguments from the JSON a page sent: the argument types
// and the rejection texts the pages see.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace commands {

using json = nlohmann::json;

// The arguments of one call as the transport read them.
struct Args {
  json object = json::object();
  // Top-level key -> the first key found twice in it (the key itself when it
  // was sent twice at the top level, else a field of the record it holds).
  std::map<std::string, std::string> duplicates;
  // The call carried raw bytes instead of a JSON object.
  bool bytes_payload = false;
};

// Reads an argument text. Empty text is an empty object; anything but an
// object leaves every key absent. Fails on text that is not one JSON value.
Result<Args> parse_args(std::string_view text);
Args args_from(json object);

// "invalid type: {found}, expected {expected}" and friends, worded as the
// JSON reader words them.
std::string describe_unexpected(const json& v);
std::string invalid_type(const json& v, std::string_view expected);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

// The catalogue's word for an argument type: "str", "int?", "[str]", a
// record's name.
template <class T>
std::string kind_name() {
  if constexpr (is_optional<T>::value) return kind_name<typename T::value_type>() + "?";
  else if constexpr (is_vector<T>::value) return "[" + kind_name<typename T::value_type>() + "]";
  else if constexpr (std::is_same_v<T, std::string>) return "str";
  else if constexpr (std::is_same_v<T, bool>) return "bool";
  else if constexpr (std::is_same_v<T, int64_t>) return "int";
  else if constexpr (std::is_same_v<T, uint64_t>) return "uint";
  else if constexpr (std::is_same_v<T, uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, double>) return "num";
  else if constexpr (std::is_same_v<T, json>) return "json";
  else if constexpr (requires { T::record_name; }) return T::record_name;
  else static_assert(sizeof(T) == 0, "an argument type the catalogue has no word for");
}

template <class T>
concept Record = requires(const json& v) {
  { T::record_name } -> std::convertible_to<std::string_view>;
  { T::read_record(v) } -> std::same_as<Result<T>>;
};

// One JSON value as an argument type; the error is the reader's message.
Result<std::string> read_value(const json& v, std::string*);
Result<bool> read_value(const json& v, bool*);
Result<int64_t> read_value(const json& v, int64_t*);
Result<uint64_t> read_value(const json& v, uint64_t*);
Result<uint32_t> read_value(const json& v, uint32_t*);
Result<double> read_value(const json& v, double*);
Result<std::vector<std::string>> read_value(const json& v, std::vector<std::string>*);
Result<json> read_value(const json& v, json*);
// The reader's refusal of a value that is not an object where the record
// `record` is expected.
inline Result<json> object_of(const json& v, std::string_view record) {
  if (!v.is_object()) return Unexpected(invalid_type(v, fmt::format("struct {}", record)));
  return v;
}
template <Record T>
Result<T> read_value(const json& v, T*) {
  TRY(object_of(v, T::record_name));
  return T::read_record(v);
}

// Reads the fields of a record; a missing field is "missing field `{}`".
class RecordReader {
 public:
  explicit RecordReader(const json& object) : object_(object) {}
  template <class T>
  Result<T> field(std::string_view name) const {
    auto it = object_.find(std::string(name));
    if constexpr (is_optional<T>::value) {
      if (it == object_.end() || it->is_null()) return T{};
      using V = typename T::value_type;
      return T(TRY(read_value(*it, static_cast<V*>(nullptr))));
    } else {
      if (it == object_.end()) return fail("missing field `{}`", name);
      return read_value(*it, static_cast<T*>(nullptr));
    }
  }

 private:
  const json& object_;
};

// The argument under `key` of command `command`, or the rejection text.
template <class T>
Result<T> read_arg(const Args& args, std::string_view command, std::string_view key) {
  auto reject = [&](const std::string& reason) {
    return Unexpected(fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason));
  };
  if (args.bytes_payload)
    return reject(fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                              command, key));
  const std::string k(key);
  if (auto d = args.duplicates.find(k); d != args.duplicates.end())
    return reject(fmt::format("duplicate field `{}`", d->second));
  auto it = args.object.is_object() ? args.object.find(k) : args.object.end();
  bool absent = !args.object.is_object() || it == args.object.end();
  if constexpr (is_optional<T>::value) {
    if (absent || it->is_null()) return T{};
    using V = typename T::value_type;
    auto v = read_value(*it, static_cast<V*>(nullptr));
    if (!v) return reject(v.error());
    return T(std::move(*v));
  } else {
    if (absent) return reject(fmt::format("command {} missing required key {}", command, key));
    auto v = read_value(*it, static_cast<T*>(nullptr));
    if (!v) return reject(v.error());
    return std::move(*v);
  }
}

}  // namespace commands
