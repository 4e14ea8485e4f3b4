#include "storage/placeholders_mcp.h"

namespace storage {

// placeholder: no mail store yet, so no items.
std::vector<MailItem> list_mail_items(const Storage&, const std::vector<std::string>&) { return {}; }

}  // namespace storage
