// Reading the resolution call's reply: exactly one object after any prose,
// ids only from the open list, the first usable closure per loop, and
// evidence that shows something done rather than acknowledged or promised.
#include "loops/resolution_reply.h"

#include <algorithm>

#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "loops/recognisers.h"

namespace resolution {
namespace {

using json = nlohmann::json;

constexpr size_t kMaxChars = 300;

// A text field: absent and null are none; any other type is an error.
Result<std::optional<std::string>> optional_text(const json& item, const char* key) {
  auto it = item.find(key);
  if (it == item.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return fail("invalid type: `{}` must be a string", key);
  return it->get<std::string>();
}

Result<ResolutionJson> read_reply(std::string_view text) {
  auto doc = TRY(jsonx::parse_strict(text));
  if (!doc.is_object()) return fail("invalid type: expected an object");
  auto list = doc.find("resolved");
  if (list == doc.end()) return fail("missing field `resolved`");
  if (!list->is_array()) return fail("invalid type: `resolved` must be a list");
  ResolutionJson out;
  for (const auto& item : *list) {
    if (!item.is_object()) return fail("invalid type: each resolved item must be an object");
    out.resolved.push_back({TRY(optional_text(item, "task_id")), TRY(optional_text(item, "evidence")),
                            TRY(optional_text(item, "understanding"))});
  }
  return out;
}

}  // namespace

std::vector<Closure> parse_resolution_reply(std::string_view reply, const std::vector<std::string>& open_task_ids) {
  const std::string trimmed = text::trim(reply);
  const size_t start = trimmed.find('{');
  if (start == std::string::npos) {
    vlog::info("resolution", "could not parse response -- no JSON object found: {}",
               vlog::content(text::quoted(trimmed)));
    return {};
  }
  auto parsed = read_reply(std::string_view(trimmed).substr(start));
  if (!parsed) {
    vlog::info("resolution", "could not parse response -- {}: {}", parsed.error(),
               vlog::content(text::quoted(trimmed)));
    return {};
  }
  std::vector<Closure> out;
  for (auto& item : parsed->resolved) {
    if (!item.task_id) continue;
    std::string id = text::trim(*item.task_id);
    if (std::find(open_task_ids.begin(), open_task_ids.end(), id) == open_task_ids.end()) continue;
    if (std::any_of(out.begin(), out.end(), [&](const Closure& c) { return c.task_id == id; })) continue;
    if (!item.evidence) continue;
    std::string evidence = text::first_chars(text::trim(*item.evidence), kMaxChars);
    if (evidence.empty() || only_acknowledges(evidence)) continue;
    std::string understanding = item.understanding ? text::first_chars(text::trim(*item.understanding), kMaxChars) : "";
    out.push_back({std::move(id), std::move(evidence), std::move(understanding)});
  }
  return out;
}

}  // namespace resolution
