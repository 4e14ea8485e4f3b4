#pragma once
// The mail store's listing that the memory-sharing rows read, until the
// mail store arrives (it becomes a Storage method of the same name).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/storage.h"

namespace storage {

// placeholder: one mail item, with the fields the export rows read.
struct MailItem {
  std::string id;
  std::string category;
  std::string sender;
  std::string summary;
  std::string state;
  int64_t created_at = 0;
};

// placeholder: Storage::list_mail_items, the items in any of `states`.
std::vector<MailItem> list_mail_items(const Storage& db, const std::vector<std::string>& states);

}  // namespace storage
