#pragma once
// Carrying out an approved action card: the approval only a confirmation
// can make, the dispatch by kind and the small steps that touch no Google
// service.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/action_cards.h"
#include "core/result.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace actions {

class Approval;
Result<PendingAction> confirm(shell::App& app, std::string_view id, const std::optional<std::string>& choice,
                              std::optional<int64_t> revision);
std::optional<std::string> confirm_by_voice(const storage::Storage& store, std::string_view id);

// Proof that the user approved one card, by tap or by voice. Only the
// confirmation paths make one, so no model text can reach `run`.
class Approval {
 public:
  enum class Via { tap, voice };
  const std::string& id() const { return id_; }
  Via via() const { return via_; }
  int64_t at() const { return at_; }

 private:
  Approval(std::string id, Via via, int64_t at) : id_(std::move(id)), via_(via), at_(at) {}
  friend Result<PendingAction> confirm(shell::App&, std::string_view, const std::optional<std::string>&,
                                       std::optional<int64_t>);
  friend std::optional<std::string> confirm_by_voice(const storage::Storage&, std::string_view);
  std::string id_;
  Via via_;
  int64_t at_;
};

// What a carried-out card shows: its sentence and, when there is one, the
// link to what was made.
struct RunResult {
  std::string text;
  std::optional<std::string> link;
};

// Carries out the approved card (its id must match the approval) and
// returns when every request has finished.
Result<RunResult> run(const storage::Storage& store, const Approval& approval, const PendingAction& card,
                      const std::optional<std::string>& choice);

// The string at key, or empty when absent or not a string.
std::string str_field(const nlohmann::json& obj, std::string_view key);
std::string str_field(const nlohmann::ordered_json& obj, std::string_view key);

// Starts the installed application whose desktop entry is named so; does
// not wait. False when there is none or it could not start.
bool open_app(std::string_view name);
// Opens a web address in the user's browser; "couldn't open it: {}" when
// that failed.
Result<void> open_url(std::string_view url);

// The builders of the writing step that carrying out reaches through
// start-up: the deck builder and the voice-draft bookkeeping after a send.
struct RunHooks {
  std::function<Result<RunResult>(const storage::Storage&, const nlohmann::ordered_json& spec,
                                  const std::optional<std::string>& replace)>
      build_deck;
  std::function<void(const storage::Storage&, std::string_view body)> sent_mail;
};
void set_run_hooks(RunHooks hooks);
RunHooks run_hooks();

// The steps of each kind, for the dispatch. Each blocks until its last
// request has finished; what was done before a failure stays done.
Result<RunResult> send_mail(const storage::Storage& store, const PendingAction& card,
                            const std::optional<std::string>& choice);
Result<RunResult> create_event(const storage::Storage& store, const nlohmann::ordered_json& payload,
                               std::string_view card_id);
Result<RunResult> move_event(const storage::Storage& store, const nlohmann::ordered_json& payload);
Result<RunResult> cancel_events(const storage::Storage& store, const nlohmann::ordered_json& payload);
Result<RunResult> create_doc(const storage::Storage& store, const nlohmann::ordered_json& payload);
Result<RunResult> create_sheet(const storage::Storage& store, const nlohmann::ordered_json& payload);
// Calendar follow-ups: the guests as Google takes them, and the meeting
// loops told about a new, moved or cancelled meeting.
nlohmann::json attendee_entries(const nlohmann::ordered_json& payload);
void note_new_meeting(const storage::Storage& store, const nlohmann::ordered_json& payload);
void note_calendar_change(const storage::Storage& store, const nlohmann::ordered_json& entry, bool moved,
                          int64_t new_start_ms);
// The non-negative sheet ids of a create reply's "sheets", in order.
std::vector<int64_t> sheet_ids(const nlohmann::json& sheets);

// Mail: a header value as one encoded word when it is not ASCII, standard
// base64, and a header of a Gmail message (name compared without case).
std::string mime_header_text(std::string_view text);
std::string base64_standard(std::string_view bytes);
std::optional<std::string> message_header(const nlohmann::json& message, std::string_view name);
// A file as it goes into a message.
struct MailFile {
  std::string name;
  std::string type;
  std::string content;
};
// Appends the MIME message to `out`: To, Subject, the threading headers,
// the text and the files in base64 lines of 76. File contents are released
// as they are encoded, so the raw files and the message are not all held.
void append_mime(std::string& out, const std::vector<std::string>& to, std::string_view subject,
                 const std::vector<std::pair<std::string, std::string>>& threading, std::string_view body,
                 std::vector<MailFile>& files);
// The attachments' budget before encoding.
inline constexpr size_t kMailAttachBudget = 18'874'368;

// Copies a message card's text for another app and opens that app.
Result<RunResult> copy_message(const nlohmann::ordered_json& payload);

}  // namespace actions
