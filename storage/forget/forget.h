#pragma once
// Forgetting one thing the memory holds (a person, a world entity, a
// meeting, a stretch of activity, a learned procedure, a workstream): a
// manifest of what goes, what is only unlinked and what stays, and, when
// applied, writes that each touch exactly as many rows as the manifest
// listed, all in one transaction or none.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

struct sqlite3;

namespace storage {

class Storage;

// One group of a manifest: its heading, its first 12 lines and how many
// things it stands for.
struct ForgetSection {
  std::string label;
  std::vector<std::string> items;
  int64_t total = 0;
};

// The first 12 lines are kept; the total is the number of lines given.
ForgetSection forget_section(std::string label, std::vector<std::string> lines);

// What one forget shows and did.
struct ForgetManifest {
  std::string kind;   // "person", "entity", "meeting", "episode", "procedure" or "workstream"
  std::string id;     // as given ("kind:name" for an entity)
  std::string title;  // the thing's own name
  std::vector<ForgetSection> removes;
  std::vector<ForgetSection> unlinks;
  std::vector<ForgetSection> stays;
  bool applied = false;
};

// {"label", "items", "total"} / {"kind", "id", "title", "removes",
// "unlinks", "stays", "applied"}, keys in that order.
jsonx::ordered_json forget_section_json(const ForgetSection& s);
jsonx::ordered_json forget_manifest_json(const ForgetManifest& m);

// Gathers the manifest of one thing and, with apply, carries it out; both
// in one transaction held under the database lock (a preview is rolled
// back). A person named as one of self_names (Unicode case folded) is never
// forgotten. The error is a sentence for the user or the database's text,
// and nothing was changed.
Result<ForgetManifest> forget(const Storage& store, std::string_view kind, std::string_view id, bool apply,
                              const std::vector<std::string>& self_names, int64_t now_ms);

// ---- Pieces the forget branches of other stores share ----

// The counts a forget reads, each one fixed statement over ?1 (and ?2).
enum class RowCount {
  messages_of_person,          // ?1 person id
  commitment_events_of_person, // ?1 person id
  digests_of_episode,          // ?1 episode id
  captures_during_episode,     // ?1 episode id
  digests_of_meeting,          // ?1 meeting note id
  edge_scan_mark_of_meeting,   // ?1 meeting note id
  uses_of_procedure,           // ?1 procedure id
  evidence_of_procedure,       // ?1 procedure id
};

// On a held connection: the count, or the database's error text.
Result<int64_t> count_rows(sqlite3* conn, RowCount which, std::string_view first,
                           std::optional<std::string_view> second = std::nullopt);

// On a held connection: runs one of a forget's fixed write statements with
// the values bound to ?1, ?2, ... and fails when it changed another number
// of rows than the manifest listed ("{label}: the manifest listed {} row(s)
// but {} matched -- nothing was changed"), or with "{label}: {error}".
Result<void> expect_manifest_rows(sqlite3* conn, std::string_view statement,
                                  std::initializer_list<std::string_view> values, int64_t listed,
                                  std::string_view label);

// ---- Learned procedures behind a forget ----

// Whose learned procedures a forget looks for: a person's own, or those
// learned from one stretch of activity.
struct ProcedureSelector {
  enum class Kind { person, episode_source } kind = Kind::person;
  std::string id;
};

struct MatchedProcedure {
  std::string id, kind, title;
};
struct MatchedEvidence {
  int64_t id = 0;
  std::string procedure_id;
  std::string excerpt;
};
// Procedures learned only from the thing, and the evidence rows of other
// procedures that came from it.
struct ProcedureMatches {
  std::vector<MatchedProcedure> procedures;
  std::vector<MatchedEvidence> evidence;
};

// "How you work: learned only from this" and "Examples behind other things
// Nimbo learned about how you work".
std::vector<ForgetSection> procedure_groups(const ProcedureMatches& matches);

}  // namespace storage

namespace storage::held {

// On a held connection: "subject → relation → object" of every statement
// naming the entity (ASCII case ignored).
Result<std::vector<std::string>> entity_statements_about(sqlite3* conn, std::string_view name);

// On a held connection: "{app}, {title}: {n} message(s)" per conversation
// holding the person's messages, most first.
Result<std::vector<std::string>> message_counts_for_person(sqlite3* conn, std::string_view person_id);

// On a held connection: deletes a procedure with its uses and evidence,
// each step checked against a count read just before.
Result<void> delete_procedure_counted(sqlite3* conn, std::string_view procedure_id);

}  // namespace storage::held
