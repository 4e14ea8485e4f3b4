// The overnight review's records read back from JSON (settings, command
// arguments and stored reports), worded as the command decoder words its
// refusals.
#include "review/dream.h"

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decode.h"

namespace dream {

namespace {

using json = nlohmann::json;
using commands::RecordReader;

// An unsigned whole number of at most `max`, worded as the JSON reader
// words its refusals.
Result<uint64_t> read_unsigned(const json& v, uint64_t max, std::string_view name) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > max) return fail("invalid value: integer `{}`, expected {}", u, name);
    return u;
  }
  if (v.is_number_integer()) return fail("invalid value: integer `{}`, expected {}", v.get<int64_t>(), name);
  return Unexpected(commands::invalid_type(v, name));
}

Result<uint64_t> field_unsigned(const json& obj, std::string_view key, uint64_t max, std::string_view name) {
  auto it = obj.find(std::string(key));
  if (it == obj.end()) return fail("missing field `{}`", key);
  return read_unsigned(*it, max, name);
}

Result<bool> read_bool(const json& v) { return commands::read_value(v, static_cast<bool*>(nullptr)); }

Result<std::vector<json>> array_of(const json& obj, std::string_view key, bool required) {
  auto it = obj.find(std::string(key));
  if (it == obj.end()) {
    if (required) return fail("missing field `{}`", key);
    return std::vector<json>{};
  }
  if (!it->is_array()) return Unexpected(commands::invalid_type(*it, "a sequence"));
  return std::vector<json>(it->begin(), it->end());
}

template <class T, class Read>
Result<std::vector<T>> list_of(const json& obj, std::string_view key, bool required, Read read) {
  std::vector<T> out;
  for (const auto& item : TRY(array_of(obj, key, required))) out.push_back(TRY(read(item)));
  return out;
}

Result<Made> read_made(const json& v) {
  TRY(commands::object_of(v, "Made"));
  RecordReader r(v);
  Made m;
  m.task_id = TRY(r.field<std::string>("task_id"));
  m.title = TRY(r.field<std::string>("title"));
  m.kind = TRY(r.field<std::string>("kind"));
  m.state = TRY(r.field<std::string>("state"));
  m.agent_id = TRY(r.field<std::optional<std::string>>("agent_id"));
  m.agent_name = TRY(r.field<std::optional<std::string>>("agent_name"));
  m.what = TRY(r.field<std::string>("what"));
  m.at = TRY(r.field<int64_t>("at"));
  return m;
}

Result<Left> read_left(const json& v) {
  TRY(commands::object_of(v, "Left"));
  RecordReader r(v);
  Left l;
  l.task_id = TRY(r.field<std::string>("task_id"));
  l.title = TRY(r.field<std::string>("title"));
  l.reason = TRY(r.field<std::string>("reason"));
  l.why = TRY(r.field<std::string>("why"));
  l.chat_id = TRY(r.field<std::optional<std::string>>("chat_id"));
  return l;
}

Result<LogLine> read_log_line(const json& v) {
  TRY(commands::object_of(v, "LogLine"));
  RecordReader r(v);
  LogLine l;
  l.at = TRY(r.field<int64_t>("at"));
  l.text = TRY(r.field<std::string>("text"));
  return l;
}

}  // namespace

Result<Kinds> Kinds::read_record(const json& v) {
  auto r = TRY(RecordReader::open(v, record_name, fields));
  Kinds k;
  k.code = TRY(r.field<bool>("code"));
  k.docs = TRY(r.field<bool>("docs"));
  k.replies = TRY(r.field<bool>("replies"));
  k.research = TRY(r.field<bool>("research"));
  k.video = TRY(r.field_or<bool>("video", Kinds{}.video));
  return k;
}

Result<DreamSettings> DreamSettings::read_record(const json& v) {
  auto r = TRY(RecordReader::open(v, record_name, fields));
  DreamSettings s;
  s.enabled = TRY(r.field<bool>("enabled"));
  s.kinds = TRY(r.field<Kinds>("kinds"));
  s.when = TRY(r.field<std::string>("when"));
  s.max = TRY(r.field<uint32_t>("max"));
  return s;
}

Result<Report> Report::read_record(const json& v) {
  TRY(commands::object_of(v, "Report"));
  RecordReader r(v);
  Report rep;
  rep.started_at = TRY(r.field<int64_t>("started_at"));
  rep.ended_at = TRY(r.field<int64_t>("ended_at"));
  rep.made = TRY(list_of<Made>(v, "made", true, read_made));
  rep.left = TRY(list_of<Left>(v, "left", true, read_left));
  rep.seen = TRY(r.field<bool>("seen"));
  if (v.contains("looked"))
    rep.looked = TRY(field_unsigned(v, "looked", std::numeric_limits<uint64_t>::max(), "u64"));
  rep.log = TRY(list_of<LogLine>(v, "log", false, read_log_line));
  if (auto it = v.find("stopped"); it != v.end()) rep.stopped = TRY(read_bool(*it));
  if (auto it = v.find("folders"); it != v.end()) {
    if (!it->is_object()) return Unexpected(commands::invalid_type(*it, "a map"));
    for (const auto& [path, state] : it->items())
      rep.folders[path] = TRY(commands::read_value(state, static_cast<std::string*>(nullptr)));
  }
  return rep;
}

}  // namespace dream
