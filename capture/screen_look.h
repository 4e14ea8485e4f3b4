#pragma once
// Acting in other apps' text boxes: finding boxes, reading the one with the
// cursor, bringing a window forward, typing, sending and clearing a draft,
// and the model's consent check before each act.
//
// Every length compared here counts code points, as AT-SPI does on the
// other side.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "platform/atspi.h"
#include "platform/clipboard.h"
#include "platform/keys.h"
#include "platform/x11.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace screen_look {

// What acting reaches of the desktop. The program installs the AT-SPI bus,
// the XTest keyboard and the window manager; tests install the in-memory
// tree, its keyboard and a window list of their own.
struct Desk {
  std::shared_ptr<ax::Accessibility> ax;
  std::shared_ptr<keys::Keyboard> keys;
  std::shared_ptr<x11::Windows> windows;
  std::shared_ptr<clip::Clipboard> clipboard;
  // Waits for the other app to react; a test moves its clock instead.
  std::function<void(int64_t ms)> pause;
};
void install_desk(std::shared_ptr<Desk> desk);
// Installs the real desktop's desk over the process's accessibility bus;
// fails without a display (nothing can be acted on then).
Result<void> open_desk(std::shared_ptr<ax::Accessibility> bus);
// The installed desk, or none (no display).
std::shared_ptr<Desk> desk();
// Waits through the desk's pause (a real sleep without one).
void pause_ms(int64_t ms);

// ---- text boxes ----

enum class BoxTextState : uint8_t { Empty = 0, HasText = 1, Unknown = 2 };

struct FieldInfo {
  std::vector<std::string> labels;
  double x = 0, y = 0, width = 0, height = 0;
  BoxTextState state = BoxTextState::Unknown;
};
using BoxList = std::vector<std::pair<FieldInfo, ax::Element>>;
// The box's first label, or "text".
std::string display_name(const FieldInfo& f);

struct BoxReading {
  uint64_t length = 0;              // code points
  std::optional<std::string> text;  // none when the box hides its text
};

struct Win {
  std::string owner_name;
  std::string title;
  double width = 0, height = 0, x = 0, y = 0;
  uint32_t window_number = 0;
  int32_t owner_pid = 0;
};

// Why an act in another app did not happen.
struct NothingToType {};
struct NoWindow {};
struct Refused { std::string sentence; };
struct NotInFront { std::string app; };
struct PasswordField {};
struct NoTextBox {};
struct SelectionWouldBeReplaced {};
struct EarlierTextStillThere {};
struct BoxHasText {};
struct NoSuchBox { std::string asked; };
struct SeveralBoxes { std::string asked; std::vector<std::string> names; };
struct NamedBoxHasText { std::string name; };
struct CannotFocus { std::string name; };
struct WaitingForClick { std::string name; };
struct CursorUnknown { std::string name; };
struct CouldNotType { std::string app; };
struct WordsDontShow { std::string app; };
using TypeOutcome =
    std::variant<NothingToType, NoWindow, Refused, NotInFront, PasswordField, NoTextBox, SelectionWouldBeReplaced,
                 EarlierTextStillThere, BoxHasText, NoSuchBox, SeveralBoxes, NamedBoxHasText, CannotFocus,
                 WaitingForClick, CursorUnknown, CouldNotType, WordsDontShow>;

struct Found { size_t index; };
struct NotFound {};
struct Several { std::vector<std::string> names; };
using BoxMatch = std::variant<Found, NotFound, Several>;

BoxList list_boxes(int pid);
BoxTextState box_state(const ax::Element& e);
// The focused element's state and selection length; (unknown, 0) when
// nothing is focused.
std::pair<BoxTextState, uint64_t> focused_box_state();
std::optional<BoxReading> read_focused_box();
bool focus_is_password();
// The focused element's string value; none when nothing is focused, it has
// no value, or it is a password field.
std::optional<std::string> focused_field_text();
bool focus_is_text_box();
std::string element_name(const ax::Element& e);
// The first label of the focused box, or "text".
std::string focused_box_name();
// The element's role, a search field told apart from a plain entry.
std::string box_role(ax::Accessibility& ax, const ax::Element& e);
BoxMatch match_box(const BoxList& boxes, std::string_view asked);
bool focus_in_box(const FieldInfo& box);
std::optional<TypeOutcome> focus_box(const BoxList& boxes, size_t index, bool allow_text);
bool wait_for_click(const FieldInfo& box);
bool put_cursor_at(const ax::Element& e, uint64_t position);
bool cursor_at_end();

// ---- windows ----

