#pragma once
// What a dictation knows of where it types: the app and the kind of box,
// how the user writes there and to the person in the chat, their
// vocabulary, the names and terms the recogniser should expect, and its
// prompt. Gathered once per session.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "voice/dictate.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace vocab {
// The vocabulary block of the prompts for that app; empty when no row is on.
std::string prompt_block_from(const storage::Storage& store, std::string_view app_name);
}  // namespace vocab

namespace dictation {

// A letter outside the Latin script: U+00AA or above, alphabetic, not an
// ASCII letter and outside U+00C0..U+024F.
bool has_non_latin_letter(std::string_view text);

// The app's name from the name in front and its window title: a messaging
// service the title names, else a known site, else the name in front. The
// site, when the name came from the title.
struct AppName {
  std::string name;
  std::optional<std::string> site;
};
AppName app_name_from(std::string_view front_name, std::optional<std::string_view> title);

// "an email", "a document", "code", "a chat" or "a text box".
std::string kind_of(std::string_view app_name);

// Whether the polish should write Latin letters only.
bool latin_only(std::string_view kind, const std::vector<std::string>& samples);

// The names and terms list: the product's own, the user's name, the
// vocabulary, people, entities and context words; at most 60.
std::vector<std::string> names_and_terms(const storage::Storage& store, std::string_view app_name);

// The live recogniser's prompt.
std::string transcription_prompt(const storage::Storage& store);

// The whole context for the front app's name and window title.
dictate::Context gather_from(const storage::Storage& store, std::string_view front_name,
                             std::optional<std::string_view> title);
// The same for whatever is in front now: the title from the accessibility
// bus, else from the window manager.
dictate::Context gather(shell::App& app);

}  // namespace dictation
