#pragma once
// The procedures store: what Nimbo learned of how the user works (the
// playbook), the evidence behind each item and each time one was shown to
// the model; the reads the learner and the prompt blocks take from it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "storage/forget/forget.h"

struct sqlite3;

namespace procedural {

struct Procedure {
  std::string id;
  std::string kind;
  std::string scope;
  std::optional<std::string> person_id;
  std::optional<std::string> person;
  std::string title;
  std::string body;
  std::vector<std::string> steps;
  std::string trigger;
  std::string confidence;
  std::string status;
  std::string origin;
  int64_t support = 0;
  int64_t against = 0;
  int64_t days_seen = 0;
  int64_t uses = 0;
  std::optional<int64_t> last_used_at;
  int64_t first_seen_at = 0;
  int64_t last_seen_at = 0;
  int64_t updated_at = 0;
  std::optional<std::string> retired_reason;
  std::optional<std::vector<float>> embedding;
};

// One evidence row as read back.
struct Evidence {
  std::string stance, source_kind, source_id;
  std::optional<std::string> person_id;
  std::string excerpt;
  int64_t seen_at = 0;
};

// One piece of evidence the learning material offers under a token.
struct Source {
  std::string kind;  // episode, message, task, turn, instruction, draft, video_work, video_judged
  std::string id;
  std::optional<std::string> person_id;
  std::string excerpt;
  int64_t seen_at = 0;
};

// A procedure about to be written.
struct NewProcedure {
  std::string kind, scope, title, body, trigger;
  std::vector<std::string> steps;
  std::optional<std::string> person_id;
};

struct SentMessage {
  std::string text, app_name, title;
  std::optional<std::string> person_id;
  int64_t id = 0;
  int64_t ts = 0;
  bool is_group = false;
};

struct ChatTurn {
  int64_t id = 0;
  std::string session_id, speaker, text;
  int64_t created_at = 0;
  std::optional<std::string> person_id;
};

struct DismissedTask {
  std::string id, description, source_app_name, classification, reasoning;
  int64_t updated_at = 0;
  std::optional<std::string> person_id;
};

// Whitespace runs made one blank; longer than n characters, cut to n (back
// to the last blank past half of n) with "…".
std::string clip(std::string_view text, size_t n);

// Little-endian 32-bit floats; a last group of fewer than 4 bytes is ignored.
std::vector<float> decode_embedding(std::string_view blob);

// Whether a learned item is the user's own (taught or confirmed by them).
bool is_theirs(const Procedure& p);

// On a connection held under the database lock.
// The new id, or none when the row could not be written.
std::optional<std::string> insert_procedure(sqlite3* conn, const NewProcedure& item, std::string_view origin,
                                            std::string_view confidence, int64_t now);
std::vector<Evidence> evidence_rows(sqlite3* conn, std::string_view procedure_id, int64_t limit);
std::vector<std::string> uses_between(sqlite3* conn, int64_t from, int64_t to);
// Works out the counts, confidence and seen times again from the evidence;
// may retire a learned item the evidence now goes against.
void recount(sqlite3* conn, std::string_view procedure_id, int64_t now);
bool add_evidence(sqlite3* conn, std::string_view procedure_id, std::string_view stance, const Source& source);
void set_embedding(sqlite3* conn, std::string_view procedure_id, const std::vector<float>& vector);
// When a routine happens, in words, from its episodes' own times.
std::string routine_timing(sqlite3* conn, std::string_view procedure_id);
// The same words from a list of times (what routine_timing measures).
std::string timing_words(const std::vector<int64_t>& times_ms);
std::vector<SentMessage> sent_messages(sqlite3* conn, int64_t from, int64_t to);

}  // namespace procedural

namespace storage {

class Storage;

// The procedures whose status is "active", latest last_seen_at first.
std::vector<procedural::Procedure> active_procedures(const Storage& store);
// Active or rejected, in no particular order.
std::vector<procedural::Procedure> live_procedures(const Storage& store);
// Active first, then rejected, then the rest; latest seen first in each.
std::vector<procedural::Procedure> all_procedures(const Storage& store);
std::vector<procedural::Procedure> procedures_needing_embedding(const Storage& store, int64_t limit);
std::vector<procedural::Evidence> procedure_evidence(const Storage& store, std::string_view id, int64_t limit);
// The procedures used from 180 s before to 5 s after a turn's time.
std::vector<std::string> procedures_used_between(const Storage& store, int64_t turn_created_at);
std::vector<procedural::SentMessage> sent_messages_between(const Storage& store, int64_t from, int64_t to);
std::vector<procedural::ChatTurn> chat_turns_between(const Storage& store, int64_t from, int64_t to);
std::vector<procedural::DismissedTask> dismissed_tasks_between(const Storage& store, int64_t from, int64_t to);

// Writes. Each takes the database lock for its own statements.
std::optional<std::string> add_learned_procedure(const Storage& store, const procedural::NewProcedure& item,
                                                 int64_t now, const std::vector<procedural::Source>& sources,
                                                 const std::optional<std::vector<float>>& embedding);
std::optional<std::string> add_taught_procedure(const Storage& store, std::string_view kind, std::string_view scope,
                                                std::string_view title, std::string_view body,
                                                const std::vector<std::string>& steps, int64_t now);
void support_procedure(const Storage& store, const std::vector<procedural::Source>& sources, std::string_view id,
                       std::string_view kind, int64_t now);
void contradict_procedure(const Storage& store, const std::vector<procedural::Source>& sources, std::string_view id,
                          std::string_view stance, int64_t now, const std::optional<procedural::Procedure>& before);
void revise_procedure(const Storage& store, std::string_view id, std::string_view title, std::string_view body,
                      const std::vector<std::string>& steps, std::string_view trigger,
                      const std::optional<std::vector<float>>& vector, int64_t now);
void retire_procedure(const Storage& store, std::string_view id, std::string_view reason, int64_t now);
int64_t edit_procedure(const Storage& store, std::string_view id, std::string_view title, std::string_view body,
                       const std::vector<std::string>& steps, int64_t now);
int64_t reject_procedure(const Storage& store, std::string_view id, int64_t now);
int64_t confirm_procedure(const Storage& store, std::string_view id, int64_t now);
void set_procedure_embedding(const Storage& store, const std::vector<procedural::Procedure>& procedures,
                             const std::vector<std::vector<float>>& vectors);
void note_procedure_use(const Storage& store, const std::vector<std::string>& ids, std::string_view surface,
                        int64_t now);
// Retires stale habits and the weakest hunches past 150; drops old uses.
int64_t prune_procedures(const Storage& store, int64_t now);

}  // namespace storage

namespace storage::held {

// On the held connection of a forget: the procedures learned only from
// the selected person or stretch, and the evidence of others taken from it.
Result<ProcedureMatches> forget_procedure_matches(sqlite3* conn, const ProcedureSelector& selector);
// Deletes them (each step checked against its count) and recounts the
// procedures that lost evidence.
Result<void> delete_procedure_evidence_item(sqlite3* conn, const ProcedureMatches& matches, int64_t now_ms);

}  // namespace storage::held
