#include "app/accounts.h"

#include "core/app_paths.h"

namespace accounts {
namespace {
std::string& id_cell() {
  static std::string id = "first";
  return id;
}
}  // namespace

const std::string& current_id() { return id_cell(); }

void set_current_id(std::string id) { id_cell() = std::move(id); }

std::filesystem::path data_dir() {
  if (current_id() == "first") return app_paths::data_dir();
  return app_paths::data_dir() / "accounts" / current_id();
}

}  // namespace accounts
