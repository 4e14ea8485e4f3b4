#pragma once
// The user's writing skills, until the skills subsystem arrives.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace storage {
class Storage;
}

namespace skills {

// One writing skill the user keeps in the Studio.
struct Skill {
  std::string id;
  std::string name;
  std::string kind;   // "voice", "format", ...
  std::string scope;  // the platform it was learned for
  int64_t version = 1;
  int64_t posts = 0;   // posts it was learned from
  std::string source;  // where those posts came from
};

// placeholder: the user's skills, most recently updated first; none yet.
std::vector<Skill> list(const storage::Storage& store);
// placeholder: the skill whose lower-cased name or id equals the wanted
// name, else the first whose name matches it; none yet.
std::optional<Skill> list_for_drafting(const storage::Storage& store, std::string_view wanted);
// placeholder: the skill's SKILL.md text, or a failure text for the model.
Result<std::string> read_files(const Skill& skill);

}  // namespace skills
