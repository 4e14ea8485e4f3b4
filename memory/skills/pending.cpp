// Bodies still being written; each returns the least it can.
#include <mutex>

#include "memory/skills/skills.h"

namespace skills {
namespace {
std::mutex compiling_mutex;
std::set<std::string> compiling_ids;
}  // namespace

std::set<std::string> compiling() {
  std::lock_guard lock(compiling_mutex);
  return compiling_ids;
}
bool is_compiling(std::string_view id) {
  std::lock_guard lock(compiling_mutex);
  return compiling_ids.contains(std::string(id));
}

// placeholder: none of these is built yet.
Result<SourcePosts> source_posts(const storage::Storage&, std::string_view, std::string_view) {
  return fail("Skills cannot be compiled yet.");
}
std::vector<social::StoredPost> distinct_posts(std::vector<social::StoredPost> posts) { return posts; }
std::vector<const social::StoredPost*> shown_posts(const std::vector<social::StoredPost>&) { return {}; }
Material material(const Source&, const Stats&, const std::vector<social::StoredPost>&) { return {}; }
std::string system_text(std::string_view) { return {}; }
Result<RawSkill> read_raw(std::string_view) { return fail("not built yet"); }
Result<Verified> verify(std::string_view, const Material&) { return fail("not built yet"); }
std::string strip_citations(std::string_view text) { return std::string(text); }
std::vector<std::string> cited_posts(std::string_view, const std::map<std::string, std::string>&) { return {}; }
std::vector<std::pair<std::string, std::string>> render_section(const std::vector<Section>&) { return {}; }
nlohmann::json evidence_entries(const std::vector<Section>&) { return nlohmann::json::array(); }
void finish_pinned(std::optional<OpenPinned>&, std::vector<Pinned>&) {}
std::vector<Pinned> pinned_sections(std::string_view) { return {}; }
int64_t front_matter_version(std::string_view) { return 0; }
void admit_example(std::map<std::string, size_t>&, std::optional<size_t>, const social::StoredPost&,
                   std::vector<const social::StoredPost*>&) {}
std::vector<const social::StoredPost*> pick_examples(std::string_view, const Stats&,
                                                     const std::vector<social::StoredPost>&) {
  return {};
}
std::string local_rfc3339(int64_t) { return {}; }
Result<void> compile_soon(shell::App&, std::string_view, std::string_view) {
  return fail("Skills cannot be compiled yet.");
}
Result<Compiled> compile_now(shell::App&, std::string_view, std::string_view) {
  return fail("Skills cannot be compiled yet.");
}
Result<Compiled> compile(const storage::Storage&, std::string_view, std::string_view, const std::filesystem::path&,
                         int64_t) {
  return fail("Skills cannot be compiled yet.");
}
}  // namespace skills
