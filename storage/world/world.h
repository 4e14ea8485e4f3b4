#pragma once
// The world-entities store: the named things around the user (people,
// organisations, projects, things, tastes) with a summary and a status that
// may ask something of the reader, every earlier version, the statuses the
// reader settled and the sources already folded in; and the memory graph
// drawn from the whole memory.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

struct sqlite3;

namespace storage {

class Storage;

// Where one sighting came from.
struct EntitySource {
  // The conversation it was read in; empty when not from a thread.
  std::string conversation_id;
  // The app it was read in.
  std::string app;
  // The whole source text, from which quotes are cut.
  std::string text;
  // "thread", "episode" or "meeting".
  std::string origin;
};

// One sighting of an entity as a writer hands it over.
struct EntitySighting {
  std::string name;
  std::string kind;  // "person", "org", "project", "thing", "preference", ...
  std::string summary;
  std::optional<std::string> status;
  std::optional<std::string> status_kind;  // "action_needed", "awaiting" or "informational"
  std::optional<int64_t> status_until;
  // What a person is to the user, and further facts from the same
  // sighting ("role", "employer", "works_on"); kind "person" only.
  std::optional<std::string> relation;
  std::vector<std::pair<std::string, std::string>> facts;
};

// An entity as the prompts read it.
struct WorldEntity {
  std::string name;
  std::string kind;
  std::string summary;
  std::optional<std::string> status;
  int64_t updated_at = 0;
  // The current "relation" fact of the person the entity stands for.
  std::optional<std::string> relation;
};
jsonx::ordered_json world_entity_json(const WorldEntity& e);

// A summary and status an entity held before it was replaced.
struct WorldEntityVersion {
  std::string summary;
  std::optional<std::string> status;
  std::string reason;  // "observed" or "user_correction"
  int64_t held_from = 0;
  int64_t replaced_at = 0;
};
jsonx::ordered_json world_entity_version_json(const WorldEntityVersion& v);

// Whether a trimmed name is worth an entity: 3 or more characters, no
// slash, starting with a letter or digit, not only a number, no digit in
// a single word of 5 or more characters, and an upper-case letter when it
// has letters with case.
bool entity_name_acceptable(std::string_view trimmed);

// Records one sighting: refused names and the reader's own names are only
// logged; otherwise the previous version is kept when the words change,
// the row is created or updated, and for a person the relation and facts
// are observed.
void upsert_world_entity(const Storage& store, const EntitySighting& sighting, const EntitySource& source);

// The user's correction; false when the summary is empty or no row
// changed.
bool correct_world_entity(const Storage& store, std::string_view name, std::string_view kind,
                          std::string_view summary, std::optional<std::string_view> status);

// Earlier versions, newest replacement first.
std::vector<WorldEntityVersion> world_entity_history(const Storage& store, std::string_view name,
                                                     std::string_view kind, int64_t limit);

// The 100 most recently updated entities; with names (lower case), those
// whose name contains one of them come first. At most limit.
std::vector<WorldEntity> world_entities_for(const Storage& store, const std::vector<std::string>& names,
                                            size_t limit);

struct EntityStatus {
  std::optional<std::string> status;
  std::optional<int64_t> status_since;
};
std::optional<EntityStatus> status_of_entity(const Storage& store, std::string_view name, std::string_view kind);

// The reader says a status is handled: the entity named exactly so
// (Unicode case folded) or, when there is none, the entities whose names
// hold the name as a whole word lose their status, which is remembered as
// settled. The (name, status) pairs settled; nothing for a name under 2
// bytes.
std::vector<std::pair<std::string, std::string>> clear_entity_status(const Storage& store, std::string_view name);

void set_status_class(const Storage& store, int64_t row_id, std::string_view status_kind,
                      std::optional<int64_t> status_until);

struct StatusToClassify {
  int64_t row_id = 0;
  std::string status;
  std::string noticed_on;  // local YYYY-MM-DD of updated_at
};
// Unclassified statuses, newest first.
std::vector<StatusToClassify> statuses_needing_classification(const Storage& store, int64_t limit);

// Clears informational statuses last updated before the cutoff; how many.
int64_t expire_stale_informational_statuses(const Storage& store, int64_t cutoff);

std::vector<std::pair<std::string, std::string>> settled_statuses_since(const Storage& store, int64_t since);

// Folds rows whose names differ only in ASCII case into one (person over
// org over project over thing, then the newest), keeping the longer
// summary, a status when the keeper had none, what the keeper lacked and
// the folded rows' versions. How many rows went.
int64_t merge_same_name_entities(const Storage& store);

std::vector<std::string> entity_names(const Storage& store);
void clear_world_entities(const Storage& store);
void mark_world_digested(const Storage& store, std::string_view source_kind, std::string_view source_id);

// ---- The memory graph ----

struct GraphNode {
  std::string id;
  std::string label;
  std::string kind;
  std::string detail;
  std::optional<std::string> person_id;
};

struct GraphLink {
  std::string source;
  std::string target;
  std::string label;
  std::string kind;  // "relation", "mention", "task" or "associative"
  bool strong = false;
  double strength = 0;
};

struct MemoryGraph {
  std::vector<GraphNode> nodes;
  std::vector<GraphLink> links;
  uint64_t unconnected = 0;
};
jsonx::ordered_json memory_graph_json(const MemoryGraph& g);

// The user, the people and things around them, open loops, workstreams,
// meetings and the links between them; a failing read contributes nothing.
MemoryGraph memory_graph(const Storage& store);

}  // namespace storage

namespace storage::held {

// On a held connection: an entity of that name exists (ASCII case
// ignored, any kind).
bool entity_name_known(sqlite3* conn, std::string_view name);

}  // namespace storage::held
