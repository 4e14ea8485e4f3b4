#pragma once
// Forgetting one remembered item end to end: the store's forget, then the
// vector-index entries, the usage mark, the stale profile and the windows'
// notice.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "storage/forget/forget.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace commands {

// The names the user goes by ("self_identities"), then their first name
// when it is not blank.
std::vector<std::string> own_names(const storage::Storage& db);

// Applies the forget of (kind, id) and what lies outside the database; the
// store's sentence when it fails, and then nothing changed anywhere.
Result<storage::ForgetManifest> forget_item(shell::App& app, const storage::Storage& db, std::string_view kind,
                                            std::string_view id);

}  // namespace commands
