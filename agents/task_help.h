#pragma once
// Help cards for one open loop or a spoken request, finished pieces of
// writing asked for out loud, and the pool of the user's own writing the
// writing voice measures against.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "storage/events/events.h"
#include "storage/loops/loops.h"
#include "storage/notes/notes.h"
#include "storage/writing/writing.h"

namespace storage {
class Storage;
}
namespace vector_store {
struct VectorStore;
}

namespace task_help {

// One item of a card: a fact, a step's or point's title, or a whole message.
// Read back from a page: an object (body may be left out, then empty, but
// not null) or an array of the three values.
struct Suggestion {
  static constexpr const char* record_name = "Suggestion";
  static constexpr std::string_view fields_[] = {"text", "body", "why"};
  static constexpr std::span<const std::string_view> fields{fields_};
  std::string text, body, why;
  bool operator==(const Suggestion&) const = default;
  static Result<Suggestion> read_record(const nlohmann::json& v);
};

// What a card read back without `list_kind` lays its list out as.
inline constexpr std::string_view default_list_kind = "points";

// The card, in the key order pages see it. Read back as that object (a key
// given twice refused) or as an array of the nine values.
struct TaskHelp {
  static constexpr const char* record_name = "TaskHelp";
  static constexpr std::string_view fields_[] = {"task_id", "action", "drafts_label", "headline", "intro",
                                                 "list_kind", "knows",  "drafts",       "voice"};
  static constexpr std::span<const std::string_view> fields{fields_};
  std::string task_id, action, drafts_label, headline, intro, list_kind;
  std::vector<Suggestion> knows;
  std::vector<Suggestion> drafts;
  std::optional<storage::VoiceMatch> voice;  // reply and nudge cards with drafts
  static Result<TaskHelp> read_record(const nlohmann::json& v);
};
nlohmann::ordered_json to_json(const Suggestion& s);
nlohmann::ordered_json to_json(const TaskHelp& card);

// How far a written piece sounds like the user's own writing.
struct VoiceFit {
  bool matched = false;
  int percent = 0;  // 0..100
};

// A finished piece of writing, with where it goes.
struct Piece {
  std::string title, body;
  std::optional<VoiceFit> voice;
  std::string kind;
  std::string app;  // the destination app the voice was measured for
};

// ---- The services above this folder that cards and pieces use ----

// Where a piece of writing goes: the app and the thread, both trimmed; a
// finished piece is long writing, a card's draft a message.
struct VoiceContext {
  std::string app, thread;
  bool long_form = false;
  static VoiceContext make(std::string_view app, std::string_view thread, bool long_form = false);
};
// A text with how much it sounds like the user (none: not scored).
struct RankedText {
  std::string text;
  std::optional<int> percent;
};
// The writing voice, set at start-up. Unset: no style block, the given
// order unscored, no takes offered, no rules, a piece left unmeasured.
struct VoiceHooks {
  std::function<std::string(const storage::Storage&, const VoiceContext&)> style_block;
  std::function<std::vector<RankedText>(const storage::Storage&, const VoiceContext&,
                                        const std::vector<std::string>&)>
      rank;
  std::function<void(const storage::Storage&, std::string_view purpose, const VoiceContext&,
                     const std::vector<RankedText>&)>
      offer_takes;
  std::function<std::optional<storage::VoiceMatch>(const storage::Storage&, const VoiceContext&,
                                                   const std::vector<std::optional<int>>&)>
      rules_block;
  std::function<Piece(const storage::Storage&, std::string_view title, std::string_view text, std::string_view kind,
                      const VoiceContext&)>
      general_style_note;
};
void set_voice_hooks(VoiceHooks hooks);

// The hybrid search of captured events lives with the command bodies, a
// layer above; start-up hands it in. Unset, it finds nothing.
using Search = std::function<std::vector<storage::Event>(const storage::Storage&, const vector_store::VectorStore&,
                                                         std::string_view query, int64_t now_ms)>;
void set_search(Search search);

// ---- Cards and pieces ----

// The card for one loop; `request` is what the user just said, or empty.
Result<TaskHelp> help_for_task(const storage::Storage& store, const vector_store::VectorStore& vectors,
                               std::string_view task_id, std::string_view request);
// A card for a request that belongs to no loop.
Result<TaskHelp> help_for_request(const storage::Storage& store, const vector_store::VectorStore& vectors,
                                  std::string_view request);
// The piece asked for; "not a writing request" when nothing new was asked.
Result<Piece> write_piece(const storage::Storage& store, const vector_store::VectorStore& vectors,
                          std::string_view request, const std::vector<std::string>& turns,
                          const std::optional<storage::Task>& loop);

// The Markdown of a note made from a card.
std::string note_body(std::string_view title, const TaskHelp& card);

// ---- Reading the model's answers ----

std::optional<TaskHelp> read_card(std::string_view answer, std::string_view task_id, std::string_view action,
                                  bool reply_mode);
std::optional<Suggestion> suggestion_from(const nlohmann::json& v, bool clean);
struct Split {
  std::string lead_in;
  std::vector<std::string> items;
};
std::optional<Split> split_numbered(std::string_view text);
std::pair<std::string, std::string> title_and_body(std::string_view part);
std::string clean_item(std::string_view text);

// The model's piece, read: defaults "Draft" and "other"; "not a writing
// request" for kind none; "could not read the model's answer: ..." else.
struct PieceAnswer {
  std::string title, kind, goes_to, to, text;
};
Result<PieceAnswer> read_piece(std::string_view answer);
// The app a piece goes to, and the conversation (an email's recipient).
VoiceContext destination(const PieceAnswer& answer);

// ---- The user's own writing ----

// Their longer own posts (at most 200) and outgoing messages of 120 to 4000
// characters (at most 400), newest first. A failed read leaves its list
// empty.
your_voice::OwnWritingPool own_writing_pool(const storage::Storage& store);

}  // namespace task_help
