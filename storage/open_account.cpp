// The current account's database, keyed from the keyring. Kept apart from
// the open sequence itself, which tests drive with keys of their own.
#include <system_error>

#include <fmt/format.h>

#include "core/accounts.h"
#include "core/fatal.h"
#include "platform/keychain.h"
#include "storage/storage.h"
#include "storage/storage_inner.h"

namespace storage {
namespace fs = std::filesystem;

fs::path db_path() {
  fs::path dir = accounts::data_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) vfatal::fatal(fmt::format("failed to create the Quillet data directory: {}", ec.message()));
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  return dir / "vellory.db";
}

Storage Storage::open(const MarkFn& mark) {
  fs::path path = db_path();
  return Storage(std::unique_ptr<Inner>(open_sequence(path, [] { return keychain::database_key(); }, mark)));
}

}  // namespace storage
