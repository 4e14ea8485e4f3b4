// The live search of the user's remote memory that every question starts:
// its spaces searched at once, at most six hits sent back.
#include <future>
#include <system_error>

#include "connectors/supermemory.h"
#include "core/log.h"
#include "core/scrub.h"
#include "core/text.h"
#include "core/timeref.h"

namespace supermemory {

using jsonx::json;

std::pair<std::string, json> search_request(std::string_view space, std::string_view question) {
  return {space_path(space) + "/search", json{{"filter", not_ours_filter()},
                                              {"limit", 4},
                                              {"query", std::string(question)},
                                              {"searchMode", "memories"},
                                              {"threshold", 0.5}}};
}

Result<RestAnswer> search_one_space(const std::string& path, const json& body, const std::string& access_token) {
  // No refresh on a 401 here: the question cannot wait for one.
  return api_request("POST", path, body, std::chrono::milliseconds(2500), access_token);
}

std::optional<storage::NoteHit> hit_from_result(const json& result) {
  std::string memory = text::trim(jsonx::string_member(result, "memory").value_or(""));
  if (memory.empty() || is_sensitive(memory)) return std::nullopt;
  storage::NoteHit hit;
  hit.kind = "smem";
  hit.ref_id = jsonx::string_member(result, "id").value_or("");
  hit.title = "Supermemory";
  hit.text = scrub::scrub(memory).text;
  const json system = result.is_object() && result.contains("system") ? result["system"] : json();
  if (auto at = jsonx::string_member(system, "updatedAt")) hit.at = timeref::parse_rfc3339(*at).value_or(0);
  return hit;
}

std::vector<storage::NoteHit> search_all_spaces(const std::vector<std::string>& spaces, const std::string& question,
                                                const std::string& access_token) {
  std::vector<std::future<Result<RestAnswer>>> pending;
  for (const auto& space : spaces) {
    auto [path, body] = search_request(space, question);
    try {
      // Each search owns its copies: the caller may stop waiting.
      pending.push_back(std::async(std::launch::async, [path = std::move(path), body = std::move(body), access_token] {
        return search_one_space(path, body, access_token);
      }));
    } catch (const std::system_error& e) {
      vlog::info("supermemory", "search not started: {}", e.what());
    }
  }
  std::vector<storage::NoteHit> hits;
  for (auto& p : pending) {
    auto answer = p.get();
    if (!answer || answer->status != 200 || !answer->body.is_object()) continue;
    auto it = answer->body.find("results");
    if (it == answer->body.end() || !it->is_array()) continue;
    for (const auto& r : *it)
      if (auto hit = hit_from_result(r)) hits.push_back(std::move(*hit));
  }
  return hits;
}

void remote_search(std::string query, oneshot::Sender<std::vector<storage::NoteHit>> reply) {
  auto t = fresh_tokens(false);
  if (!t) return;
  auto hits = search_all_spaces(search_spaces(*t), query, t->access_token);
  if (hits.size() > 6) hits.resize(6);
  reply.send(std::move(hits));
}

}  // namespace supermemory
