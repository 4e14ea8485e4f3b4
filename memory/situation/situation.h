#pragma once
// The situation pass's rules that need no loop engine: quoting from a
// person's story, reading the model's reply into a checked decision, the
// prompt, and the triggers that queue a pass (after messages, after a call,
// on each housekeeping cycle). The pass itself runs in the job worker.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/situation/situation.h"

namespace storage {
class Storage;
}

namespace situation {

// Straight and curly quotation marks and apostrophes replaced by spaces.
std::string without_quotes(std::string_view text);
// Lower-cased, quote marks blanked, white space runs collapsed to one
// blank, trimmed.
std::string normalise(std::string_view text);
// "{token}: “{quote}”" when the quote (at least 3 characters once
// normalised) occurs in the normalised text of the story's `from` item.
std::optional<std::string> verified_quote(const storage::situation::Story& story, std::string_view from,
                                          std::string_view quote);

struct DoneItem {
  std::string loop_id;
  std::optional<std::string> why;
  bool sure = false;
  std::string quote;  // verified
};

struct NewItem {
  std::string text;
  std::string whose;  // "mine" or "theirs"
  std::optional<std::string> due;
  std::string quote;  // verified
};

struct Decision {
  // False when the reply was not one JSON object: then nothing else is set.
  bool readable = false;
  std::string summary;
  std::vector<DoneItem> done;
  std::vector<NewItem> new_items;
  std::vector<storage::situation::SituationNext> next;
  int64_t dropped = 0;
};

// The system text before the shared dash rule.
extern const std::string_view kSituationPrompt;

// The reply checked against the story: every entry must quote the item it
// names; loop ids come only from the story. Next steps get ids made from
// the person's id and `now`.
Decision read_decision(const storage::situation::Story& story, std::string_view reply, int64_t now);

// The hash a story is compared by across passes.
std::string story_hash(std::string_view rendered);
// Whether any line could lead to a change: anything but recently closed
// loops.
bool worth_reading(const storage::situation::Story& story);

// Queues a pass for the person unless the switch is off, the id is not a
// person, or the same pass is queued; chat passes are debounced and spaced.
void queue_pass(const storage::Storage& store, std::string_view person_id, std::string_view trigger);
void queue_pass(const storage::Storage& store, std::string_view person_id, std::string_view trigger, int64_t now);
// An incoming message from the sender; in a group or a mail app only a
// known person gets a pass.
void after_messages(const storage::Storage& store, std::string_view app_name, std::string_view sender_name,
                    bool group_or_mail);
// A call ended: a pass for each of its people (the note's and the extra
// names, each once).
void after_call(const storage::Storage& store, std::string_view meeting_note_id,
                const std::vector<std::string>& extra_names);
// One housekeeping cycle: the one-time catch-up, then booked calls just
// past.
void tick(const storage::Storage& store);

}  // namespace situation
