// The conversation reactor: closes the loops new messages answered and
// opens reply, follow-up, call-back and meeting loops from them.
#include "jobs/react.h"

#include <fmt/format.h>

#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "jobs/resolve.h"
#include "jobs/shared_rules.h"
#include "loops/recognisers.h"
#include "loops/resolution.h"
#include "loops/resolution_guards.h"
#include "memory/relevance.h"
#include "models/openai.h"
#include "relay/recognisers.h"
#include "storage/loops/loops.h"
#include "storage/people/people.h"
#include "storage/storage.h"

namespace conversations {

const std::string_view kNeedsReplyPrompt =
    "You are Nimbo, judging whether a message reads as something the READER (the person receiving it) should "
    "respond to or act on -- a genuine question, request, or ask for something. These conversations are often "
    "written in Hindi-English mix or other languages; judge the actual meaning, never just English phrasing or "
    "literal word-for-word translation.\n"
    "\n"
    "Strict rules, no exceptions:\n"
    "1. A real question, a direct request, or an ask for information all count, however it's phrased -- a plain "
    "imperative (\"bhejo link\" -- send the link) counts exactly the same as a polite request or a literal \"?\".\n"
    "2. A statement, an acknowledgment, a reaction, small talk, or a promise of future action does NOT count, even "
    "when it happens to share a word with a real request out of context.\n"
    "3. REPORTED SPEECH is not a request of the reader. Someone telling the reader what a third person said or told "
    "THEM to do -- \"unhone bola ki malaria test karwao\" (they told me to get a malaria test), \"doctor said to "
    "rest\", \"my manager asked me to send it\" -- is narrating their own situation. The instruction inside it was "
    "given to the sender, not to the reader. Nothing is being asked of the reader.\n"
    "4. When IN REPLY TO is given, it is the READER'S OWN earlier message that this one replies to. If the reader's "
    "message was itself a request to a third person (\"@Ivo set up a meeting\"), and this reply restates, "
    "acknowledges, or nudges that same request -- \"time leke set karado\", \"yes do that\", \"set it up\" -- it is "
    "about the reader's request to someone else, not a new request of the reader. Answer false. Only when the reply "
    "asks the READER for something new does it count.\n"
    "5. Judge only whether the message is asking something of the reader, not whether it would be interesting or "
    "important to answer.\n"
    "6. Respond with a single JSON object and nothing else: {\"needs_reply\": true or false, \"why\": \"one short "
    "plain sentence saying what is or is not being asked, e.g. 'Asks the reader to send the invoice' or 'Reports "
    "what a doctor told the sender; nothing is asked of the reader'\"}.";

namespace {

constexpr int64_t kMissedCallWindowMs = 172'800'000;
constexpr size_t kExchangeMessages = 8;

std::optional<int64_t> source_of(bool source, int64_t event_id) {
  return source ? std::optional<int64_t>(event_id) : std::nullopt;
}

std::optional<std::string_view> view(const std::optional<std::string>& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

// The newest message asks something of the reader.
Verdict verdict_on(const ParsedMessage& m) {
  if (is_call_notice(m.text) || storage::is_media_placeholder(m.text) || resolution::is_reaction_notice(m.text) ||
      is_acknowledgement(m.text))
    return {};
  if (resolution::is_request(m.text)) return {true, "Reads as a direct question or request."};
  if (!jobs::reasoning_backend_ready()) return {};
  return needs_reply_verdict(m.text, view(m.reply_to_text));
}

}  // namespace

Verdict parse_needs_reply(std::string_view reply) {
  auto j = jsonx::parse_lenient(reply);
  if (!j || !j->is_object()) return {};
  auto it = j->find("needs_reply");
  if (it == j->end() || !it->is_boolean()) return {};
  Verdict v{it->get<bool>(), std::nullopt};
  if (auto w = j->find("why"); w != j->end() && w->is_string()) {
    std::string why = text::trim(w->get<std::string>());
    if (!why.empty() && why.size() <= 240) v.why = std::move(why);
  }
  return v;
}

Verdict needs_reply_verdict(std::string_view text, std::optional<std::string_view> quoted_text) {
  const std::string user = quoted_text && !text::trim(*quoted_text).empty()
                               ? fmt::format("IN REPLY TO (the reader's own message): {}\n\nMESSAGE: {}", *quoted_text,
                                             text)
                               : fmt::format("MESSAGE: {}", text);
  auto reply = openai::require_reasoning_backend(kNeedsReplyPrompt, user, "json", "needs_reply");
  if (!reply) {
    vlog::info("resolution", "needs-reply: model call failed: {}", reply.error());
    return {};
  }
  return parse_needs_reply(*reply);
}

std::optional<Exchange> recent_exchange(const storage::Storage& store, std::string_view conversation_id) {
  auto stored = storage::get_conversation_messages(store, conversation_id);
  if (!stored || stored->size() < 2) return std::nullopt;
  const size_t end = stored->size() - 1;
  const size_t start = end > kExchangeMessages ? end - kExchangeMessages : 0;
  Exchange ex;
  ex.messages.assign(stored->begin() + static_cast<std::ptrdiff_t>(start),
                     stored->begin() + static_cast<std::ptrdiff_t>(end));
  if (std::none_of(ex.messages.begin(), ex.messages.end(),
                   [](const storage::Message& m) { return m.direction == "outgoing"; }))
    return std::nullopt;
  for (const auto& line : speaker_lines(ex.messages)) {
    if (!ex.lines.empty()) ex.lines += '\n';
    ex.lines += line;
  }
  return ex;
}

std::optional<std::string> caller_name(const std::optional<std::string>& sender) {
  if (!sender || text::trim(*sender).empty() || *sender == "you") return std::nullopt;
  return sender;
}

std::string followup_contact(std::string_view title) {
  return text::trim(title).empty() ? std::string("them") : std::string(title);
}

int64_t message_time(const storage::Storage& store, std::string_view conversation_id, const ParsedMessage& m,
                     int64_t event_ts) {
  if (m.ts_utc) return *m.ts_utc;
  return storage::real_ts_for_message(store, conversation_id, m.direction, view(m.sender), m.text).value_or(event_ts);
}

Reaction react(const storage::Storage& store, std::string_view app, std::string_view title,
               const std::vector<ParsedMessage>& messages, bool source, int64_t event_id, int64_t event_ts,
               std::string_view conversation_id) {
  Reaction r;
  if (messages.empty()) return r;
  const auto self = storage::get_self_identities(store);
  const std::string context = resolution::recent_context(store, conversation_id).value_or("");
  const storage::SettleJudge judge = [](std::string_view request, std::string_view reply, std::string_view ctx) {
    return resolution::reply_settles(request, reply, ctx);
  };
  auto time_of = [&](const ParsedMessage& m) { return message_time(store, conversation_id, m, event_ts); };
  const ParsedMessage& newest = messages.back();
  const int64_t newest_ts = time_of(newest);

  // 1. The reader's messages answer reply loops.
  bool newest_closed_reply = false;
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->direction != "outgoing" || jobs::is_media_word(it->text)) continue;
    const int64_t ts = time_of(*it);
    const auto mention = resolution::mentioned_name(it->text);
    const int64_t n = storage::close_answered_reply_items(store, app, title, view(it->reply_to_text), view(mention), ts,
                                                          it->text, context, judge);
    r.closed += n;
    if (n > 0 && ts == newest_ts && it->text == newest.text) newest_closed_reply = true;
  }

