#pragma once
// Store services the capture engine calls whose owners are not built yet:
// the social store and the name helpers of the notes store.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace social {
struct XPost;
}

namespace storage {

class Storage;

// placeholder: stores posts read from an X or LinkedIn page; does nothing
// until the social store arrives.
void record_social_posts(const Storage& db, const std::vector<social::XPost>& posts, std::string_view page_address,
                         const std::optional<std::string>& owner_handle, int64_t now);

// placeholder: a line of names split at " and " / " & "; empty until the
// notes store arrives.
std::vector<std::string> split_names(std::string_view text);

}  // namespace storage
