#pragma once
// The assistant's Gmail search: a live Gmail query for mail, and the
// memory's own Calendar, Contacts and Drive readers for the other apps.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace storage {
class Storage;
}
namespace vector_store {
struct VectorStore;
}

namespace google_sync {

std::string gmail_search(const storage::Storage& db, const vector_store::VectorStore& vectors, std::string_view app,
                         const nlohmann::json& args);

}  // namespace google_sync
