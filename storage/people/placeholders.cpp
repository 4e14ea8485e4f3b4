// Stand-ins for people-store readings that later work replaces.
#include "storage/people/people.h"

namespace storage {

// placeholder: the listing of every person with their summary; empty until it is built.
std::vector<PersonSummary> list_people_for_review(const Storage&) { return {}; }

// placeholder: the people the user knows with their summary; empty until it is built.
std::vector<PersonSummary> list_people_you_know(const Storage&) { return {}; }

// placeholder: no people context until it is built.
std::optional<std::string> people_context_for(const Storage&, std::string_view) { return std::nullopt; }

// placeholder: nobody to index until it is built.
std::vector<std::pair<std::string, std::string>> people_for_semantic_index(const Storage&, int64_t) { return {}; }

}  // namespace storage
