// The help card's records as a page sends them back.
#include "agents/placeholders_task_help.h"

#include <nlohmann/json.hpp>

#include "core/decode.h"

namespace task_help {

Result<Suggestion> Suggestion::read_record(const nlohmann::json& v) {
  auto r = TRY(commands::RecordReader::open(v, record_name, fields));
  Suggestion s;
  s.text = TRY(r.field<std::string>("text"));
  s.body = TRY(r.field_or<std::string>("body", ""));
  s.why = TRY(r.field<std::string>("why"));
  return s;
}

}  // namespace task_help
