// The conversation extraction job: a captured event's lines read as
// messages, filed one conversation per thread, and what follows from the
// new ones (the reactor, mail triage, loop jobs, people and agents).
#include "jobs/structure.h"

#include <algorithm>

#include <fmt/format.h>

#include "agents/placeholders_startup.h"
#include "core/app.h"
#include "core/log.h"
#include "core/text.h"
#include "jobs/react.h"
#include "loops/conversation_extract.h"
#include "memory/relevance.h"
#include "memory/situation/situation.h"
#include "relay/call_service.h"
#include "relay/mail.h"
#include "relay/recognisers.h"
#include "relay/resolve_jobs.h"
#include "storage/conversations/conversations.h"
#include "storage/events/events.h"
#include "storage/google/google.h"
#include "storage/loops/loops.h"
#include "storage/people/people.h"
#include "storage/storage.h"

namespace conversations {
namespace {

constexpr std::string_view kMeetHost = "meet.google.com/";
constexpr std::string_view kMetaBusinessNote = "secure service from Meta to manage this chat";

std::vector<std::string_view> lines_of(std::string_view content) {
  std::vector<std::string_view> out;
  for (size_t start = 0; start <= content.size();) {
    const size_t end = std::min(content.find('\n', start), content.size());
    std::string_view line = content.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

std::string without_trailing_colons(std::string s) {
  while (!s.empty() && s.back() == ':') s.pop_back();
  return s;
}

bool names_self(std::string_view name, const std::vector<std::string>& self) {
  return std::any_of(self.begin(), self.end(), [&](const std::string& s) { return resolution::same_person(name, s); });
}

ParsedMessage message(std::optional<std::string> sender, std::string direction, std::string text) {
  ParsedMessage m;
  m.sender = std::move(sender);
  m.direction = std::move(direction);
  m.text = std::move(text);
  return m;
}

// The name part of a "Name: text" line.
bool usable_name(std::string_view name) {
  if (name.empty() || text::split_white(name).size() > 4 || text::char_count(name) > 40) return false;
  for (std::string_view refused : {"https", "http", "url"})
    if (text::ascii_iequal(name, refused)) return false;
  size_t i = 0;
  const int32_t c = text::decode_next(name, i);
  return (c < 0x80 && std::isalpha(c)) || c == '@' || (c >= 0x80 && text::is_alpha(c));
}

// The address of a browser window: the first "URL:" line.
std::optional<std::string> page_address(std::string_view content) {
  for (auto line : lines_of(content))
    if (line.starts_with("URL:")) return text::trim(line.substr(4));
  return std::nullopt;
}

bool is_x_bot_page(std::string_view address) {
  const std::string lower = text::to_lower(address);
  const bool on_x = lower.find("://x.com/") != std::string::npos || lower.find("://www.x.com/") != std::string::npos ||
                    lower.find("://twitter.com/") != std::string::npos ||
                    lower.find("://www.twitter.com/") != std::string::npos;
  return on_x && lower.find("/chat/bots/") != std::string::npos;
}

// The thread is one person's: the title names the sender, or reads as a
// person without one.
bool one_person(const ParsedMessage& m, std::string_view title) {
  const std::string t = text::trim(title);
  if (t.empty()) return false;
  const std::string sender = m.sender ? text::trim(*m.sender) : std::string();
  if (!sender.empty() && !storage::is_self_label(sender)) return resolution::same_person(sender, t);
  return title_is_person(t);
}

bool mentions_me(const ParsedMessage& m, bool mail, const std::vector<std::string>& self) {
  if (m.direction == "outgoing") return false;
  if (m.replying_to_me) return true;
  if (mail) {
    const std::string lower = text::to_lower(m.text);
    return std::any_of(self.begin(), self.end(), [&](const std::string& s) {
      const std::string name = text::to_lower(text::trim(s));
      return !name.empty() && lower.find("@" + name) != std::string::npos;
    });
  }
  return relevance::mentions_reader(m.text, self) && !relevance::is_addressed_to_reader(m.text, self);
}

struct Group {
  std::string name;
  std::vector<ParsedMessage> messages;
};

}  // namespace

std::optional<ParsedMessage> read_banner(std::string_view content, const std::vector<std::string>& self) {
  std::optional<std::string> sender;
  std::string body;
  const size_t colon = content.find(": ");
  if (colon != std::string_view::npos && !text::trim(content.substr(0, colon)).empty()) {
    sender = text::trim(content.substr(0, colon));
    body = text::trim(content.substr(colon + 2));
  } else {
    body = text::trim(content);
  }
  if (body.empty()) return std::nullopt;
  std::string direction = direction_of(sender, self);
  return message(std::move(sender), std::move(direction), std::move(body));
}

std::vector<ParsedMessage> read_meet_chat(std::string_view content) {
  const auto lines = lines_of(content);
  size_t i = 0;
  while (i < lines.size()) {
    const std::string l = text::to_lower(text::trim(lines[i]));
    ++i;
    if (l == "messages" || l == "in-call messages") break;
    if (i == lines.size()) return {};
  }
  std::vector<ParsedMessage> out;
  std::optional<std::string> speaker;
  for (; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::string lower = text::to_lower(line);
    if (lower.starts_with("send a message") || lower.starts_with("let everyone send") ||
        lower.starts_with("continuous chat") || lower.find("messages can only be seen") != std::string::npos)
      break;
    if (is_clock_line(line)) continue;
    if (i + 1 < lines.size() && is_clock_line(lines[i + 1])) {
      if (text::trim(lower) == "you") {
        speaker = "You";
        continue;
      }
      if (looks_like_sender_name(line)) {
        speaker = std::string(line);
        continue;
      }
    }
    if (speaker) out.push_back(message(speaker, *speaker == "You" ? "outgoing" : "incoming", std::string(line)));
  }
  return out;
}

std::vector<ParsedMessage> read_window_lines(std::string_view content, std::string_view conversation_title,
                                             const std::vector<std::string>& self) {
  std::vector<ParsedMessage> out;
  std::optional<std::string> speaker;
  const std::string title = text::to_lower(conversation_title);
  for (auto raw : lines_of(content)) {
    const std::string line = text::trim(raw);
    if (line.empty() || line.starts_with("URL:") || text::to_lower(line) == title) continue;
    if (const size_t colon = line.find(": "); colon != std::string::npos) {
      std::string name = text::trim(std::string_view(line).substr(0, colon));
      std::string body = text::trim(std::string_view(line).substr(colon + 2));
      if (usable_name(name) && !body.empty()) {
        speaker = name;
        std::string direction = direction_of(name, self);
        out.push_back(message(std::move(name), std::move(direction), std::move(body)));
        continue;
      }
    }
    const std::string bare = without_trailing_colons(line);
    if (looks_like_sender_name(line) || names_self(bare, self)) {
      speaker = bare;
      continue;
    }
    if (speaker && text::ascii_iequal(line, *speaker)) continue;
    if (text::char_count(line) >= 2) out.push_back(message(speaker, direction_of(speaker, self), line));
  }
  return out;
}

std::optional<std::string> phone_number_in(std::string_view t) {
  auto run_char = [](char c) {
    return (c >= '0' && c <= '9') || c == ' ' || c == '(' || c == ')' || c == '+' || c == '-';
  };
  for (size_t i = 0; i < t.size(); ++i) {
    if (!(t[i] == '+' || (t[i] >= '0' && t[i] <= '9'))) continue;
    size_t j = i;
    while (j < t.size() && run_char(t[j])) ++j;
    const std::string run = text::trim(t.substr(i, j - i));
    const auto digits = std::count_if(run.begin(), run.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits >= 10 && digits <= 13 && run.find("  ") == std::string::npos) return run;
    i = j;
  }
  return std::nullopt;
}

void extract(const storage::Storage& store, shell::App* app, int64_t event_id, std::vector<ParsedMessage> messages,
             std::optional<std::string> thread_title, std::optional<bool> thread_is_group, bool mail_shown) {
  // 1. The event.
  const auto events = storage::get_events_by_ids(store, {event_id});
  if (events.empty()) return;
  const storage::Event& event = events.front();

  // 2. The title; call windows hold no messages.
  if (thread_title && text::trim(*thread_title).empty()) thread_title.reset();
  const std::string working = thread_title ? *thread_title : event.window_title.value_or("");
  if ((thread_title && is_whatsapp_call_title(*thread_title)) ||
      (event.window_title && is_whatsapp_call_title(*event.window_title))) {
    storage::mark_event_structured(store, event_id);
    return;
  }

  // 3. Preparation.
  const auto self = storage::get_self_identities(store);
  std::string title = clean_title(working);
  const std::optional<std::string> page = page_address(event.content);
  const bool banner = event.source_type == "notification";

  // 4-5. The messages: the job's own, else read from the text.
  if (messages.empty()) {
    if (banner) {
      if (auto m = read_banner(event.content, self)) messages.push_back(std::move(*m));
    } else if (meeting_audio::meeting_service("Google Chrome", title) == "Google Meet") {
      messages = read_meet_chat(event.content);
    } else {
      messages = read_window_lines(event.content, title, self);
    }
  }
  // 6. Nothing to file: a later job may still structure the event.
  if (messages.empty()) return;

  // 7. Pages that are not conversations.
  if (page) {
    if (is_x_bot_page(*page)) return;
    if (is_assistant_chat_url(*page)) {
      storage::mark_event_structured(store, event_id);
      return;
    }
  }

  // 8. Browser windows titled with a bare label take the sender's name.
  if (storage::is_browser_app(event.app_name) && storage::is_bare_message_label(title)) {
    std::optional<std::string> named;
    for (const auto& m : messages)
      if (m.direction == "incoming" && m.sender) {
        const std::string s = text::trim(*m.sender);
        if (!s.empty() && !storage::is_bare_message_label(s)) {
          named = s;
          break;
        }
      }
    if (!named) {
      storage::mark_event_structured(store, event_id);
      return;
    }
    title = clean_title(*named);
    for (auto& m : messages) {
      if (m.thread && storage::is_bare_message_label(*m.thread)) m.thread.reset();
      if (m.sender && storage::is_bare_message_label(*m.sender)) m.sender.reset();
    }
  }

  // 9. Phone numbers shared in a Meet chat.
  if (page && page->find(kMeetHost) != std::string::npos)
    for (const auto& m : messages) {
      if (m.direction != "incoming" || !m.sender || m.sender->empty()) continue;
      auto number = phone_number_in(m.text);
      if (!number) continue;
      const std::string key =
          storage::find_person_by_name(store, *m.sender).value_or("name:" + text::to_lower(*m.sender));
      storage::add_person_identity(store, key, "phone", *number, "meet chat", event.ts_utc);
      vlog::info("conversations", "{} shared a phone number in the Meet chat", vlog::content(*m.sender));
    }

  // 10. Group or not, when the job did not say.
  std::optional<bool> group_flag = thread_is_group;
  if (!group_flag && !text::trim(working).empty()) {
    const bool team_banner = banner && (event.app_name == "Slack" || event.app_name == "Discord" ||
                                        event.app_name == "WhatsApp");
    if (banner && !team_banner) group_flag = true;
    for (const auto& m : messages)
      if (!group_flag && m.direction != "outgoing" && !one_person(m, title)) group_flag = true;
  }

  // 11. Direct-message pages take the partner's name.
  if (page && is_dm_url(*page) && storage::looks_like_page_title(event.app_name, title)) {
    std::optional<std::string> partner = avatar_name(event.content);
    if (!partner)
      for (const auto& m : messages)
        if (m.direction == "incoming" && m.sender && !text::trim(*m.sender).empty()) {
          partner = text::trim(*m.sender);
          break;
        }
    if (partner) {
      title = clean_title(*partner);
      for (auto& m : messages)
        if (m.thread && is_inbox_title(*m.thread)) m.thread.reset();
    }
  }

  // 12.
  storage::mark_event_structured(store, event_id);

  // 13. One conversation per thread.
  std::vector<Group> groups;
  for (auto& m : messages) {
    const std::string name = m.thread ? clean_title(*m.thread) : title;
    auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.name == name; });
    if (it == groups.end()) it = groups.insert(groups.end(), Group{name, {}});
    it->messages.push_back(std::move(m));
  }
  const std::optional<std::string> web_app = page ? storage::web_app_name(*page) : std::nullopt;
  const bool browser = storage::is_browser_app(event.app_name);
  const std::string& app_name = event.app_name;
  for (const auto& g : groups) {
    const bool own_window = g.name == title;
    const std::string shown = g.name.empty() ? "untitled" : g.name;
    const std::string key = own_window && web_app ? fmt::format("{}|{}:{}", app_name, *web_app, shown)
                                                  : fmt::format("{}|{}", app_name, shown);
    auto id = storage::upsert_conversation(store, app_name, key, g.name,
                                           own_window && page ? std::optional<std::string_view>(*page) : std::nullopt,
                                           event.ts_utc);
    if (!id) {
      vlog::info("conversations", "{}", id.error());
      continue;
    }
    if (own_window) {
      if (group_flag) (void)storage::set_conversation_is_group(store, *id, *group_flag);
      if (thread_title) (void)storage::mark_conversation_opened(store, *id, event.ts_utc);
      if (event.content.find(kMetaBusinessNote) != std::string::npos) (void)storage::set_conversation_is_business(store, *id);
    }
    const bool mail = mail_shown || is_mail_app(app_name, g.name) ||
                      (page && web_app && (*web_app == "Outlook" || *web_app == "Gmail"));
    // Kept on the thread, so what reads it later knows it as mail even when
    // its app is no known mail app.
    if (mail) (void)storage::set_conversation_is_mail(store, *id);

    int64_t added = 0;
    std::vector<mail::MailRow> mail_rows;
    std::vector<std::string> new_senders;  // incoming, of the rows just stored
    for (const auto& m : g.messages) {
      storage::NewMessage row;
      if (m.sender) row.sender = strip_invisible(*m.sender);
      row.direction = m.direction;
      row.text = m.text;
      row.ts_utc = m.ts_utc.value_or(event.ts_utc);
      row.ts_is_real = m.ts_utc.has_value();
      row.source_event_id = event_id;
      row.mentions_me = mentions_me(m, mail, self);
      row.reply_to_text = m.reply_to_text;
      auto fresh = storage::insert_message_full(store, *id, row);
      if (!fresh || !*fresh) continue;
      ++added;
      if (m.direction == "incoming" && row.sender &&
          std::find(new_senders.begin(), new_senders.end(), *row.sender) == new_senders.end())
        new_senders.push_back(*row.sender);
      if (mail && m.direction == "incoming" && m.sender) mail_rows.push_back({*m.sender, m.text, row.ts_utc});
    }
    if (!mail_rows.empty()) {
      const auto account = mail_account_of(app_name, g.name);
      std::optional<std::string> site;
      if (browser) site = web_app ? web_app : messaging_app_name(g.name);
      mail::queue_classify(store, event_id, app_name, account ? std::optional<std::string_view>(*account) : std::nullopt,
                           site ? std::optional<std::string_view>(*site) : std::nullopt, mail_rows);
      for (const auto& r : mail_rows) queue_resolve_mail(store, r.sender, r.text, r.ts_utc);
    }
    if (added == 0) continue;

    (void)storage::touch_conversation(store, *id, event.ts_utc);
    vlog::info("conversations", "{} [{}]: +{} message(s)", app_name, vlog::content(g.name), added);
    if (!mail) {
      const Reaction r = react(store, app_name, g.name, g.messages, true, event_id, event.ts_utc, *id);
      if (r.opened > 0 || r.closed > 0) {
        vlog::info("todo", "{} [{}]: reply items opened={} closed={}", app_name, vlog::content(g.name), r.opened,
                   r.closed);
        if (app) (void)app->emit("tasks-changed");
      }
    }
    if (!storage::open_tasks_for_thread(store, app_name, g.name).empty()) queue_resolve_tasks(store, *id);

    std::vector<std::string> senders;
    for (const auto& m : g.messages)
      if (m.direction == "incoming" && m.sender && std::find(senders.begin(), senders.end(), *m.sender) == senders.end())
        senders.push_back(*m.sender);
    const bool group = thread_is_group ? *thread_is_group : storage::thread_is_group(store, app_name, g.name).value_or(false);
    const std::string label = mail ? std::string("email") : messaging_app_name(g.name).value_or(app_name);
    for (const auto& sender : new_senders) situation::after_messages(store, app_name, sender, group || mail);
    for (const auto& sender : senders) {
      auto last = std::find_if(g.messages.rbegin(), g.messages.rend(), [&](const ParsedMessage& m) {
        return m.direction == "incoming" && m.sender == sender;
      });
      agent_watch::forward_reply(label, sender, last->text, group);
    }
    if (cross_app_resolution.load())
      for (const auto& sender : senders) {
        auto person = storage::find_person_by_name(store, sender);
        if (!person) continue;
        const auto loops = storage::open_tasks_for_person(store, *person);
        const bool elsewhere = std::any_of(loops.begin(), loops.end(), [&](const storage::Task& t) {
          return !(t.source_app_name == app_name && t.source_window_title == event.window_title);
        });
        if (elsewhere) queue_resolve_tasks_for_person(store, *person);
      }

    if (banner && !storage::conversation_has_app_capture(store, *id)) {
      vlog::info("extract", "holding {} notification message(s) in {}: no capture of the app itself yet",
                 g.messages.size(), *id);
    } else if (std::any_of(g.messages.begin(), g.messages.end(), [](const ParsedMessage& m) {
                 return m.direction == "outgoing" && tasks::mentions_nimbo(m.text);
               })) {
      queue_extract_now(store, *id);
    } else {
      queue_extract_later(store, *id);
    }
  }
}

}  // namespace conversations
