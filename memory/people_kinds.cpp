// Contact kinds decided by the model in batches; a contact the model
// leaves out stays "unresolved" and is offered again on a later pass.
#include "memory/people_kinds.h"

#include <string>

#include <fmt/format.h>

#include "core/app.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "models/openai.h"
#include "storage/people/people.h"
#include "storage/storage.h"

namespace people {

namespace {

constexpr int64_t kBatch = 20;

constexpr const char* kSystem =
    "You are Nimbo, sorting entries in a contact list. Each row is a name exactly as it appeared in a messaging app. Decide what each one actually is.\n"
    "\n"
    "- \"person\": a human being. Nicknames, first names, a first name with a relationship word attached (Bro, Mom, Sir, Uncle), and names carrying a company suffix a colleague added are all still people.\n"
    "- \"brand\": a company, product, shop, service or automated sender. A business that messages customers is a brand even when the name reads like a person, and even when a real employee writes the messages.\n"
    "- \"group\": a group chat, channel, team or mailing list rather than one counterpart.\n"
    "- \"unknown\": genuinely cannot tell from the name alone.\n"
    "\n"
    "Be conservative: answer \"unknown\" rather than guessing. Calling a real person a brand is the costly mistake here, because what Nimbo knows about them then stops informing its reasoning -- whereas leaving a brand as unknown only means a little noise. A name you do not recognise is not automatically a brand; plenty of people have unusual names.\n"
    "\n"
    "Respond with a single JSON object: {\"items\": [{\"row_index\": <the row number as given>, \"kind\": \"person\"|\"brand\"|\"group\"|\"unknown\"}, ...]}. Include every row.";

bool is_kind(const std::string& k) { return k == "person" || k == "brand" || k == "group" || k == "unknown"; }

}  // namespace

void classify_kinds(const storage::Storage& store) {
  const auto candidates = storage::people_needing_kind(store, kBatch);
  if (candidates.empty()) return;
  std::string user;
  for (size_t i = 0; i < candidates.size(); ++i)
    user += fmt::format("{}[{}] {}", i ? "\n" : "", i, candidates[i].second);

  auto reply = openai::require_reasoning_backend(kSystem, user, "json", "person_kind");
  if (!reply) {
    vlog::info("people", "kind classification unavailable: {}", reply.error());
    return;
  }
  auto parsed = jsonx::parse_one(text::trim(*reply));
  if (!parsed) {
    vlog::raw("[people] kind classification: unparseable response");
    return;
  }

  int64_t count = 0;
  if (parsed->is_object())
    if (auto items = parsed->find("items"); items != parsed->end() && items->is_array())
      for (const auto& item : *items) {
        if (!item.is_object()) continue;
        auto row = item.find("row_index");
        auto kind = item.find("kind");
        // A fraction such as 1.0, or a row number given as text, is not a row.
        if (row == item.end() || !row->is_number_integer() || kind == item.end() || !kind->is_string()) continue;
        if (!row->is_number_unsigned() && row->get<int64_t>() < 0) continue;
        const uint64_t i = row->get<uint64_t>();
        if (i >= candidates.size()) continue;
        const auto k = kind->get<std::string>();
        if (!is_kind(k)) continue;
        storage::set_person_kind(store, candidates[i].first, k);
        ++count;
        vlog::info("people", "{:?} -> {}", vlog::content(candidates[i].second), k);
      }

  vlog::info("people", "classified {} of {} pending contact(s)", count, candidates.size());
}

void classify_kinds(shell::App& app) {
  if (auto store = app.registry().try_state<storage::Storage>()) classify_kinds(*store);
}

}  // namespace people
