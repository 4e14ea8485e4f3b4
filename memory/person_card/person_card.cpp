// Person cards: the model reads the user's recent conversations with one
// person and answers a summary and three facts; only what the lines prove
// is kept (a pronoun with a quoted line that occurs in them, an app they
// really talk on).
#include "memory/person_card/person_card.h"

#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/app.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "models/openai.h"
#include "storage/people/people.h"
#include "storage/storage.h"

namespace person_card {
namespace {

constexpr int64_t kDay = 86'400'000;
constexpr int64_t kConversationWindow = 60 * kDay;
constexpr int64_t kRecentWindow = 14 * kDay;
constexpr int64_t kStaleAfter = 3 * kDay;
constexpr size_t kEvidenceLines = 3;
constexpr size_t kEvidenceKeyChars = 6;

constexpr const char* kCardPrompt =
    "You keep an assistant's card on one person in the reader's life, from the reader's own conversations with "
    "them (newest last, in every app). Answer only from those lines.\n"
    "\n"
    "- pronoun: \"he\", \"she\" or null. Only when a line SHOWS it: someone refers to them as he/she, or their own "
    "words are gendered. In Hindi, for example, their own \"main aa raha hoon\" or \"maine kar diya tha, bata raha "
    "tha\" shows a man and \"main aa rahi hoon\" or \"bata rahi thi\" a woman. A term of address the reader uses for "
    "them (bhai, didi, sir, ma'am, bro) is not proof. NEVER from the name alone. With no such line, null.\n"
    "- pronoun_evidence: the exact line(s) that show it, copied word for word from the conversations; empty when "
    "pronoun is null.\n"
    "- reach_on: the app where the two of them actually talk now (the most recent real back-and-forth), given as "
    "the app's name as the conversations show it; null when nothing is back-and-forth.\n"
    "- writes_in: the language and script the READER uses when writing to them, judged from the reader's own lines "
    "(for example English, Roman Hinglish, Hindi in Devanagari); null when the reader wrote nothing.\n"
    "- summary: one or two plain lines an assistant would want before acting: who they are to the reader as the "
    "lines show, and where things stand now (the last topic, anything either one is waiting on). No guesses.\n"
    "\n"
    "Answer JSON:\n"
    "{\"pronoun\": null, \"pronoun_evidence\": [], \"reach_on\": null, \"writes_in\": null, "
    "\"summary\": \"Their manager at Acme; waiting on the reader's slides for Friday.\"}";

std::mutex g_hooks_mutex;
Hooks g_hooks;

Conversations conversations_with(const storage::Storage& store, std::string_view name, int64_t since, int64_t now) {
  decltype(Hooks::conversations) list;
  {
    std::lock_guard lock(g_hooks_mutex);
    list = g_hooks.conversations;
  }
  if (!list) return {};
  return list(store, name, since, now);
}

// What the card reply proved.
struct Card {
  std::optional<std::string> pronoun;
  std::vector<std::string> evidence;
  std::optional<std::string> reach_on;
  std::optional<std::string> writes_in;
  std::string summary;
};

std::optional<Card> read_card(std::string_view reply, const Conversations& talk) {
  const size_t open = reply.find('{'), close = reply.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || open >= close) return std::nullopt;
  auto parsed = jsonx::parse_strict(reply.substr(open, close - open + 1));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& j = *parsed;

  Card card;
  const std::string key = alnum_only(text::to_lower(talk.rendered));
  if (auto list = j.find("pronoun_evidence"); list != j.end() && list->is_array())
    for (const auto& element : *list) {
      if (card.evidence.size() >= kEvidenceLines) break;
      if (auto line = evidence_line(key, element)) card.evidence.push_back(std::move(*line));
    }
  if (auto p = json_text(j, "pronoun")) {
    std::string lower = text::to_lower(*p);
    if ((lower == "he" || lower == "she") && !card.evidence.empty()) card.pronoun = lower;
  }
  if (!card.pronoun) card.evidence.clear();
  if (auto r = json_text(j, "reach_on"))
    for (const auto& app : talk.apps)
      if (text::ascii_iequal(app, *r)) {
        card.reach_on = app;
        break;
      }
  card.writes_in = json_text(j, "writes_in");
  card.summary = json_text(j, "summary").value_or("");
  return card;
}

}  // namespace

void set_hooks(Hooks hooks) {
  std::lock_guard lock(g_hooks_mutex);
  g_hooks = std::move(hooks);
}

std::optional<std::string> json_text(const nlohmann::json& reply, std::string_view key) {
  if (!reply.is_object()) return std::nullopt;
  auto it = reply.find(key);
  if (it == reply.end() || !it->is_string()) return std::nullopt;
  std::string v = text::trim(it->get_ref<const std::string&>());
  if (v.empty() || text::ascii_iequal(v, "null")) return std::nullopt;
  return v;
}

