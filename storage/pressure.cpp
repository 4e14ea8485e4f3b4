// How full the database file is against the user's storage budget.
#include <filesystem>

#include "storage/storage.h"
#include "storage/storage_inner.h"

namespace storage {

std::string Storage::pressure_band() const {
  std::error_code ec;
  const auto size = std::filesystem::file_size(in_->path, ec);
  const double bytes = ec ? 0.0 : static_cast<double>(size);
  const int64_t budget_mb = get_int_setting("storage_budget_mb", 2048);
  const double ratio = budget_mb >= 1 ? bytes / (static_cast<double>(budget_mb) * 1'000'000.0) : 0.0;
  if (ratio >= 1.0) return "over";
  if (ratio >= 0.8) return "near";
  return "fine";
}

}  // namespace storage
