// Stand-in for the writing skills: the user has none yet.
#include "writing/placeholders_skills.h"

namespace skills {
// placeholder: no skills are kept yet.
std::vector<Skill> list(const storage::Storage&) { return {}; }
// placeholder: no skill is found.
std::optional<Skill> list_for_drafting(const storage::Storage&, std::string_view) { return std::nullopt; }
// placeholder: no files are read.
Result<std::string> read_files(const Skill&) { return fail("The skills are not in this build yet."); }
}  // namespace skills
