#pragma once
// The situation store's reads that the next-step context takes, until the
// situation pass arrives.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace storage {

class Storage;

// An open next step the situation pass read for a person.
struct SituationNext {
  std::string id;
  std::string person;
  std::string kind;
  std::string text;
  std::string why;
  std::string quote;
  std::string quote_source;
  int64_t created_at = 0;
};

// placeholder: the person's situation summary; none yet.
std::optional<std::string> situation_summary(const Storage& store, std::string_view person_id);
// placeholder: the person's open next steps since a time, newest first;
// none yet.
std::vector<SituationNext> situation_next_for(const Storage& store, std::string_view name, int64_t since);

}  // namespace storage
