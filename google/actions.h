#pragma once
// What Nimbo's making tools propose as action cards: calendar events and
// their moves and cancellations, e-mails with the recipients settled, sheets
// and decks, the edits a card takes before it is confirmed, and the small
// text rules they share. Proposing changes nothing in Google.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/action_cards.h"
#include "core/result.h"
#include "core/timeref.h"
#include "storage/google/google.h"
#include "storage/writing/writing.h"

namespace storage {
class Storage;
}

namespace actions {

// ---- The writing voice and the deck builder, reached through start-up ----

// Where a piece of writing goes, as the writing voice reads it.
struct WritingTarget {
  std::string app;
  std::string thread;
  bool thread_only = false;
  bool long_form = false;
  bool operator==(const WritingTarget&) const = default;
};
// A text with the voice scores of the text first given and of this one.
struct VoiceText {
  std::string text;
  your_voice::Percent before;
  your_voice::Percent after;
};
// A deck spec as a card shows it.
struct DeckView {
  std::string theme;             // the theme's key name
  size_t count = 0;              // usable slides
  nlohmann::ordered_json slides; // as the card's payload stores them
  std::string preview;
};
struct WritingHooks {
  // The body in the user's voice; unset keeps the body.
  std::function<VoiceText(const storage::Storage&, const WritingTarget&, std::string_view asked, std::string_view body)>
      rewrite;
  // Records a voice draft of the final text (and the first); unset records nothing.
  std::function<void(const storage::Storage&, std::string_view kind, const WritingTarget&, const VoiceText& final_text,
                     int count, const VoiceText& first)>
      record_draft;
  // The theme of that name and the slides of `holder`'s "slides" array.
  std::function<DeckView(std::string_view theme, const nlohmann::json& holder)> deck;
  std::function<std::optional<std::string>(std::string_view link)> presentation_id;
  std::function<Result<std::string>(const storage::Storage&, std::string_view id)> read_deck;
};
void set_writing_hooks(WritingHooks hooks);

// ---- Calendar ----

// A local wall-clock minute written exactly "YYYY-MM-DDTHH:MM": none when
// malformed, or when a clock change skips or repeats it.
std::optional<int64_t> local_minute(std::string_view text);

std::string propose_calendar_event(const storage::Storage& store, const nlohmann::json& args);
std::string propose_calendar_change(const storage::Storage& store, const nlohmann::json& args, int64_t now_ms);

// The stored events the text names, in start order: those of the date, or
// from an hour ago to fourteen days ahead.
std::vector<storage::google::GcalEvent> find_events(const storage::Storage& store, std::string_view event,
                                                    const std::optional<timeref::Date>& date, int64_t now_ms);
// The candidates not yet ended, not declined and fitting one of the words.
std::vector<storage::google::GcalEvent> keep_matching_events(const std::vector<storage::google::GcalEvent>& candidates,
                                                             const std::vector<std::string>& words, int64_t now_ms);
std::vector<std::string> event_words(std::string_view text);
// "{title}, {day} {time}" and " with {names}" when it has guests.
std::string describe_event(const storage::google::GcalEvent& event);
bool any_guests(const std::vector<storage::google::GcalEvent>& events);
nlohmann::ordered_json event_entry(const storage::google::GcalEvent& event);

// ---- Mail and recipients ----

// One "@" with text on both sides, and no white space, control character
// or any of <>()[],;:"\ — an address that can go into a header as it is.
bool plain_address(std::string_view text);

// An "@" and no control character: a recipient as the user typed it on the
// card ("Ana <ana@x.com>" too), which cannot break the header line it goes on.
bool header_safe_recipient(std::string_view text);

struct Recipient {
  std::string address;
  std::string name;
  std::optional<std::string> note;
};
// The address a name or address stands for; none when it is not settled.
std::optional<Recipient> resolve_recipient(const storage::Storage& store, std::string_view text);
std::optional<std::string> known_email(const storage::Storage& store, std::string_view name);

struct Pick {
  std::string name;
  std::string address;
  std::string why;
};
// Asks the model which of the people under the name is meant.
std::optional<Pick> pick_recipient(const storage::Storage& store, std::string_view name);

// The family names in a full name: every word after the first, trimmed of
// non-alphanumerics, of at least 3 characters.
std::vector<std::string> family_names_of(std::string_view full_name);
// The user's family names, read once per run from the account's full name.
std::vector<std::string> user_family_names();
// Where the account's full name comes from (tests); resets the names read.
void set_full_name_reader(std::function<std::optional<std::string>()> reader);
std::optional<std::string> family_name_note(std::string_view email);

std::vector<std::string> candidate_lines(const std::vector<storage::google::NamedPerson>& people);
// The answer for the model about a name that is not settled.
std::string who_is_meant(const storage::Storage& store, std::string_view name);
WritingTarget gmail_target();

std::string propose_email(const storage::Storage& store, const nlohmann::json& args);

// ---- Sheets and decks ----

struct Tab {
  std::string name;
  std::vector<std::vector<std::string>> rows;
  bool operator==(const Tab&) const = default;
};
// The tab at `position` (from 0): none when it gives no row.
std::optional<Tab> parse_tab(size_t position, const nlohmann::json& entry);
// The tabs of the first 10 entries of a "tabs" array.
std::vector<Tab> read_tabs(const nlohmann::json& tabs);
std::string cell_text(const nlohmann::json& value);
nlohmann::ordered_json tab_entry(const Tab& tab);
std::string tab_preview(const Tab& tab);
std::string sheet_preview(const std::vector<Tab>& tabs);
// Rows after each tab's header row, summed.
size_t body_rows(const std::vector<Tab>& tabs);

std::string propose_spreadsheet(const nlohmann::json& args);
std::string propose_presentation(const nlohmann::json& args);
std::string propose_deck_update(const storage::Storage& store, const nlohmann::json& args);

// ---- Edits ----

// Applies the user's edit to the card; the refusal text when it cannot.
std::optional<std::string> apply_edit(PendingAction& card, const nlohmann::json& edit);

// ---- Detail words ----

std::string_view trim_word_marks(std::string_view word);
// A trimmed word that begins with "@" or "http", or holds an ASCII digit.
bool is_detail_word(std::string_view trimmed);
// The first word carrying a mention, a link or a number.
std::optional<std::string_view> first_detail_word(std::string_view text);

}  // namespace actions