  // 2. Their messages answer follow-up loops; an accepted meeting becomes a loop.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->direction != "incoming" || jobs::is_media_word(it->text)) continue;
    const auto ids = storage::close_answered_followups(store, app, title, view(it->sender), time_of(*it), it->text,
                                                       context, judge);
    r.closed += static_cast<int64_t>(ids.size());
    for (const auto& id : ids) {
      auto loop = storage::get_task(store, id);
      if (!loop || loop->kind != "followup") continue;
      const auto stored = storage::get_conversation_messages(store, conversation_id);
      const auto created = resolution::schedule_accepted_meeting(
          store, *loop, it->text, stored ? *stored : std::vector<storage::Message>{}, "meet");
      if (created)
        vlog::info("resolution", "scheduled {} ({}) from the accepted proposal", vlog::content(created->description),
                   created->deadline_label.value_or(""));
    }
  }

  // 3. A call that connected closes call-back loops.
  for (const auto& m : messages) {
    if (!is_call_notice(m.text) || is_missed_call(m.text)) continue;
    std::string evidence;
    if (m.direction == "outgoing")
      evidence = fmt::format("You called {} back: \u201C{}\u201D", title, m.text);
    else if (m.direction == "incoming")
      evidence = fmt::format("{} called again and it connected: \u201C{}\u201D", title, m.text);
    else
      continue;
    for (const auto& id : storage::open_callback_items_before(store, app, title, time_of(m)))
      if (storage::mark_task_auto_completed(store, id, evidence, "Finished: a later call")) ++r.closed;
  }

  const bool incoming = newest.direction == "incoming";
  const bool group = storage::thread_is_group(store, app, title).value_or(false);

  // 4. A missed call opens a call-back loop.
  if (incoming && is_missed_call(newest.text) && !group && event_ts - newest_ts <= kMissedCallWindowMs) {
    const std::string contact = caller_name(newest.sender).value_or(std::string(title));
    if (storage::upsert_callback_item(store, app, title, contact, newest.text, source_of(source, event_id),
                                      newest_ts)) {
      ++r.opened;
      vlog::info("resolution", "missed call from {}: call-back opened", vlog::content(contact));
    }
  }

  // 5. Does the newest message ask something?
  const Verdict verdict = verdict_on(newest);

  // 6. Is it aimed at the reader?
  auto aimed = [&](const ParsedMessage& m) {
    if (group) return m.replying_to_me || relevance::mentions_reader(m.text, self);
    return relevance::is_for_reader({m.direction, m.text, m.sender, m.replying_to_me}, title, self);
  };
  bool addressed = aimed(newest);
  if (!addressed && incoming)
    for (auto it = messages.rbegin(); it != messages.rend() && !addressed; ++it) {
      if (it->direction != newest.direction || it->sender != newest.sender) break;
      addressed = aimed(*it);
    }

  // 7. In a group, a question may continue an exchange with the reader.
  std::optional<std::string> continues;
  if (incoming && !addressed && group && verdict.needs_reply)
    if (auto ex = recent_exchange(store, conversation_id)) {
      std::string people;
      if (persona_context.load() && newest.sender)
        if (auto person = storage::find_person_by_name(store, *newest.sender))
          people = storage::people_context_for(store, *person).value_or("");
      std::vector<resolution::ExchangeMessage> thread;
      for (const auto& m : ex->messages) thread.push_back({m.direction, m.text, m.sender, m.reply_to_text});
      thread.push_back({newest.direction, newest.text, newest.sender, newest.reply_to_text});
      const std::string sender = newest.sender.value_or("");
      continues = resolution::continues_exchange(sender, self, thread, [&] {
        return relevance::judge_addressed(ex->lines, sender, newest.text, people);
      });
    }

  // 8. A reply loop for an incoming ask.
  if (incoming && verdict.needs_reply && (addressed || continues) && !storage::is_media_placeholder(newest.text)) {
    const bool business = !storage::thread_has_outgoing(store, app, title) &&
                          (sender_reads_as_business(title) || storage::thread_is_business(store, app, title));
    if (!business && !resolution::is_broadcast(newest.text)) {
      const std::string contact = newest.sender.value_or(std::string(title));
      std::optional<std::string> why = verdict.why;
      if (addressed) {
        const std::string base = newest.replying_to_me ? "They quote-replied one of your messages."
                                 : group               ? "They @mentioned you in the group."
                                                       : "Sent to you directly.";
        why = verdict.why ? fmt::format("{} {}", *verdict.why, base) : base;
      }
      if (storage::upsert_reply_item(store, app, title, contact, newest.text, source_of(source, event_id), newest_ts,
                                     addressed ? std::nullopt : view(continues), view(newest.reply_to_text), view(why)))
        ++r.opened;
    }
  }

  // 9. A follow-up loop for the reader's own ask.
  if (newest.direction == "outgoing" && !newest.reply_to_text && !storage::is_media_placeholder(newest.text) &&
      !newest_closed_reply && verdict.needs_reply && !resolution::is_delivery_note(newest.text) &&
      !resolution::is_broadcast(newest.text)) {
    const std::string contact = resolution::mentioned_name(newest.text).value_or(followup_contact(title));
    if (storage::upsert_followup_item(store, app, title, contact, newest.text, source_of(source, event_id), newest_ts))
      ++r.opened;
  }
  return r;
}

}  // namespace conversations
