// One record into the world model: the entities it may be about, the
// model's digest, the facts that ended and the entities it revised.
#include "loops/world_digest.h"

#include <fmt/format.h>

#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "storage/people/people.h"
#include "storage/world/world.h"

namespace jobs {
namespace {

constexpr size_t kKnownEntities = 8;

storage::EntitySighting sighting_of(const deliberation::WorldEntityUpdate& u) {
  storage::EntitySighting s{u.name, u.kind, u.summary, u.status, u.status_kind, u.status_until, u.relation_to_user,
                            {}};
  for (const auto& f : u.facts) s.facts.emplace_back(f.kind, f.value);
  return s;
}

}  // namespace

std::string known_entities_block(const storage::Storage& store, std::string_view text) {
  std::string block;
  for (const auto& e : storage::world_entities_for(store, text::alnum_words(text::to_lower(text)), kKnownEntities)) {
    if (!block.empty()) block += '\n';
    const std::string status = e.status.value_or("no pending status");
    block += e.relation ? fmt::format("- {} ({}): {} [{}] [relation to user: {}]", e.name, e.kind, e.summary, status,
                                      *e.relation)
                        : fmt::format("- {} ({}): {} [{}]", e.name, e.kind, e.summary, status);
  }
  return block.empty() ? "(none yet)" : block;
}

Result<void> digest_text_into_world(const storage::Storage& store, std::string_view text, std::string_view label,
                                    std::string_view source_kind) {
  return digest_text_into_world_with(store, text, label, source_kind,
                                     [](std::string_view known, std::string_view t) {
                                       return deliberation::digest_world(known, t);
                                     });
}

Result<void> digest_text_into_world_with(const storage::Storage& store, std::string_view text, std::string_view label,
                                         std::string_view source_kind, const DigestWorld& digest) {
  auto got = TRY(digest(known_entities_block(store, text), text));
  retire_ended_facts(store, got.retired, vclock::get().now_ms());
  const storage::EntitySource source{"", std::string(label), std::string(text), std::string(source_kind)};
  for (const auto& update : got.entities) storage::upsert_world_entity(store, sighting_of(update), source);
  return {};
}

void retire_ended_facts(const storage::Storage& store, const std::vector<deliberation::RetiredFact>& retirements,
                        int64_t now) {
  for (const auto& r : retirements) {
    auto person = storage::find_person_by_name(store, r.person);
    if (!person) continue;
    if (storage::retire_person_fact_observed(store, *person, r.kind, r.value, now))
      vlog::info("world", "retired {}'s {} = {} -- the record says it ended", vlog::content(r.person), r.kind,
                 vlog::content(r.value));
  }
}

}  // namespace jobs
