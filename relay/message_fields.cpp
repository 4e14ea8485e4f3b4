// The fields of a message for the mail classification batch.
#include "relay/message_fields.h"

#include <limits>

namespace mail {

std::optional<std::tuple<std::string, std::string, int64_t>> message_fields(const nlohmann::json& m) {
  if (!m.is_object()) return std::nullopt;
  auto s = m.find("sender");
  auto t = m.find("text");
  auto ts = m.find("ts_utc");
  if (s == m.end() || t == m.end() || ts == m.end() || !s->is_string() || !t->is_string()) return std::nullopt;
  int64_t at;
  if (ts->is_number_integer() && !ts->is_number_unsigned()) {
    at = ts->get<int64_t>();
  } else if (ts->is_number_unsigned() && ts->get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) {
    at = static_cast<int64_t>(ts->get<uint64_t>());
  } else {
    return std::nullopt;
  }
  return std::tuple{s->get<std::string>(), t->get<std::string>(), at};
}

}  // namespace mail
