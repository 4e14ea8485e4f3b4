// Stand-ins for people-store readings that later work replaces.
#include "storage/people/people.h"

namespace storage {

// placeholder: the listing of every person with their summary; empty until it is built.
std::vector<PersonSummary> list_people_for_review(const Storage&) { return {}; }

// placeholder: the people the user knows with their summary; empty until it is built.
std::vector<PersonSummary> list_people_you_know(const Storage&) { return {}; }

}  // namespace storage

namespace storage {

// placeholder: nobody is known until the known-people listing is built.
std::set<std::string> known_person_ids(const Storage&, sqlite3*) { return {}; }

// placeholder: there is no cache to clear until the known-people listing is built.
void clear_known_people_cache(const Storage&) {}

}  // namespace storage
