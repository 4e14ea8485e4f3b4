// The nudge on a promise someone owes the user: where they talk, whether a
// nudge is still needed, and a drafted message or e-mail in the user's voice.
#include <fmt/format.h>

#include <array>

#include "core/action_cards.h"
#include "core/app_names.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "loops/initiative.h"
#include "loops/initiative_inner.h"
#include "memory/person_card/person_card.h"
#include "storage/events/events.h"

namespace initiative {
namespace {

constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kThirtyDaysMs = 2'592'000'000;

constexpr std::string_view kNudgeSystem =
    "Someone promised the reader something and the time they gave has passed (or, with no time given, days have). You see the promise and WHERE THEY TALK: every place the reader and this person talk (chats in any app, and email), each with an id and its latest lines, newest last, with dates.\n"
    "Decide, from those lines, never from habit:\n"
    "- needed: false when anything after the promise settles it or makes a nudge wrong: they delivered it or answered about it, they gave a new time that hasn't passed, the reader already chased it, the two are talking about it right now, or the conversation moved on in a way that makes it stale. true only when it is still owed and nothing since says otherwise.\n"
    "- channel: the id of the place to send it: where the two of them actually talk now (the most recent real back-and-forth), not where the promise happened to be made. Email only when email is where they talk, or the promise sits in an email thread nothing has replaced.\n"
    "- text: the nudge. A chat: one or two short sentences, written the way the reader writes in THAT chat (same language and script: Roman Hinglish stays Roman Hinglish), fitting the conversation where it left off, no greeting line and no sign-off. An email: their first name, the nudge in under 60 words, the reader's first name. Warm, never passive-aggressive; name the thing in plain words; ask when it might come or if anything is blocking. Never invent a detail.\n"
    "THEIR CARD, when given, is what is known about them: follow every note from the reader in it (\"use WhatsApp\" decides the channel), write in the language it says, and say he or she only as its pronoun says; with no pronoun, use their name.\n"
    "- reason: one short line for the reader on what you saw (\"You talk on WhatsApp now; nothing about the feedback since the call.\" or why no nudge).\n"
    "Answer JSON: {\"needed\": true|false, \"channel\": \"id\", \"text\": \"...\", \"subject\": \"...\", \"reason\": \"...\"}";

constexpr std::array<std::string_view, 11> kChatApps = {"WhatsApp", "X",         "Telegram",        "Slack",
                                                        "LinkedIn", "Messages",  "Discord",         "Signal",
                                                        "Microsoft Teams", "Instagram", "Messenger"};

std::string strip_quotes(std::string s) {
  s = text::trim(s);
  while (!s.empty() && s.front() == '"') s.erase(0, 1);
  while (!s.empty() && s.back() == '"') s.pop_back();
  return text::trim(s);
}

std::string without_stops(std::string s) {
  while (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

std::string drop_prefix(std::string s, std::string_view prefix) {
  if (std::string_view(s).starts_with(prefix)) s.erase(0, prefix.size());
  return s;
}

nlohmann::ordered_json opt_json(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
}

}  // namespace

std::optional<std::string> chat_app_label(std::optional<std::string_view> site, std::string_view app) {
  for (auto candidate : {site.value_or(""), app}) {
    std::string t = text::trim(candidate);
    if (t.empty()) continue;
    if (auto known = app_names::among(t, kChatApps)) return std::string(*known);
  }
  return std::nullopt;
}

bool is_mail_client(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kClients = {"Mail",    "Gmail",      "Spark",
                                                               "Outlook", "Superhuman", "MimeStream"};
  return app_names::among(text::trim(name), kClients).has_value();
}

std::string their_words(std::optional<std::string_view> source_line) {
  if (!source_line) return {};
  std::string w = strip_quotes(std::string(*source_line));
  // A line label: one capital letter, one to three digits and a colon.
  size_t digits = 0;
  while (1 + digits < w.size() && digits < 4 && w[1 + digits] >= '0' && w[1 + digits] <= '9') ++digits;
  if (w.size() >= 3 && w[0] >= 'A' && w[0] <= 'Z' && digits >= 1 && digits <= 3 && w.size() > 1 + digits &&
      w[1 + digits] == ':')
    w.erase(0, 2 + digits);
  return strip_quotes(w);
}

void draft_promise_nudge(shell::App& app, const storage::Storage& store, const storage::Task& loop,
                         std::string_view contact, std::string_view key) {
  const int64_t now = vclock::get().now_ms();
  auto skip = [&] { storage::mark_ready_skipped(store, "nudge", key, now); };
  const std::string contact_s(contact);
  // 1
  auto source = storage::task_source_event(store, loop.id);
  std::optional<std::string> page_url = source ? source->page_url : std::nullopt;
  std::optional<std::string> page_app = page_url ? storage::web_app_name(*page_url) : std::nullopt;
  std::optional<std::string_view> site;
  if (loop.source_site) site = *loop.source_site;
  auto label = chat_app_label(site, loop.source_app_name);
  if (!label && page_app) label = page_app;
  std::optional<std::string> address;
  std::optional<storage::GmailIds> mail_ids;
  std::optional<std::string> mail_subject_line;
  bool mail_origin = false;
  if (source && source->app_name == "Gmail")
    if (auto sender = mail_sender(source->content)) {
      mail_origin = true;
      address = sender->address;
      mail_ids = storage::gmail_ids_for_event(store, source->event_id);
      mail_subject_line = mail_subject(source->content);
    }
  if (!mail_origin) address = email_address_for(store, contact, std::nullopt, loop.created_at);
  // 2
  auto channels = channels_with(store, contact, address ? std::optional<std::string_view>(*address) : std::nullopt,
                                loop.created_at - kThirtyDaysMs);
  if (mail_origin)
    for (auto& c : channels)
      if (c.is_mail) {
        if (mail_ids) c.ids = mail_ids;
        if (mail_subject_line) c.subject = mail_subject_line;
      }
  // 3
  if (source && label &&
      std::none_of(channels.begin(), channels.end(), [&](const Channel& c) { return text::ascii_iequal(c.app, *label); })) {
    Channel c;
    c.id = fmt::format("c{}", channels.size() + 1);
    c.app = *label;
    c.description = fmt::format("{} chat where it was promised", *label);
    if (page_url) c.url = web_url(*page_url);
    if (!loop.source_site) c.open_app = loop.source_app_name;
    c.last_at = loop.created_at;
    channels.push_back(std::move(c));
  }
  // 4
  if (channels.empty()) {
    skip();
    vlog::info("initiative", "no nudge for {}: no chat or email with them is known", vlog::content(contact));
    return;
  }
  // 5, 6
  const std::string words = their_words(loop.source_line);
  std::string phrase;
  if (storage::task_origin(store, loop.id) == std::optional<std::string>("call")) {
    phrase = "On your call";
  } else if (label) {
    phrase = fmt::format("On {}", *label);
  } else if ((loop.source_site && is_mail_client(*loop.source_site)) || is_mail_client(loop.source_app_name) ||
             (page_app && is_mail_client(*page_app))) {
    phrase = "In your email";
  } else {
    std::string place = loop.source_site ? *loop.source_site : page_app ? *page_app : text::trim(loop.source_app_name);
    phrase = place.empty() ? std::string("In a message") : fmt::format("In {}", place);
  }
  // 7, 8
  person_card::refresh_if_stale(store, contact, now);
  const std::string card = person_card::card_block(store, contact);
  const int64_t age = now - loop.created_at;
  const std::string time_given =
      loop.deadline_label ? *loop.deadline_label : fmt::format("none given (it is {} days now)", age / kDayMs);
  // 9, 10
  const std::string user = fmt::format(
      "{}\n{}NOW: {}\nTHE PERSON: {}\nWHAT THEY PROMISED: {}\nTHEIR WORDS: \"{}\"\nWHERE AND WHEN: {}, {}\nTHE TIME "
      "THEY GAVE: {}\nWHERE THEY TALK:\n{}",
      reader_block(store), card, when_label(now), contact, loop.description, words, as_clause(phrase),
      when_label(loop.created_at), time_given, render_channels(channels));
  auto reply = ask_json(kNudgeSystem, user);
  if (!reply) return;
  // 11
  const std::string reason = reply_text(*reply, "reason");
  const std::string nudge = reply_text(*reply, "text");
  auto needed = reply->find("needed");
  if (needed == reply->end() || !needed->is_boolean() || !needed->get<bool>() || nudge.empty()) {
    skip();
    vlog::info("initiative", "no nudge for {}: {}", vlog::content(contact), vlog::content(reason));
    return;
  }
  // 12, 13
  const std::string wanted = reply_text(*reply, "channel");
  const Channel* channel = &channels.front();
  for (const auto& c : channels)
    if (c.id == wanted) {
      channel = &c;
      break;
    }
  const std::string first = first_name(contact);
  const std::string channel_label =
      channel->is_mail ? std::string("an email") : fmt::format("your {} chat", channel->app);
  // 14
  std::string opening = words.empty()
                            ? fmt::format("{}, {} promised this: {}.", phrase, first, as_clause(loop.description))
                            : fmt::format("{}, {} said “{}”.", phrase, first, without_stops(words));
  std::string time_part;
  if (loop.deadline_label || loop.deadline_ts) {
    time_part = "It's past the time they gave";
  } else {
    int64_t days = age / kDayMs;
    time_part = fmt::format("It's been {} day{}", days < 2 ? 1 : days, age >= 2 * kDayMs ? "s" : "");
  }
  std::string sentences = fmt::format("{} {}, so I drafted a short nudge for {}.", opening, time_part, channel_label);
  if (!reason.empty()) sentences += " " + as_sentence(reason);
  std::string where = drop_prefix(drop_prefix(drop_prefix(phrase, "On "), "In "), "your ");
  std::string source_line = fmt::format("Source: {}", where);
  if (loop.source_window_title && !text::trim(*loop.source_window_title).empty())
    source_line += fmt::format(" · “{}”", *loop.source_window_title);
  source_line += fmt::format(" · {}", when_label(loop.created_at));
  if (page_url)
    if (auto url = web_url(*page_url)) source_line += fmt::format(" · [Open it]({})", link_target(*url));
  const std::string message = fmt::format("{}\n\n{}", sentences, source_line);
  // 15, 17
  const std::string chat_id = open_item_chat(app, store, fmt::format("Nudge to {}", first), message);
  actions::PendingAction card_made;
  if (!channel->is_mail) {
    nlohmann::ordered_json payload;
    payload["to"] = contact_s;
    payload["app"] = channel->app;
    payload["url"] = opt_json(channel->url);
    payload["open_app"] = opt_json(channel->open_app);
    payload["text"] = nudge;
    card_made = actions::propose_unasked(chat_id, "message", fmt::format("{} · to {}", channel->app, contact_s), nudge,
                                         std::move(payload));
  } else {
    std::string subject;
    if (channel->subject) {
      subject = text::to_lower(*channel->subject).starts_with("re:") ? *channel->subject
                                                                      : fmt::format("Re: {}", *channel->subject);
    } else {
      subject = reply_text(*reply, "subject");
      if (subject.empty()) subject = fmt::format("Following up: {}", loop.description);
    }
    nlohmann::ordered_json payload;
    payload["to"] = nlohmann::ordered_json::array({channel->address});
    payload["subject"] = subject;
    payload["body"] = nudge;
    if (channel->ids) {
      nlohmann::ordered_json t;
      t["message_id"] = channel->ids->message_id;
      t["thread_id"] = channel->ids->thread_id;
      payload["thread"] = t;
    } else {
      payload["thread"] = nullptr;
    }
    card_made = actions::propose_unasked(chat_id, "email", fmt::format("Email to {} · {}", channel->address, subject),
                                         fmt::format("To: {}\nSubject: {}\n\n{}", channel->address, subject, nudge),
                                         std::move(payload));
  }
  // 16
  storage::NewReadyItem item;
  item.kind = "nudge";
  item.ref_key = std::string(key);
  item.title = fmt::format("A nudge to {}", contact_s);
  item.why = words.empty() ? as_sentence(loop.description) : fmt::format("{} said “{}”.", first, without_stops(words));
  item.why += reason.empty() ? std::string(" Nothing has come yet.") : " " + as_sentence(reason);
  item.source = channel->is_mail ? std::string("gmail") : text::to_lower(channel->app);
  if (!words.empty()) item.quotes.push_back({first, words});
  item.contact = contact_s;
  if (!chat_id.empty()) item.chat_id = chat_id;
  item.action = actions::card_json(card_made);
  add_ready(app, store, item, fmt::format("Nudge ready for {}", first),
            fmt::format("For {} · tap to review", channel_label));
}

}  // namespace initiative
