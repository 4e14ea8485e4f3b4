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
Result<nlohmann::json> request_with_retry(const storage::Storage& db, std::string_view method, const std::string& url,
                                          const nlohmann::json& value);

// A write that creates or sends, tried once: again only after a 401 (with
// a refresh) or a rate limit, which Google answers before acting. A server
// error or a lost reply may have gone through, and the error says so.
Result<nlohmann::json> create_once(const storage::Storage& db, const std::string& url, const nlohmann::json& value);
Result<nlohmann::json> upload_once(const storage::Storage& db, const std::string& url, std::string_view content_type,
                                   std::string body);
// A download that stops reading after `limit + 1` bytes: a longer result
// means the file is larger than `limit`.
Result<std::string> get_bytes_with_retry(const storage::Storage& db, const std::string& url, size_t limit);
// A DELETE with the usual retries, where "already gone" (404, 410) counts
// as done.
Result<void> delete_with_retry(const storage::Storage& db, const std::string& url);

}  // namespace google_sync
