#pragma once
// The card kept on each person the user talks with: a short summary written
// by the model from the user's own conversations with them, and the three
// facts it may prove (pronoun, the app they talk on, the language the user
// writes to them in), with the line that prompts acting towards the person
// put at their top.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace person_card {

// What the model reads about the user and one person: every place the two
// talk, rendered as the prompt shows them, with each place's app name.
struct Conversations {
  std::string rendered;
  std::vector<std::string> apps;  // one per place, as the place spells it
  bool any_lines = false;         // at least one place holds a line
};

// Listing where the user and a person talk lives above this layer;
// start-up hands it in. Unset, nobody has any conversation.
struct Hooks {
  std::function<Conversations(const storage::Storage&, std::string_view name, int64_t since, int64_t now)>
      conversations;
};
void set_hooks(Hooks hooks);

// How one refresh ended.
enum class Outcome { stored, no_person, no_lines, model_failed, unreadable };

// Builds and stores the card of the person that name finds; nothing is
// stored unless the model answered readably.
Outcome refresh_outcome(const storage::Storage& store, std::string_view name, int64_t now);
// True when a card was stored.
bool refresh(const storage::Storage& store, std::string_view name, int64_t now);

// The housekeeping step: one person whose card is missing, three days old
// or older than their latest one-to-one message gets a new card; a refresh
// that stores none still records the attempt, so the person waits for a
// new message or three days.
void refresh_due(const storage::Storage& store);
// The same on the application's store (nothing when it has none yet).
void refresh_due(shell::App& app);

// Rebuilds the card unless the person has one built within the last day.
void refresh_if_stale(const storage::Storage& store, std::string_view name, int64_t now);

// "THEIR CARD: ..." and a line break for a prompt, or empty text.
std::string card_block(const storage::Storage& store, std::string_view name);

// The member trimmed; none when missing, not text, blank or "null" in any
// letter case.
std::optional<std::string> json_text(const nlohmann::json& reply, std::string_view key);
// Only the letters and digits of the text, of any script.
std::string alnum_only(std::string_view text);
// The element trimmed, when it is text whose letters and digits (lower
// case, at least 6 of them) occur in the conversation key.
std::optional<std::string> evidence_line(std::string_view conversation_key, const nlohmann::json& element);

}  // namespace person_card
