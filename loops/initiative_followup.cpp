// The follow-up the user promised on a call, drafted as an e-mail with the
// promised Drive files or as a chat message, and the brief before a call
// filed among the ready items.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/action_cards.h"
#include "core/app.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "core/timeref.h"
#include "loops/initiative.h"
#include "loops/initiative_inner.h"
#include "memory/person_card/person_card.h"
#include "storage/google/google.h"
#include "storage/meetings/meetings.h"

namespace initiative {
namespace {

constexpr int64_t kThirtyDaysMs = 2'592'000'000;

constexpr std::array<std::string_view, 26> kStopWords = {
    "send", "share", "will",     "with",   "them",   "that", "this", "your", "their", "after", "before", "about", "today",
    "tomorrow", "friday", "monday", "week", "call", "email", "over", "once", "back", "have", "from", "into", "what"};

constexpr std::string_view kFollowupSystem =
    "You write the follow-up email after a call, for the reader to send to the other person. You are given what the reader promised on the call (with their exact words), what the other person promised, the end of the transcript, and Drive files the reader has that might be what they promised to send.\n"
    "Rules:\n"
    "- worth_sending is false when nothing the reader promised is for this person (a promise to do something themselves, or nothing to send or confirm); then leave the rest empty.\n"
    "- The email: a short greeting with their first name, one line of thanks, then exactly what the reader promised, delivered or confirmed, then a one-line close and the reader's first name. Under 90 words. No fluff, no 'I hope this finds you well'.\n"
    "- attach: the ids of files from FILES that are clearly what the reader promised to send (a 'pricing sheet' promise and a file named 'Pricing'); none when unsure. The body mentions attached files only if attach is not empty; when a promised file is not attached, the body does not claim it is.\n"
    "- Never invent a fact, number, date or file. Write in the language the call was in, unless the call was mostly English.\n"
    "- why: one line for the reader, naming what they promised ('you said you'd send the pricing sheet and the case study by Friday').\n"
    "- channel: the id from WHERE THEY TALK to send it in: where the two of them actually talk now. Email when files are attached, when email is where they talk, or when nothing else is known. In a chat the body is a short chat message in the reader's way of writing there (no greeting line, no sign-off), and attach stays empty.\n"
    "THEIR CARD, when given, is what is known about them: follow every note from the reader in it, write in the language it says, and say he or she only as its pronoun says; with no pronoun, use their name.\n"
    "Answer JSON: {\"worth_sending\": true|false, \"channel\": \"id\", \"subject\": \"...\", \"body\": \"...\", \"attach\": [\"file id\"], \"why\": \"...\"}";

std::string commitment_line(const Commitment& c) {
  return fmt::format("- {} (said: \"{}\"){}", c.description, c.quote,
                     c.deadline ? fmt::format(", by {}", *c.deadline) : std::string());
}

std::string joined(const std::vector<std::string>& lines, std::string_view none) {
  if (lines.empty()) return std::string(none);
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

}  // namespace

std::vector<std::string> followup_keywords(const std::vector<Commitment>& commitments) {
  std::string all;
  for (const auto& c : commitments)
    if (c.mine) all += c.description + " ";
  std::vector<std::string> out;
  for (const auto& word : text::alnum_words(all)) {
    std::string w = text::to_lower(word);
    if (text::char_count(w) < 4) continue;
    if (std::find(kStopWords.begin(), kStopWords.end(), w) != kStopWords.end()) continue;
    if (std::find(out.begin(), out.end(), w) != out.end()) continue;
    out.push_back(std::move(w));
    if (out.size() == 8) break;
  }
  return out;
}

void draft_call_followup(shell::App& app, const storage::Storage& store, const storage::UnscannedMeeting& call,
                         const std::vector<Commitment>& commitments, const std::vector<std::string>& roster) {
  // 1, 2
  if (!detail::switched_on(store)) return;
  const std::string key = fmt::format("followup:{}", call.id);
  if (storage::ready_exists(store, key)) return;
  const int64_t now = vclock::get().now_ms();
  auto skip = [&] { storage::mark_ready_skipped(store, "followup", key, now); };
  // 3-5
  std::vector<const Commitment*> mine, theirs;
  for (const auto& c : commitments) (c.mine ? mine : theirs).push_back(&c);
  std::optional<std::string> contact_found;
  for (const auto* c : mine)
    if (c->contact && !text::trim(*c->contact).empty()) {
      contact_found = *c->contact;
      break;
    }
  if (!contact_found && roster.size() == 1) contact_found = roster.front();
  if (mine.empty() || !contact_found) return skip();
  const std::string contact = *contact_found;
  // 6
  if (storage::ready_dismissals(store, "followup", contact, now - kThirtyDaysMs) >= 2) return skip();
  // 7
  std::optional<std::string_view> hint;
  if (call.meeting_code) hint = *call.meeting_code;
  auto address = email_address_for(store, contact, hint, call.ended_at - 900'000);
  // 8, 9: Drive files named like the promise.
  std::vector<storage::google::GdriveFile> files;
  for (const auto& word : followup_keywords(commitments)) {
    auto [count, found] = storage::gdrive_list(store, std::nullopt, word, 4);
    (void)count;
    for (auto& f : found) {
      if (files.size() >= 12) break;
      if (std::none_of(files.begin(), files.end(), [&](const auto& g) { return g.id == f.id; }))
        files.push_back(std::move(f));
    }
  }
  std::vector<std::string> file_lines;
  for (const auto& f : files)
    file_lines.push_back(fmt::format("{} | {} | {} | modified {}", f.id, f.name, f.mime, when_label(f.modified_ms)));
  // 10
  std::vector<std::string> mine_lines, their_lines;
  for (const auto* c : mine) mine_lines.push_back(commitment_line(*c));
  for (const auto* c : theirs) their_lines.push_back(commitment_line(*c));
  // 11
  auto channels = channels_with(store, contact, address ? std::optional<std::string_view>(*address) : std::nullopt,
                                call.ended_at - kThirtyDaysMs);
  std::string where = render_channels(channels);
  if (channels.empty())
    where = fmt::format("[mail] Email{} (nothing yet)",
                        address ? fmt::format(" with {}", *address) : std::string(", address not known"));
  // 12
  person_card::refresh_if_stale(store, contact, now);
  const std::string card = person_card::card_block(store, contact);
  // 13
  std::string transcript = text::trim(call.transcript);
  if (size_t n = text::char_count(transcript); n > 3500) {
    size_t skip_chars = n - 3500, i = 0;
    for (size_t k = 0; k < skip_chars; ++k) text::decode_next(transcript, i);
    transcript = transcript.substr(i);
  }
  // 14
  const std::string user = fmt::format(
      "{}\n{}THE CALL: {} {}, ended {}\nTHE OTHER PERSON: {}\nWHAT THE READER PROMISED:\n{}\nWHAT THEY "
      "PROMISED:\n{}\nFILES:\n{}\nWHERE THEY TALK:\n{}\nEND OF THE TRANSCRIPT:\n{}",
      reader_block(store), card, call.service, call.title.value_or(""), when_label(call.ended_at), contact,
      joined(mine_lines, ""), joined(their_lines, "(nothing)"), joined(file_lines, "(none found)"), where, transcript);
  // 15-17
  auto reply = ask_json(kFollowupSystem, user);
  if (!reply) return skip();
  const std::string body = reply_text(*reply, "body");
  auto worth = reply->find("worth_sending");
  if (worth == reply->end() || !worth->is_boolean() || !worth->get<bool>() || body.empty()) {
    vlog::info("initiative", "call {}: no follow-up worth sending", call.id);
    return skip();
  }
  // 18
  nlohmann::ordered_json attach = nlohmann::ordered_json::array();
  if (auto it = reply->find("attach"); it != reply->end() && it->is_array())
    for (const auto& entry : *it) {
      if (!entry.is_string()) continue;
      auto f = std::find_if(files.begin(), files.end(), [&](const auto& g) { return g.id == entry.get<std::string>(); });
      if (f == files.end()) continue;
      nlohmann::ordered_json o;
      o["id"] = f->id;
      o["name"] = f->name;
      o["mime"] = f->mime;
      attach.push_back(o);
    }
  // 19-21
  std::string subject = reply_text(*reply, "subject");
  if (subject.empty()) subject = "Following up on our call";
  const std::string why = reply_text(*reply, "why");
  const std::string clock = clock_label(call.ended_at);
  const std::string why_line =
      why.empty() ? fmt::format("From your {} call.", clock) : fmt::format("From your {} call: {}", clock, why);
  const std::string first = first_name(contact);
  std::string message = fmt::format("Your call with {} ended at {}. {} So I drafted the follow-up", contact, clock,
                                    as_sentence(why));
  message += attach.empty() ? "." : attach.size() == 1 ? " and attached the file from your Drive."
                                                      : " and attached the files from your Drive.";
  if (!address) message += fmt::format(" I couldn't find {}'s email address: add it in the panel before sending.", first);
  // 22
  const Channel* chat = nullptr;
  if (attach.empty()) {
    const std::string wanted = reply_text(*reply, "channel");
    for (const auto& c : channels)
      if (!c.is_mail && c.id == wanted) chat = &c;
  }
  if (chat)
    message = fmt::format("Your call with {} ended at {}. {} So I drafted the follow-up for your {} chat, where you "
                          "two talk now.",
                          contact, clock, as_sentence(why), chat->app);
  // 23, 24
  const std::string chat_id = open_item_chat(app, store, fmt::format("Follow-up to {}", first), message);
  actions::PendingAction card_made;
  if (chat) {
    nlohmann::ordered_json payload;
    payload["to"] = contact;
    payload["app"] = chat->app;
    payload["url"] = chat->url ? nlohmann::ordered_json(*chat->url) : nlohmann::ordered_json();
    payload["open_app"] = chat->open_app ? nlohmann::ordered_json(*chat->open_app) : nlohmann::ordered_json();
    payload["text"] = body;
    card_made = actions::propose_unasked(chat_id, "message", fmt::format("{} · to {}", chat->app, contact), body,
                                         std::move(payload));
  } else {
    nlohmann::ordered_json payload;
    payload["to"] = address ? nlohmann::ordered_json::array({*address}) : nlohmann::ordered_json::array();
    payload["subject"] = subject;
    payload["body"] = body;
    payload["attach"] = attach;
    card_made = actions::propose_unasked(
        chat_id, "email", fmt::format("Email to {} · {}", address.value_or(contact), subject),
        fmt::format("To: {}\nSubject: {}\n\n{}", address.value_or(""), subject, body), std::move(payload));
  }
  // 25
  std::vector<storage::ReadyQuote> quotes;
  for (const auto& c : commitments) {
    if (quotes.size() == 4) break;
    std::string who = c.mine ? std::string("You") : first_name(c.contact.value_or(contact));
    quotes.push_back({std::move(who), c.quote});
  }
  // 26
  storage::NewReadyItem item;
  item.kind = "followup";
  item.ref_key = key;
  item.title = fmt::format("Follow-up to {}", contact);
  item.why = why_line;
  item.source = chat ? text::to_lower(chat->app) : std::string("gmail");
  item.quotes = std::move(quotes);
  item.contact = contact;
  if (!chat_id.empty()) item.chat_id = chat_id;
  item.action = actions::card_json(card_made);
  add_ready(app, store, item, fmt::format("Follow-up ready for {}", first),
            fmt::format("From your {} call · tap to review", clock));
}

std::string brief_title(std::optional<std::string_view> name, int64_t start, int64_t now) {
  if (!name) return "Brief for your next call";
  std::string call = "the call";
  const std::string day = detail::local_label(start, "%Y-%m-%d");
  if (!day.empty()) {
    const std::string today = detail::local_label(now, "%Y-%m-%d");
    auto today_date = timeref::parse_iso_date(today);
    auto day_date = timeref::parse_iso_date(day);
    std::string word;
    if (day == today) {
      word = "today";
    } else if (today_date && day_date &&
               timeref::day_number_of(*day_date) == timeref::day_number_of(*today_date) + 1) {
      word = "tomorrow";
    } else {
      word = detail::local_label(start, "%A");
    }
    call = fmt::format("{}\u2019s call", word);
  }
  return fmt::format("Brief for {} with {}", call, *name);
}

void offer_call_brief(shell::App& app, const storage::Storage& store, std::string_view loop_id,
                      std::optional<std::string_view> name, int64_t start, std::optional<std::string_view> chat_id) {
  const int64_t now = vclock::get().now_ms();
  storage::NewReadyItem item;
  item.kind = "brief";
  item.ref_key = fmt::format("brief:{}", loop_id);
  item.title = brief_title(name, start, now);
  item.why = "Who they are, what the web says this month, your last talks, and what to raise.";
  item.source = "meet";
  if (name) item.contact = std::string(*name);
  if (chat_id) item.chat_id = std::string(*chat_id);
  if (storage::insert_ready(store, item, now)) (void)app.emit("ready-changed");
}

}  // namespace initiative