// Normal and dialog windows, front first; `on_screen_only` drops the
// unmapped and hidden (iconified) ones. This program's windows are left out.
std::vector<Win> list_windows(bool on_screen_only);
std::optional<Win> window_of_app();
bool owner_matches(std::string_view query, std::string_view owner);
std::expected<Win, TypeOutcome> bring_to_front(const std::optional<std::string>& app);
bool is_frontmost(int pid);
// The sentence for a window Nimbo never reads (a password or banking app,
// one of the user's private apps, a sensitive title, a title of money or
// keys), or none. Every read of the screen asks this first.
std::optional<std::string> sensitive_window_reason(const Win& w);
// The first part of that: the sentence when the window's app is one Nimbo
// never reads at all (a password manager, one of the user's private apps).
std::optional<std::string> private_app_reason(const Win& w);
// Where the refusal reads the user's excluded apps; start-up sets it to the
// store's list. A source that throws refuses every window (the check could
// not be made). Without a source no app counts as excluded.
void set_excluded_apps_source(std::function<std::vector<std::string>()> source);

// ---- comparing texts ----

std::string normalize_box_text(std::string_view t);
std::vector<std::string> words_of(std::string_view t);
bool box_shows(std::string_view box_text, std::string_view typed);
uint64_t text_length(std::string_view t);  // code points

// ---- keys ----

bool press_key(uint16_t code);
bool press_backspace(uint64_t count);

// ---- typing ----

struct Text { std::string text; };
struct Mention { std::string name; };
using Part = std::variant<Text, Mention>;

struct Typed {
  std::string app;
  std::vector<std::pair<std::string, bool>> mentions;
  std::optional<std::string> box;
  bool verified = false;
};

struct TypedDraft {
  std::optional<uint64_t> before, after;
  std::string app;
  std::string text;
  int64_t typed_at_ns = 0;  // monotonic
  bool hidden = false;
};

struct Gone {};
struct Present { uint64_t n; };
struct Unsure { std::string reason; };  // "changed" or "unreadable"
using DraftStatus = std::variant<Gone, Present, Unsure>;

// The last typing's record, when it is for `app` and younger than 900 s.
std::optional<TypedDraft> typed_draft_for(std::string_view app);
// The record regardless of app (still only within 900 s).
std::optional<TypedDraft> typed_draft();
void set_typed_draft(std::optional<TypedDraft> d);

std::expected<Typed, TypeOutcome> type_into_focused(std::string_view app, std::string_view text,
                                             const std::vector<std::string>& mentions, bool require_text_box,
                                             bool add_after, bool rich);
DraftStatus draft_in_box(const TypedDraft& draft, const std::optional<BoxReading>& reading);
std::vector<Part> split_mentions(std::string_view text, std::vector<std::string> mentions);
// The elements of an app's tree (of up to 8000) that carry the name's first
// word before the @-name is typed, by role, name and position, so that a
// suggestion list shows as new.
std::vector<std::string> mention_snapshot(int pid, std::string_view name);
std::optional<ax::Element> find_mention_suggestion(int pid, std::string_view name,
                                                   const std::vector<std::string>& snapshot, bool verbose);
// The trimmed, non-empty strings of the "mention" array in order, at most
// `wanted`; nothing when the member is missing (null pointer) or not an array.
std::vector<std::string> mention_names(const nlohmann::json* mention, size_t wanted);
// The names a typing call's "mention" argument asks for, at most 10.
std::vector<std::string> mention_arg(const nlohmann::json& args);
std::string box_label(const Typed& typed, uint64_t words);

// ---- sending and clearing ----

// Presses Return in the box that holds the draft: the report once the draft
// left the box, else the sentence that says why it was not sent.
Result<std::string> send_draft(bool as_is);
// Takes the draft typed last out of its box: the report once it is gone,
// else the sentence that says why the box was left alone.
Result<std::string> clear_draft();

// ---- articles ----

struct Article {
  std::string title, text;
  std::string source;  // where the text came from, for the prompt
};
// Tells the user a line through the teller start-up set (the voice agent
// above: said into the live voice conversation, else shown as a notch
// notice); nobody is told when none is set.
void tell_user(std::string_view line);
void set_teller(std::function<void(std::string_view line)> teller);
std::optional<size_t> largest_box(const BoxList& boxes, std::optional<size_t> skip);
Result<Article> find_article(const storage::Storage& db, std::string_view app);
std::optional<std::string> article_text(const storage::Storage& db, std::string_view app);
// Answers at once and formats on a thread of its own; the result goes into
// the box by itself.
std::string prepare_format(shell::App& app, std::string_view request, const std::optional<std::string>& app_name);
std::optional<std::string> pending_format_question();
std::string replace_article_question(const storage::Storage& db, std::string_view app,
                                     const std::optional<std::string>& title, std::string_view new_text);
