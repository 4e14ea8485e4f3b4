// Reading the model's reply of a situation pass: each entry is kept only
// when its quote really occurs in the story item it names.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/content_hash.h"
#include "core/json.h"
#include "core/text.h"
#include "memory/situation/situation.h"
#include "models/openai.h"

namespace situation {
namespace {

using storage::situation::Story;
using storage::situation::StoryItem;

constexpr int64_t kEvidenceSlackMs = 600'000;
constexpr size_t kMaxNext = 2;
constexpr size_t kQuoteSourceChars = 160;
constexpr std::array<std::string_view, 9> kNextKinds = {"email",    "chat_message", "doc",      "sheet",   "slides",
                                                        "calendar", "reminder",     "call_prep", "research"};

// A member's trimmed text; empty when missing or not a text.
std::string member(const jsonx::json& entry, std::string_view key) {
  return text::trim(jsonx::string_member(entry, key).value_or(""));
}

std::optional<std::string> non_empty(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

bool starts_with_letter(const StoryItem& item, char letter) {
  return !item.token.empty() && (item.token[0] == letter || item.token[0] == letter + ('a' - 'A'));
}

// The entries of a list member; none when it is missing or not a list.
const jsonx::json& list_member(const jsonx::json& reply, std::string_view key) {
  static const jsonx::json empty = jsonx::json::array();
  auto it = reply.find(key);
  return it != reply.end() && it->is_array() ? *it : empty;
}

std::optional<DoneItem> read_done(const Story& story, const jsonx::json& entry) {
  auto loop = story.item(member(entry, "loop"));
  if (!loop || !loop->loop_id || !(starts_with_letter(*loop, 'L') || starts_with_letter(*loop, 'B')))
    return std::nullopt;
  const std::string from_token = member(entry, "from");
  auto from = story.item(from_token);
  if (!from) return std::nullopt;
  // Evidence from before a loop existed cannot settle it.
  if (starts_with_letter(*loop, 'L') && loop->at && from->at && *from->at < *loop->at - kEvidenceSlackMs)
    return std::nullopt;
  auto quote = verified_quote(story, from_token, jsonx::string_member(entry, "quote").value_or(""));
  if (!quote) return std::nullopt;
  auto sure = entry.find("sure");
  DoneItem d{*loop->loop_id, non_empty(member(entry, "why")), sure != entry.end() && sure->is_boolean() && sure->get<bool>(),
             *quote};
  // Anyone may write in a group: another member's "done" there only raises
  // a question, it never closes the reader's loop.
  if (starts_with_letter(*from, 'G')) d.sure = false;
  return d;
}

std::optional<NewItem> read_new(const Story& story, const jsonx::json& entry) {
  std::string text = member(entry, "text");
  if (text.empty()) return std::nullopt;
  auto quote = verified_quote(story, member(entry, "from"), jsonx::string_member(entry, "quote").value_or(""));
  if (!quote) return std::nullopt;
  std::string due = member(entry, "due");
  return NewItem{openai::plain_dashes(text), member(entry, "whose") == "theirs" ? "theirs" : "mine",
                 due.empty() || due == "null" ? std::nullopt : std::optional(due), *quote};
}

std::optional<storage::situation::SituationNext> read_next(const Story& story, const jsonx::json& entry, size_t index,
                                                           int64_t now) {
  const std::string kind = member(entry, "kind");
  if (std::find(kNextKinds.begin(), kNextKinds.end(), kind) == kNextKinds.end()) return std::nullopt;
  std::string text = member(entry, "text");
  if (text.empty()) return std::nullopt;
  const std::string from_token = member(entry, "from");
  const std::string quote = member(entry, "quote");
  if (!verified_quote(story, from_token, quote)) return std::nullopt;
  return storage::situation::SituationNext{fmt::format("sit-{}-{}-{}", story.person_id, now, index),
                                           story.name,
                                           kind,
                                           std::move(text),
                                           member(entry, "why"),
                                           quote,
                                           text::first_chars(story.item(from_token)->text, kQuoteSourceChars),
                                           now};
}

}  // namespace

std::string without_quotes(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    const int32_t c = text::decode_next(s, i);
    if (c == '"' || c == '\'' || c == 0x2018 || c == 0x2019 || c == 0x201C || c == 0x201D) out += ' ';
    else out.append(s, start, i - start);
  }
  return out;
}

std::string normalise(std::string_view s) {
  std::string out;
  for (const auto& word : text::split_white(without_quotes(text::to_lower(s)))) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

std::optional<std::string> verified_quote(const Story& story, std::string_view from, std::string_view quote) {
  const std::string wanted = normalise(quote);
  if (text::char_count(wanted) < 3) return std::nullopt;
  auto item = story.item(from);
  if (!item || normalise(item->text).find(wanted) == std::string::npos) return std::nullopt;
  return fmt::format("{}: \u201C{}\u201D", item->token, text::trim(quote));
}

Decision read_decision(const Story& story, std::string_view reply, int64_t now) {
  Decision d;
  auto parsed = jsonx::parse_strict(text::trim(reply));
  if (!parsed || !parsed->is_object()) return d;
  const jsonx::json& j = *parsed;
  d.readable = true;
  d.summary = member(j, "summary");
  for (const auto& entry : list_member(j, "done")) {
    auto item = entry.is_object() ? read_done(story, entry) : std::nullopt;
    if (item) d.done.push_back(std::move(*item));
    else ++d.dropped;
  }
  for (const auto& entry : list_member(j, "new")) {
    auto item = entry.is_object() ? read_new(story, entry) : std::nullopt;
    if (item) d.new_items.push_back(std::move(*item));
    else ++d.dropped;
  }
  const auto& next = list_member(j, "next");
  for (size_t i = 0; i < next.size() && i < kMaxNext; ++i) {
    auto item = next[i].is_object() ? read_next(story, next[i], i, now) : std::nullopt;
    if (item) d.next.push_back(std::move(*item));
    else ++d.dropped;
  }
  return d;
}

std::string story_hash(std::string_view rendered) { return capture::content_hash(rendered); }

bool worth_reading(const Story& story) {
  return std::any_of(story.items.begin(), story.items.end(),
                     [](const StoryItem& i) { return i.token.empty() || i.token[0] != 'D'; });
}

const std::string_view kSituationPrompt =
    "You are Nimbo, a personal assistant who has read everything between the reader and ONE person: bookings, "
    "calls, chats, mail, and the loops (things owed) Nimbo is tracking. Understand what is going on between them, "
    "as a sharp human assistant who saw all of it would, and say what should change.\n"
    "\n"
    "Every item is numbered: L = an open loop, D = a recently closed loop, B = a booked call, C = a call that took "
    "place, M = a message in their one-to-one chat, G = a line in a group chat they are in or are named in, E = a "
    "mail, R = how the reader answered Nimbo about them before (respect it: what they turned down or said is not "
    "settled is not proposed again). NOW is the present moment.\n"
    "\n"
    "done: open loops (L, or B for a booked call) that the story shows are settled: the call took place (a C at or "
    "near the booked time, whatever the booking was called and whether or not it had a link), the thing was sent, "
    "the question answered, the plan dropped. sure=true only when the story plainly shows it; sure=false when it "
    "is likely but not certain. Never mark done because time passed.\n"
    "\n"
    "new: what either side now owes that is NOT already an open loop: a promise or offer the reader made (\"I'll "
    "send you the deck\", \"let me intro you to Sam\"), or something the person said they would do for the reader "
    "(whose 'theirs'). A promise the reader made belongs here, never in next. Only real commitments, in the "
    "reader's words where possible; not chit-chat, not things already done (D), nothing the reader dismissed "
    "before.\n"
    "\n"
    "next: up to 2 things the reader will most likely want to do next with this person, even unasked, that are "
    "not promised and not already a loop or a new item: a follow-up after a call, preparing for the next one, "
    "checking in on something left hanging, sending what was discussed. kind is one of: email, chat_message, doc, "
    "sheet, slides, calendar, reminder, call_prep, research. Only with a reason in the story; none is a fine "
    "answer.\n"
    "\n"
    "summary: where things stand with this person, two short sentences, concrete (names, dates, what is pending), "
    "for the reader.\n"
    "\n"
    "Every done, new and next item MUST carry a quote copied word for word from the story (a short phrase is "
    "enough) and the id of the item it comes from. Anything you cannot quote, leave out.\n"
    "\n"
    "Respond with one JSON object and nothing else:\n"
    "{\"summary\": \"...\",\n"
    " \"done\": [{\"loop\": \"L1\", \"sure\": true, \"why\": \"...\", \"quote\": \"...\", \"from\": \"C1\"}],\n"
    " \"new\": [{\"text\": \"...\", \"whose\": \"mine\", \"due\": \"friday 15:00\", \"quote\": \"...\", \"from\": "
    "\"M4\"}],\n"
    " \"next\": [{\"kind\": \"email\", \"text\": \"...\", \"why\": \"...\", \"quote\": \"...\", \"from\": \"C1\"}]}\n"
    "whose is mine or theirs. due is when, as of NOW, written exactly as: today, tomorrow, in N days, a weekday "
    "(friday) or a date (23 oct), then HH:MM in 24 hours if a time was said; or null.";

}  // namespace situation
