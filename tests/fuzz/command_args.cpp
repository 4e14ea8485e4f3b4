// Command arguments as a page sends them, decoded the way the registry
// decodes the parameter lists of a few real commands (a record with an
// array form, a string and a number, lists, an optional number, four
// doubles), and the overnight review's stored report read as a record. No
// throw; every refusal is the decoder's sentence and writes as JSON.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decode.h"
#include "core/json.h"
#include "review/dream.h"
#include "tests/fuzz/check.h"

namespace {

using commands::Args;

void refused(const std::string& why, std::string_view command) {
  FUZZ_CHECK(why.starts_with("invalid args `"), "a refusal not in the decoder's words");
  FUZZ_CHECK(why.find(command) != std::string::npos, "a refusal that does not name its command");
  auto written = jsonx::parse_strict(jsonx::dump(commands::json(why)));
  FUZZ_CHECK(written && written->is_string(), "a refusal that does not write as JSON");
}

// Decodes one parameter; false (after checking the refusal) ends the call,
// as the registry's first failing parameter does.
template <class T>
bool decode(const Args& args, std::string_view command, std::string_view key) {
  auto v = commands::read_arg<T>(args, command, key);
  if (!v) refused(v.error(), command);
  return v.has_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto args = commands::parse_args(text);
  if (auto strict = jsonx::parse_strict(text); strict && strict->is_object()) {
    FUZZ_CHECK(args && args->object == *strict && args->duplicates.empty(), "arguments misread");
  }
  if (!args) {
    FUZZ_CHECK(!args.error().empty(), "a refusal without a reason");
    return 0;
  }
  for (bool bytes : {false, true}) {
    args->bytes_payload = bytes;
    const Args& a = *args;
    decode<dream::DreamSettings>(a, "dream_settings_set", "settings");
    decode<std::string>(a, "snooze_task", "id") && decode<int64_t>(a, "snooze_task", "untilTs");
    decode<std::vector<std::string>>(a, "set_reading_choice", "apps") &&
        decode<std::vector<std::string>>(a, "set_reading_choice", "sites");
    decode<std::optional<int64_t>>(a, "protected_report", "days");
    decode<double>(a, "set_notch_hit_rect", "x") && decode<double>(a, "set_notch_hit_rect", "y") &&
        decode<double>(a, "set_notch_hit_rect", "width") && decode<double>(a, "set_notch_hit_rect", "height");
    decode<bool>(a, "set_launch_at_login", "enabled");
  }
  // The stored report: the same reader runs on what the store gives back.
  if (args->object.is_object()) {
    auto report = dream::Report::read_record(args->object);
    if (!report) FUZZ_CHECK(!report.error().empty(), "a refusal without a reason");
  }
  return 0;
}
