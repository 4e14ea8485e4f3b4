// The writing context of a dictation: app and kind, the how-they-write
// blocks, the vocabulary block, the names and terms and the recogniser's
// prompt.
#include "voice/dictation_context.h"

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

#include "capture/screen_look.h"
#include "capture/text.h"
#include "core/app.h"
#include "core/app_names.h"
#include "core/text.h"
#include "jobs/shared_rules.h"
#include "memory/procedural/procedural.h"
#include "platform/x11.h"
#include "storage/conversations/conversations.h"
#include "storage/people/people.h"
#include "storage/storage.h"
#include "storage/vocab/vocab.h"
#include "storage/world/world.h"
#include "voice/speech_words.h"

namespace vocab {

std::string prompt_block_from(const storage::Storage& store, std::string_view app_name) {
  const auto rows = storage::vocab_rows(store);
  std::vector<storage::vocab_store::VocabRow> sounds;
  std::vector<const storage::vocab_store::VocabRow*> keeps, shortcuts;
  for (const auto& r : rows) {
    if (r.state != "on") continue;
    if (r.kind == "sound") sounds.push_back(r);
    if (r.kind == "keep") keeps.push_back(&r);
    if (r.kind == "shortcut") shortcuts.push_back(&r);
  }
  order_for_app(sounds, app_name);
  std::string block;
  if (!sounds.empty()) {
    std::vector<std::string> parts;
    for (size_t i = 0; i < sounds.size() && i < 30; ++i)
      parts.push_back(fmt::format("\u201c{}\u201d means {}", sounds[i].heard, sounds[i].text));
    block += fmt::format(
        "HOW THEY SAY THINGS (their accent, learned from their own fixes; when the words as heard sound like the left "
        "side, write the right): {}\n",
        fmt::join(parts, "; "));
  }
  if (!keeps.empty()) {
    std::vector<std::string> parts;
    for (size_t i = 0; i < keeps.size() && i < 40; ++i) parts.push_back(keeps[i]->text);
    block += fmt::format("LEAVE AS SAID (they changed these back when corrected; never change them): {}\n",
                         fmt::join(parts, ", "));
  }
  if (!shortcuts.empty()) {
    std::vector<std::string> parts;
    for (size_t i = 0; i < shortcuts.size() && i < 30; ++i) parts.push_back("\u201c" + shortcuts[i]->heard + "\u201d");
    block += fmt::format("SHORTCUT PHRASES (keep these words exactly as said; they are replaced after): {}\n",
                         fmt::join(parts, ", "));
  }
  return block;
}

}  // namespace vocab

namespace dictation {

bool has_non_latin_letter(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const int32_t c = text::decode_next(s, i);
    if (c >= 0xAA && text::is_alpha(c) && (c < 0xC0 || c > 0x24F)) return true;
  }
  return false;
}

AppName app_name_from(std::string_view front_name, std::optional<std::string_view> title) {
  std::string t = title ? text::trim(*title) : std::string();
  if (!t.empty()) {
    if (auto service = conversations::messaging_app_name(t)) return {*service, *service};
    const std::string lower = text::to_lower(t);
    for (const auto& [needle, name] : std::array<std::pair<std::string_view, std::string_view>, 4>{
             {{"google docs", "Google Docs"}, {"google slides", "Google Slides"}, {"notion", "Notion"}, {"linear", "Linear"}}})
      if (lower.find(needle) != std::string::npos) return {std::string(name), std::string(name)};
  }
  return {std::string(front_name), std::nullopt};
}

std::string kind_of(std::string_view app_name) {
  static const std::set<std::string_view> email{"mail",       "hey",        "gmail",       "spark",
                                                "outlook",    "airmail",    "superhuman",  "mimestream",
                                                "canary mail", "proton mail"};
  static const std::set<std::string_view> document{
      "pages", "notes", "notion", "obsidian", "textedit", "word", "bear", "craft", "linear", "jira", "confluence",
      "keynote", "google docs", "google slides", "microsoft word", "microsoft powerpoint"};
  static const std::set<std::string_view> code{"code",      "visual studio code", "cursor",        "xcode",
                                               "zed",       "terminal",           "iterm2",        "warp",
                                               "ghostty",   "intellij idea",      "pycharm",       "webstorm",
                                               "nova",      "sublime text"};
  static const std::set<std::string_view> chat{"whatsapp",  "messages",  "telegram",        "signal",
                                               "slack",     "discord",   "messenger",       "instagram",
                                               "microsoft teams", "linkedin", "x"};
  const std::string trimmed = text::trim_non_alnum(app_name, true, true);
  // A Linux app counts as its twin in the app-name table.
  const std::string name = text::to_lower(std::string(app_names::canonical(trimmed).value_or(trimmed)));
  if (email.contains(name)) return "an email";
  if (document.contains(name)) return "a document";
  if (code.contains(name)) return "code";
  if (chat.contains(name)) return "a chat";
  return "a text box";
}

bool latin_only(std::string_view kind, const std::vector<std::string>& samples) {
  if (kind == "code" || kind == "a document" || kind == "an email") return true;
  if (samples.empty()) return false;
  size_t other = 0;
  for (const auto& s : samples)
    if (has_non_latin_letter(s)) ++other;
  return other * 5 < samples.size();
}

namespace {

std::string sample_line(std::string_view sample) {
  std::string one(sample);
  for (char& c : one)
    if (c == '\n' || c == '\r') c = ' ';
  return "- \u201c" + one + "\u201d\n";
}

}  // namespace

