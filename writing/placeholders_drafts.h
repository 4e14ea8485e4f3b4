#pragma once
// Post ideas from the user's own record, until the drafts arrive.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace storage {
class Storage;
}
namespace vector_store {
struct VectorStore;
}

namespace drafts {
// One post idea; written with its keys in this order.
struct Topic {
  std::string label;
  std::string from;
  std::string context;
};
// placeholder: at most four post ideas (finished loops, work, a call); none yet.
std::vector<Topic> topics(const storage::Storage& store, int64_t now);

// Three drafts of a post kept in the Studio, each in its parts (one part, or
// one per post of a thread).
struct Drafting {
  std::vector<std::vector<std::string>> drafts;
};
// {"drafts": [{"parts": [...]}, ...]}, the windows' "drafts-ready" payload.
nlohmann::json drafting_json(const Drafting& drafting);
// placeholder: writes three drafts of a post and keeps them in the Studio;
// none are written yet.
Result<Drafting> draft_post(const storage::Storage& store, const vector_store::VectorStore& vectors,
                            std::string_view purpose, std::string_view topic, std::optional<std::string> platform,
                            bool thread, const std::vector<std::string>& skills, int64_t now);
// placeholder: false until the drafts arrive; the tools that would draft
// then say they are not available rather than pass on a failure.
bool drafts_built();
// placeholder: the tool's answer that presents the drafts (the platform,
// the topic, where in the Studio they are kept, the drafts); fails until
// the drafts arrive.
Result<std::string> tool_reply(const Drafting& drafting);
}  // namespace drafts
