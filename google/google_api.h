#pragma once
// Google REST requests with a fresh token: one forced refresh after a 401,
// doubling waits after rate limits and server errors, and sentences for the
// user otherwise.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace storage {
class Storage;
}

namespace google_sync {

Result<std::string> with_retry(const storage::Storage& db, const std::string& url);
Result<nlohmann::json> get_json(const storage::Storage& db, const std::string& url);
Result<std::string> get_bytes_with_retry(const storage::Storage& db, const std::string& url);
Result<nlohmann::json> upload_with_retry(const storage::Storage& db, const std::string& url,
                                         std::string_view content_type, std::string body);
Result<nlohmann::json> request_with_retry(const storage::Storage& db, std::string_view method, const std::string& url,
                                          const nlohmann::json& value);

}  // namespace google_sync
