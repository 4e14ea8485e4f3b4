#pragma once
// The session store: sessions and their turns, the chat list, the
// exchanges read back as conversation context, answer sources, ratings,
// voice turns and stored model answers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "core/speed.h"

struct sqlite3;

namespace storage {

class Storage;
struct Event;

// One chat of the chat list; updated_at is the session's end, or its start
// when it was never closed.
struct ChatSummary {
  std::string id;
  std::string title;
  int64_t started_at = 0;
  int64_t updated_at = 0;
};

// Voice turns: (turn time in epoch ms, wait in ms) for turns in [from, until).
// Reads never fail: an engine error reads as no turns.
std::vector<std::pair<int64_t, int64_t>> voice_reply_waits(const Storage& store, int64_t from_ms, int64_t until_ms);

// Sessions. open_session inserts an open session
// titled "{source app} session" with status "assisted" and answers its new
// id, or none when the row could not be written; the updates change
// nothing for an unknown id and drop a failed write.
std::optional<std::string> open_session(const Storage& store, std::string_view source_app, std::string_view kind,
                                        int64_t started_at);
void close_session(const Storage& store, std::string_view id, int64_t ended_at);
// Whether a session with this id is stored (a deleted chat's is not); an
// error when the table could not be read.
Result<bool> session_exists(const Storage& store, std::string_view id);
void update_session_title(const Storage& store, std::string_view id, std::string_view title);
// Records the app a session was last seen in; a failed write throws
// StorageError ("failed to update session source_app: ...").
void touch_session_app(const Storage& store, std::string_view id, std::string_view source_app);
// The first five captured texts with ts_utc in [from, to], oldest first,
// each cut to 1500 characters; a failed query throws StorageError.
std::vector<std::string> get_session_content_sample(const Storage& store, int64_t from, int64_t to);
// Chats with at least one turn, most recently active first, at most
// limit; a failed read gives an empty list.
std::vector<ChatSummary> list_chats(const Storage& store, int64_t limit);
// Deletes a session of kind "chat" with its turns, both or neither; false
// when the id is not a chat (or the delete failed).
bool delete_chat(const Storage& store, std::string_view id);

// Deletes every stored model answer; how many rows went (0 when the delete
// failed).
int64_t clear_model_answers(const Storage& store);

// ---- Turns, answer sources and exchanges ----

// One source shown under an answer.
struct AnswerSource {
  int64_t event_id = 0;
  std::string app;
  std::optional<std::string> title;
  int64_t ts = 0;
  std::optional<std::string> url;
  bool operator==(const AnswerSource&) const = default;

