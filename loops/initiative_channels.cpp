// Where the user and a person talk: their one-to-one chats and their mail,
// each with its latest lines, and the prompt block that lists them.
#include <algorithm>

#include <fmt/format.h>

#include "core/text.h"
#include "loops/initiative.h"
#include "loops/initiative_inner.h"
#include "storage/conversations/conversations.h"
#include "storage/events/events.h"
#include "storage/google/google.h"
#include "storage/loops/loops.h"

namespace initiative {
namespace {

constexpr size_t kMaxChats = 3;
constexpr int64_t kChatLines = 16;
constexpr int64_t kMails = 6;

std::string chat_line(const storage::ConversationLine& m, std::string_view first) {
  std::string speaker = m.direction == "outgoing" ? std::string("Reader") : m.sender.value_or(std::string(first));
  return fmt::format("{} {}: {}", when_label(m.ts_utc), speaker, one_line(m.text, 240));
}

// The mail's lines after its header block, as one line.
std::string mail_body(std::string_view content) {
  std::string body;
  bool in_body = false;
  for (auto line : detail::mail_lines(content)) {
    if (!in_body) {
      if (text::trim(line).empty()) in_body = true;
      continue;
    }
    if (!body.empty()) body += ' ';
    body += line;
  }
  return text::trim(body);
}

}  // namespace

std::vector<Channel> channels_with(const storage::Storage& store, std::string_view name,
                                   std::optional<std::string_view> address, int64_t since) {
  const std::string first = first_name(name);
  std::vector<Channel> out;
  for (const auto& conv : storage::conversations_titled(store, name)) {
    if (out.size() >= kMaxChats) break;
    if (conv.is_group || storage::looks_like_page_title(conv.app_name, conv.title, conv.filed_as_mail)) continue;
    Channel c;
    std::optional<std::string> app;
    if (conv.url) app = storage::web_app_name(*conv.url);
    if (!app) app = conversations::messaging_app_name(conv.title);
    if (app) {
      c.app = *app;
    } else {
      c.app = conv.app_name;
      c.open_app = conv.app_name;
    }
    auto lines = storage::conversation_lines(store, conv.id, kChatLines);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) c.lines.push_back(chat_line(*it, first));
    c.id = fmt::format("c{}", out.size() + 1);
    c.description = fmt::format("{} chat \"{}\"", c.app, conv.title);
    if (conv.url) c.url = web_url(*conv.url);
    c.last_at = conv.last_message_at;
    out.push_back(std::move(c));
  }
  if (address && address->find('@') != std::string_view::npos) {
    Channel c;
    c.id = "mail";
    c.app = "Email";
    c.is_mail = true;
    c.address = std::string(*address);
    c.description = fmt::format("Email with {}", *address);
    auto mails = storage::gmail_recent(store, since, *address, kMails);
    for (auto it = mails.rbegin(); it != mails.rend(); ++it) {
      std::string writer;
      if (auto sender = mail_sender(it->content)) {
        if (text::ascii_iequal(sender->address, *address)) writer = sender->name.empty() ? first : sender->name;
        else writer = "Reader";
      }
      c.lines.push_back(fmt::format("{} {}: [{}] {}", when_label(it->ts_utc), writer,
                                    mail_subject(it->content).value_or(""), one_line(mail_body(it->content), 200)));
    }
    if (!mails.empty()) {
      c.ids = storage::gmail_ids_for_event(store, mails.front().id);
      c.subject = mail_subject(mails.front().content);
      c.last_at = mails.front().ts_utc;
    }
    out.push_back(std::move(c));
  }
  std::stable_sort(out.begin(), out.end(), [](const Channel& a, const Channel& b) { return a.last_at > b.last_at; });
  return out;
}

std::string render_channels(const std::vector<Channel>& channels) {
  std::string out;
  for (const auto& c : channels) {
    if (!out.empty()) out += '\n';
    out += next_step::describe_channel(c);
  }
  return out;
}

person_card::Conversations card_conversations(const storage::Storage& store, std::string_view name, int64_t since,
                                              int64_t now) {
  const auto address = email_address_for(store, name, std::nullopt, now);
  const auto channels =
      channels_with(store, name, address ? std::optional<std::string_view>(*address) : std::nullopt, since);
  person_card::Conversations out;
  out.rendered = render_channels(channels);
  for (const auto& c : channels) {
    out.apps.push_back(c.app);
    if (!c.lines.empty()) out.any_lines = true;
  }
  return out;
}

}  // namespace initiative

namespace next_step {

std::string describe_channel(const initiative::Channel& c) {
  std::string when = c.last_at > 0 ? fmt::format("last message {}", initiative::when_label(c.last_at)) : "nothing yet";
  std::string lines;
  for (const auto& l : c.lines) {
    if (!lines.empty()) lines += '\n';
    lines += "  " + l;
  }
  if (lines.empty()) lines = "  (no messages read)";
  return fmt::format("[{}] {} ({})\n{}", c.id, c.description, when, lines);
}

}  // namespace next_step
