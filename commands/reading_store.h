#pragma once
// Writing the user's reading choice: which apps and sites are read, the
// sites they turned off, and reading the app or site in front from now on.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace storage {
class Storage;
}

namespace notifications {

// Takes the app off the excluded list; then, when a reading choice is in
// force, adds the app and the site to the chosen ones.
void read_always(const storage::Storage& db, const std::optional<std::string>& app,
                 const std::optional<std::string>& site);

// Stores the cleaned lists as read_apps and read_sites (sites as hosts),
// takes the chosen sites out of off_sites and sets reading_opt_in.
void save_reading_choice(const storage::Storage& db, const std::vector<std::string>& apps,
                         const std::vector<std::string>& sites);

// Adds to off_sites every offered site that is not chosen, after taking the
// chosen ones out of it.
void save_off_sites(const storage::Storage& db, const std::vector<std::string>& offered,
                    const std::vector<std::string>& chosen);

// One of the built-in chat and mail sites, or a subdomain of one.
bool is_chat_site(std::string_view site);

}  // namespace notifications
