#pragma once
// Reading command arguments from the JSON a page sent: the argument types
// and the rejection texts the pages see.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace commands {

using json = nlohmann::json;

// A key found twice in one object of the arguments: the path of that object
// from the top (keys and array indexes) and the key.
struct DuplicateKey {
  std::vector<std::string> path;
  std::string key;
};

// The arguments of one call as the transport read them.
struct Args {
  json object = json::object();
  // Every key found twice, in the order the text gives them.
  std::vector<DuplicateKey> duplicates;
  // The call carried raw bytes instead of a JSON object.
  bool bytes_payload = false;
};

// Reads an argument text. Empty text is an empty object; anything but an
// object leaves every key absent. Fails on text that is not one JSON value.
Result<Args> parse_args(std::string_view text);
Args args_from_for_tests(json object);
// One JSON value that must be a record's text (a reply body, a setting),
// keys found twice noted as for the arguments. Fails with the JSON
// parser's message, on blank text too.
Result<Args> parse_value_text(std::string_view text);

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
  else if constexpr (is_vector<T>::value) return std::string("[").append(kind_name<typename T::value_type>()).append("]");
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

// An argument type that holds a record: the record, or an optional one.
template <class T>
constexpr bool holds_record() {
  if constexpr (is_optional<T>::value) return holds_record<typename T::value_type>();
  else return Record<T>;
}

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
// A record that lists its fields (`T::fields`, in declaration order) reads
// its array form too, so the reader itself refuses what is neither.
template <class T>
concept FieldListed = Record<T> && requires { T::fields; };

template <Record T>
Result<T> read_value(const json& v, T*) {
  if constexpr (!FieldListed<T>) TRY(object_of(v, T::record_name));
  return T::read_record(v);
}
template <Record T>
Result<std::vector<T>> read_value(const json& v, std::vector<T>*) {
  if (!v.is_array()) return Unexpected(invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.size());
  // By reference: the keys found twice are known by the values' places.
  for (const auto& item : v) out.push_back(TRY(read_value(item, static_cast<T*>(nullptr))));
  return out;
}

// While one argument is read, the keys found twice in each of its objects,
// so a record refuses a repeated field and nothing else (a key that names no
// field is skipped with whatever it holds). One per reading thread.
class DuplicateScope {
 public:
  DuplicateScope(const Args& args, std::string_view key);
  // Every key found twice anywhere in the value: for a record read whole.
  explicit DuplicateScope(const Args& args);
  ~DuplicateScope();
  DuplicateScope(const DuplicateScope&) = delete;
  DuplicateScope& operator=(const DuplicateScope&) = delete;
  // The keys found twice in `object`, in text order; none outside a scope.
  static const std::vector<std::string>* keys_of(const json& object);

 private:
  void note(const Args& args, const DuplicateKey& d);
  std::map<const json*, std::vector<std::string>> keys_;
  const DuplicateScope* previous_;
};

// A record kept as JSON text (in the store, say), read as the page's
// arguments are: either form, a field given twice refused by its name.
template <Record T>
Result<T> read_record_text(std::string_view text) {
  const Args args = TRY(parse_args(text));
  DuplicateScope scope(args);
  return read_value(args.object, static_cast<T*>(nullptr));
}

// Reads the fields of a record. Made from an object alone, it reads the
// object form; opened with the record's field list, either form: an object
// (unknown keys skipped, a repeated field refused) or an array of the field
// values in declaration order.
class RecordReader {
 public:
  explicit RecordReader(const json& object) : object_(object) {}
  static Result<RecordReader> open(const json& v, std::string_view record, std::span<const std::string_view> fields);

  // Required (T), or optional (std::optional<T>: absent or null is none).
  // A missing required field is "missing field `{}`"; missing in the array
  // form, any field is an invalid length.
  template <class T>
  Result<T> field(std::string_view name) const {
    const json* v = TRY(find(name, false));
    if constexpr (is_optional<T>::value) {
      if (!v || v->is_null()) return T{};
      using V = typename T::value_type;
      return T(TRY(read_value(*v, static_cast<V*>(nullptr))));
    } else {
      if (!v) return fail("missing field `{}`", name);
      return read_value(*v, static_cast<T*>(nullptr));
    }
  }
  // A field with a default: absent (in the array form, missing at the end)
  // it takes `fallback`; null is refused like any value of the wrong type.
  template <class T>
  Result<T> field_or(std::string_view name, T fallback) const {
    const json* v = TRY(find(name, true));
    if (!v) return fallback;
    return read_value(*v, static_cast<T*>(nullptr));
  }

 private:
  RecordReader(const json& v, std::string_view record, std::span<const std::string_view> fields)
      : object_(v), record_(record), fields_(fields) {}
  // The value of `name`, null when absent; fails on a repeated key and on
  // an array too short for a field without a default.
  Result<const json*> find(std::string_view name, bool has_default) const;

  const json& object_;
  std::string_view record_;
  std::span<const std::string_view> fields_;
};

// The first key found twice that refuses the argument under `key`: the key
// itself sent twice, or, unless the value is a record, any key inside it.
std::optional<std::string> first_duplicate(const Args& args, const std::string& key, bool record);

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
  // A record refuses a repeated field itself; any other value refuses every
  // key it holds twice.
  if (auto d = first_duplicate(args, k, holds_record<T>())) return reject(fmt::format("duplicate field `{}`", *d));
  std::optional<DuplicateScope> scope;
  if constexpr (holds_record<T>()) scope.emplace(args, k);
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