// Puts the waiting version in place of the article, after its old text was
// proven stored in the Notepad: the message for the user, or why nothing
// changed.
Result<std::string> replace_article(const storage::Storage& db);

// A box whose labels name a title, headline or subject.
bool is_title_box(const FieldInfo& f);
// Writes the old text of a box as a "backup" Notepad note and proves it is
// stored word for word.
bool keep_backup(const storage::Storage& db, std::string_view title, std::string_view old_text);
// Records the article last put into a box, which a later format reads.
void place_article(std::string_view app, std::string_view title, std::string_view text);

// ---- forms ----

// Where the caller asked a text to go.
struct TypingTarget {
  std::optional<std::string> box;  // the box's name, as the user said it
  bool allow_filled = false;       // may type into a box that holds text
};
struct TitleAndBody {
  Typed body;
  std::optional<std::string> title_box;      // the title went into this box
  std::optional<std::string> title_message;  // why the title is not in
};
std::expected<Typed, TypeOutcome> pick_boxes(const std::optional<std::string>& app, std::string_view text,
                                             const std::vector<std::string>& mentions, const TypingTarget& target);
// Starts a thread that types into the box once the user clicks there (for
// 25 s) and tells them how it went.
void type_when_clicked(const Win& win, const FieldInfo& box, std::string text, std::vector<std::string> mentions,
                       bool allow_filled, bool rich);
std::expected<TitleAndBody, TypeOutcome> put_title_and_body(const std::optional<std::string>& app,
                                                            const std::optional<std::string>& title,
                                                            std::string_view body, const TypingTarget& target);
// "last" or a title: the sentence for the assistant.
std::string type_saved_note(const storage::Storage& db, std::string_view which, std::string_view conversation,
                            const std::optional<std::string>& app, const TypingTarget& target);
// Empties the focused box after keeping its text in the Notepad (unless it
// only holds the assistant's own draft).
Result<std::string> empty_box(const storage::Storage& db, const std::optional<std::string>& app);
struct Emptied {
  std::string report;
  std::optional<std::string> copy;  // the box's text before, when it had any
};
// The same, also giving back the text the box held.
Result<Emptied> empty_box_kept(const storage::Storage& db, const std::optional<std::string>& app);
// Types a box's earlier text back into the emptied box; true when it shows.
bool restore_box(const std::optional<std::string>& app, std::string_view copy);
// The text of the focused box of the app in front (of `app` when named),
// or none when it is blank or cannot be read.
std::optional<std::string> box_text(const std::optional<std::string>& app);
// Whether a text to type was taken from a screen reading: its words, in
// order, stand in the reading.
bool copies_reading(std::string_view reading, std::string_view text);

// ---- pictures ----

struct WindowText {
  Win window;
  std::string text;
};
// The instructions that have a vision model write down what a picture of
// the screen shows.
std::string_view read_system();
// The front window of another app, written down by a vision model; the
// picture stays in memory.
Result<WindowText> read_window_picture();
// A found photo ("photo" with search words) or a drawn illustration pasted
// at the cursor; reports to the user on a thread of its own.
void add_image(std::optional<std::string> app, std::string description, std::string kind, std::string words);
// The same job on the caller's thread: the sentence for the user.
std::string add_image_now(const std::optional<std::string>& app, std::string_view description, std::string_view kind,
                          std::string_view words);

// ---- consent ----

enum class Allowed { Yes, No, Unknown };
Result<std::string> consent_json(std::string_view instruction, std::string_view conversation,
                                 std::string_view user_message, std::string_view subject);
Allowed allowed_of(std::string_view reply);
// Success, or the sentence to hand back to the model instead of acting.
Result<void> check_clear(std::string_view conversation);
Result<void> check_picture(std::string_view conversation);
Result<void> check_draw(std::string_view conversation);
Result<void> check_send(std::string_view conversation);
Result<void> check_typing(std::string_view conversation, std::string_view text, std::string_view target);
// The voice agent's own action check over the same cached model call:
// the reply text, or the gateway's error.
Result<std::optional<std::string>> action_asked(std::string_view system, std::string_view talk,
                                                std::string_view user_message, std::string_view action);
std::string typing_outcome_text(const TypeOutcome& o);
std::string typing_outcome_reply(const TypeOutcome& o, std::string_view app);

}  // namespace screen_look