std::vector<std::string> names_and_terms(const storage::Storage& store, std::string_view app_name) {
  std::vector<std::string> out;
  std::set<std::string> taken;
  const std::set<std::string> removed = [&] {
    std::set<std::string> r;
    for (const auto& w : storage::vocab_removed(store)) r.insert(text::to_lower(w));
    return r;
  }();
  auto add = [&](std::string_view raw, bool unless_removed) {
    std::string t = text::trim(raw);
    if (t.size() < 3 || t.size() > 40) return;
    const size_t words = text::split_white(t).size();
    if (words < 1 || words > 3) return;
    std::string lower = text::to_lower(t);
    if (unless_removed && removed.contains(lower)) return;
    if (!taken.insert(std::move(lower)).second) return;
    out.push_back(std::move(t));
  };
  for (std::string_view n : {"Quillet", "Nimbo", "MCP", "Loops", "Day", "Notepad", "Studio",
                             "Meetings", "Agents", "Ask Nimbo", "Talk", "Connect apps", "WhatsApp", "iMessage"})
    add(n, false);
  if (auto user = store.get_string_setting("user_name")) add(*user, false);
  for (const auto& t : vocab::rank_terms(store, app_name, 30)) add(t, false);
  for (const auto& p : storage::list_people_you_know(store)) add(p.display_name, true);
  for (const auto& e : storage::world_entities_for(store, {}, 100))
    if (e.kind != "preference") add(e.name, true);
  for (const auto& w : vocab::speech_context_words(store)) add(w, true);
  if (out.size() > 60) out.resize(60);
  return out;
}

std::string transcription_prompt(const storage::Storage& store) {
  std::string speaker = text::trim(store.get_string_setting("user_name").value_or(""));
  if (speaker.empty()) speaker = "The speaker";
  std::string prompt =
      speaker +
      " is dictating into a text box on their computer: messages, notes, and work. One voice, spoken naturally; "
      "English with the occasional Hindi word. Product and app names are spelt as written: Quillet, Nimbo, MCP, "
      "macOS, WhatsApp, Slack, and Quillet's own features: Loops, Day, Notepad, Studio, Meetings, "
      "Agents, Ask Nimbo.";
  std::vector<std::string> things;
  for (const auto& e : storage::world_entities_for(store, {}, 100)) {
    if (e.kind == "person" || e.kind == "preference") continue;
    if (things.size() >= 12) break;
    things.push_back(e.name);
  }
  if (!things.empty()) prompt += fmt::format(" Things they work on: {}.", fmt::join(things, ", "));
  return prompt;
}

dictate::Context gather_from(const storage::Storage& store, std::string_view front_name,
                             std::optional<std::string_view> title) {
  dictate::Context c;
  const AppName named = app_name_from(front_name, title);
  c.app_name = named.name;
  c.kind = kind_of(c.app_name);
  std::optional<std::string_view> site;
  if (named.site) site = *named.site;
  const auto samples = storage::own_writing_samples(store, front_name, site, 6);
  c.latin_only = latin_only(c.kind, samples);

  std::string block = fmt::format("WHERE THEY ARE TYPING: {} ({}).\n", c.app_name.empty() ? "an app" : c.app_name, c.kind);
  if (!samples.empty()) {
    block += fmt::format("HOW THEY WRITE HERE (their own recent messages in {}):\n", c.app_name);
    for (const auto& s : samples) block += sample_line(s);
  }
  const auto incoming = storage::recent_messages(store, front_name, 1);
  if (!incoming.empty()) {
    const auto own = storage::own_messages_in_thread(store, incoming[0].app_name, incoming[0].title, 4);
    if (!own.empty()) {
      block += fmt::format(
          "HOW THEY WRITE TO THIS PERSON (their last messages in the chat with {}; match this tone over the app's):\n",
          incoming[0].title);
      for (const auto& s : own) block += sample_line(s);
    }
  }
  c.writing_context = block + procedural::block_for_dictation(store) + vocab::prompt_block_from(store, c.app_name);
  c.names = names_and_terms(store, c.app_name);
  c.prompt = transcription_prompt(store);
  for (const auto& r : storage::vocab_rows(store))
    if (r.kind == "shortcut" && r.state == "on") c.shortcuts.push_back({r.heard, r.text});
  return c;
}

dictate::Context gather(shell::App& app) {
  std::string front;
  std::optional<std::string> title;
  if (auto desk = screen_look::desk(); desk && desk->ax) {
    front = capture::frontmost_app_name(*desk->ax).value_or("");
    if (auto info = desk->ax->front_app())
      if (auto element = desk->ax->application(info->pid))
        if (auto window = desk->ax->focused_window(*element))
          if (auto t = desk->ax->string_attr(*window, "AXTitle"); t && !text::trim(*t).empty()) title = *t;
  }
  if (!title) {
    // Apps that the accessibility bus cannot reach still name their window
    // to the window manager.
    if (auto ws = x11::Workspace::open())
      if (auto active = (*ws)->active_window(); active && active->title) title = *active->title;
  }
  auto store = app.registry().try_state<storage::Storage>();
  if (!store) {
    dictate::Context c;
    c.app_name = front;
    c.kind = kind_of(front);
    return c;
  }
  std::optional<std::string_view> t;
  if (title) t = *title;
  return gather_from(*store, front, t);
}

}  // namespace dictation