std::string alnum_only(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const size_t at = i;
    if (text::is_alnum(text::decode_next(s, i))) out.append(s.substr(at, i - at));
  }
  return out;
}

std::optional<std::string> evidence_line(std::string_view conversation_key, const nlohmann::json& element) {
  if (!element.is_string()) return std::nullopt;
  std::string line = text::trim(element.get_ref<const std::string&>());
  const std::string key = alnum_only(text::to_lower(line));
  if (text::char_count(key) < kEvidenceKeyChars) return std::nullopt;
  if (conversation_key.find(key) == std::string_view::npos) return std::nullopt;
  return line;
}

Outcome refresh_outcome(const storage::Storage& store, std::string_view name, int64_t now) {
  auto person = storage::find_person_by_name(store, name);
  if (!person) return Outcome::no_person;
  const Conversations talk = conversations_with(store, name, now - kConversationWindow, now);
  if (!talk.any_lines) return Outcome::no_lines;

  const std::string user = fmt::format("THE PERSON: {}\nTHE READER: {}\nTHEIR CONVERSATIONS:\n{}", name,
                                       store.get_string_setting("user_name").value_or(""), talk.rendered);
  auto reply = openai::generate_json(kCardPrompt, user, "person_card");
  if (!reply) {
    vlog::info("person-card", "{}: model unavailable: {}", vlog::content(name), reply.error());
    return Outcome::model_failed;
  }
  auto card = read_card(*reply, talk);
  if (!card) return Outcome::unreadable;

  if (card->pronoun)
    storage::set_person_fact_from_card(store, *person, "pronoun", *card->pronoun, fmt::format("{}", fmt::join(card->evidence, " / ")), now);
  if (card->reach_on)
    storage::set_person_fact_from_card(store, *person, "reach_on", *card->reach_on, "most recent back-and-forth", now);
  if (card->writes_in)
    storage::set_person_fact_from_card(store, *person, "writes_in", *card->writes_in,
                                       "the reader's own messages to them", now);
  storage::save_person_card(store, *person, name, card->summary, card->evidence, now);
  vlog::info("person-card", "{}: {}{}{}", vlog::content(name),
             card->pronoun ? fmt::format("{} (quoted), ", *card->pronoun) : "",
             card->reach_on ? fmt::format("talks on {}, ", *card->reach_on) : "",
             card->writes_in ? "in " + vlog::content(*card->writes_in) : "");
  return Outcome::stored;
}

bool refresh(const storage::Storage& store, std::string_view name, int64_t now) {
  return refresh_outcome(store, name, now) == Outcome::stored;
}

void refresh_due(const storage::Storage& store) {
  const int64_t now = vclock::get().now_ms();
  auto due = storage::people_needing_cards(store, now - kRecentWindow, now - kStaleAfter, 1);
  if (due.empty()) return;
  const std::string& name = due.front().first;
  const Outcome outcome = refresh_outcome(store, name, now);
  if (outcome == Outcome::stored || outcome == Outcome::no_person) return;
  auto person = storage::find_person_by_name(store, name);
  if (!person) return;
  // The attempt is recorded so the person waits for a new message or three
  // days. With nothing to read the card is emptied; when the model failed,
  // what the card said before still holds.
  if (outcome == Outcome::no_lines) storage::save_person_card(store, *person, name, "", {}, now);
  else storage::touch_person_card(store, *person, name, now);
}

void refresh_due(shell::App& app) {
  if (auto store = app.registry().try_state<storage::Storage>()) refresh_due(*store);
}

void refresh_if_stale(const storage::Storage& store, std::string_view name, int64_t now) {
  if (auto person = storage::find_person_by_name(store, name))
    if (auto card = storage::person_card(store, *person); card && card->built_at >= now - kDay) return;
  refresh(store, name, now);
}

std::string card_block(const storage::Storage& store, std::string_view name) {
  auto person = storage::find_person_by_name(store, name);
  if (!person) return {};
  const std::string context = storage::people_context_for(store, *person).value_or("");
  std::string summary;
  if (auto card = storage::person_card(store, *person)) summary = card->summary;
  const bool has_summary = !text::trim(summary).empty();
  if (!context.empty())
    return has_summary ? fmt::format("THEIR CARD: {}. Where things stand: {}\n", context, summary)
                       : fmt::format("THEIR CARD: {}\n", context);
  if (has_summary) return fmt::format("THEIR CARD: {}. Where things stand: {}\n", name, summary);
  return {};
}

}  // namespace person_card
