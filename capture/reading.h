#pragma once
// What may be read: the user's reading choices, the apps never read, the
// product's own windows, and the "read now" allowance (one source at a
// time, kept until the next request or the end of the run).
#include <optional>
#include <string>
#include <string_view>
#include "core/capture_rules.h"

namespace storage {
class Storage;
}

namespace capture {

// The app is this product (by name).
bool is_own_app_name(std::string_view app_name);
// The app is one of the listed chat, mail and work apps, or a browser.
bool is_listed_app(std::string_view app_name);

bool choice_allows(const storage::Storage& db, std::string_view app_name, const std::optional<std::string>& page);
bool can_offer_reading(std::string_view app_name, const std::optional<std::string>& site_host);

struct Decision {
  bool refused = false;
  bool can_read = false;
  bool can_always = false;
  std::string source_key;
};

// The reading decision of one wake for the app in front (and, for a
// browser, its page address).
Decision decide(const storage::Storage& db, std::string_view app_name, bool browser,
                const std::optional<std::string>& page);

}  // namespace capture

namespace reading {

void allow_once(std::string_view key);
bool allowed_once(std::string_view key);

}  // namespace reading