  // At most `max` sources, one per event in the given order, skipping an
  // event whose app and title repeat an earlier source.
  static std::vector<AnswerSource> from_events(const std::vector<Event>& events, size_t max);
};

// {"event_id", "app", "title", "ts", "url"} in that order; a missing title
// is null, a missing address leaves "url" out.
nlohmann::ordered_json answer_source_json(const AnswerSource& s);
// A stored list of sources: a JSON array of such objects. Anything else
// (not JSON, a repeated key, an object without its keys) reads as empty.
std::vector<AnswerSource> parse_answer_sources(std::string_view text);

// One entry of the session list; duration_minutes counts to now while the
// session is open.
struct SessionRow {
  std::string id, title, kind, source_app;
  int64_t started_at = 0;
  int64_t duration_minutes = 0;
  std::string status;
};

struct SessionTurn {
  std::string speaker, text;
  int64_t created_at = 0;
  std::vector<AnswerSource> sources;
};

// A voice or chat session with its number of turns.
struct AskSession {
  std::string id, title;
  int64_t started_at = 0;
  int64_t turns = 0;
};

// A question and the answer given to it, either possibly empty.
struct Exchange {
  std::string question, answer;
  bool operator==(const Exchange&) const = default;
};

// Stored turns, newest first, paired into exchanges running oldest first.
// Of several answers in a row the newest is kept. An answer left over
// before the oldest question is paired with a note that Nimbo wrote first
// when `session_start_read` (the rows reach back to the session's first
// turn), and dropped otherwise.
std::vector<Exchange> pair_exchanges(const std::vector<std::pair<std::string, std::string>>& speaker_text_newest_first,
                                     bool session_start_read);

// The newest sessions, at most limit. Throws StorageError ("failed to
// prepare sessions query" / "failed to query sessions").
std::vector<SessionRow> list_sessions(const Storage& store, int64_t limit);
// The turns of a session in order. Throws StorageError ("failed to prepare
// session_turns query" / "failed to query session_turns").
std::vector<SessionTurn> get_session_turns(const Storage& store, std::string_view session_id);
// Appends a turn with the next index of its session and the person its
// text names; a failure is logged and nothing is inserted. The new row's id.
std::optional<int64_t> insert_session_turn(const Storage& store, std::string_view session_id,
                                           std::string_view speaker, std::string_view text);
// A chat question stored before its answer is written, so a program that
// stops meanwhile still lists the chat with it. While it waits it is not
// read as an exchange of its own chat; released, its row goes (the answer
// stores the exchange itself). The row's id, none when it was not stored.
std::optional<int64_t> hold_question(const Storage& store, std::string_view session_id, std::string_view question);
void release_question(const Storage& store, std::string_view session_id, std::string_view question, int64_t turn_id);
// Writes the sources into the session's newest answer turn; nothing for an
// empty list or a failed write.
void set_last_answer_sources(const Storage& store, std::string_view session_id,
                             const std::vector<AnswerSource>& sources);
// These read none when no row matches or the read fails.
std::optional<std::string> newest_session_titled(const Storage& store, std::string_view title);
std::optional<std::string> get_open_session_id(const Storage& store);
std::optional<std::string> get_most_recent_session_id_for_app(const Storage& store, std::string_view source_app);
// A chat with at least one turn (false for any other kind, or a failure).
bool session_has_turns(const Storage& store, std::string_view session_id);
// Voice and chat sessions with turns, newest first; empty on failure.
std::vector<AskSession> recent_ask_sessions(const Storage& store, int64_t limit);
// The last n exchanges of a session / of all sessions since a time, oldest
// first; empty on failure. A held question (above) is not among them.
std::vector<Exchange> recent_session_exchanges(const Storage& store, std::string_view session_id, int64_t n);
std::vector<Exchange> recent_ask_exchanges_since(const Storage& store, int64_t since, int64_t n);
// The user's own voice and chat turns of 12 characters or more from the 30
// days before now, newest first, at most 40: (text, created_at). Empty on
// failure.
std::vector<std::pair<std::string, int64_t>> user_turns_since(const Storage& store, int64_t now);

// ---- Ratings and voice turns ----

// Stores (good set) or takes back (good unset) the rating of one answer in
// one chat; the table is made on first use. Failures are ignored.
void rate_answer(const Storage& store, std::string_view chat_id, std::string_view question, std::string_view answer,
                 std::optional<bool> good, int64_t rated_at);

// The timings of one spoken reply.
struct VoiceTiming {
  int64_t waited_ms = 0, total_ms = 0, think_ms = 0, speak_ms = 0, tool_calls = 0;
  bool filler = false;
};
// One voice_turns row; a failed insert is ignored.
void record_voice_turn(const Storage& store, std::string_view session_id, int64_t at, const VoiceTiming& timing);

}  // namespace storage

namespace storage::held {

// On a held connection: the texts of the turns that name a person, newest
// first, or the error's text.
Result<std::vector<std::string>> turns_about_person(sqlite3* conn, std::string_view person_id);

}  // namespace storage::held

namespace speed {

// The report for the assistant: log files plus the voice turns of the store.
std::string report(const storage::Storage& store, int64_t now_ms);

}  // namespace speed
