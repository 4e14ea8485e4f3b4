// Recognisers of app names, window titles, page addresses and short lines
// of chat apps.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_names.h"
#include "core/text.h"
#include "storage/conversations/conversations.h"
#include "storage/events/events.h"
#include "storage/storage.h"

namespace conversations {
namespace {

std::vector<std::string_view> split_on(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t at; (at = s.find(sep, start)) != std::string_view::npos; start = at + sep.size())
    parts.push_back(s.substr(start, at - start));
  parts.push_back(s.substr(start));
  return parts;
}

// The address without scheme and leading "www." prefixes, lower-cased.
std::string bare_address(std::string_view url) {
  std::string s = text::to_lower(text::trim(url));
  if (auto p = s.find("://"); p != std::string::npos) s.erase(0, p + 3);
  while (s.starts_with("www.")) s.erase(0, 4);
  return s;
}

// How Linux mail and chat apps title their windows, from their real titles:
// Thunderbird "Subject - Mozilla Thunderbird", Evolution "Mail - Evolution",
// Element "Element | Room".
struct TitleForm {
  std::string_view prefix, suffix;
  bool mail;
};
constexpr std::array<TitleForm, 3> kTitleForms = {
    {{"", " - Mozilla Thunderbird", true}, {"", " - Evolution", true}, {"Element | ", "", false}}};

// The views of those apps that show a folder or a list, not one thread.
constexpr std::array<std::string_view, 12> kViews = {"Inbox", "Mail",  "Drafts",   "Sent",     "Archives", "Junk",
                                                     "Spam",  "Trash", "Outbox",   "Contacts", "Calendar", "Tasks"};

struct TitleBody {
  std::string body;
  bool mail;
};

// What a title of one of those forms says between the app's own words.
std::optional<TitleBody> title_body(std::string_view title) {
  for (const auto& f : kTitleForms) {
    if (title.size() <= f.prefix.size() + f.suffix.size() || !title.starts_with(f.prefix) || !title.ends_with(f.suffix))
      continue;
    std::string body = text::trim(title.substr(f.prefix.size(), title.size() - f.prefix.size() - f.suffix.size()));
    if (!body.empty()) return TitleBody{std::move(body), f.mail};
  }
  return std::nullopt;
}

// A folder view: a view's name, alone or followed by " - " and an account.
bool view_body(std::string_view body) {
  std::string_view head = body;
  if (auto at = body.rfind(" - "); at != std::string_view::npos) {
    std::string_view account = body.substr(at + 3);
    if (account.find('@') != std::string_view::npos && account.find(' ') == std::string_view::npos)
      head = body.substr(0, at);
  }
  for (auto v : kViews)
    if (head == v) return true;
  return false;
}

}  // namespace

std::optional<std::string> thread_from_title(std::string_view title) {
  auto b = title_body(clean_title(title));
  if (!b || view_body(b->body)) return std::nullopt;
  return std::move(b->body);
}

std::string strip_invisible(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto b0 = static_cast<unsigned char>(text[i]);
    if (i + 3 <= text.size()) {
      auto b1 = static_cast<unsigned char>(text[i + 1]);
      auto b2 = static_cast<unsigned char>(text[i + 2]);
      bool drop = (b0 == 0xE2 && b1 == 0x80 && ((b2 >= 0x8B && b2 <= 0x8F) || (b2 >= 0xAA && b2 <= 0xAE))) ||
                  (b0 == 0xE2 && b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) || (b0 == 0xEF && b1 == 0xBB && b2 == 0xBF);
      if (drop) {
        i += 3;
        continue;
      }
    }
    out.push_back(text[i++]);
  }
  return out;
}

bool mail_address_title(std::string_view title) {
  auto parts = split_on(title, " - ");
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string_view p = parts[i];
    bool address = p.find('@') != std::string_view::npos && p.find('.') != std::string_view::npos &&
                   p.find(' ') == std::string_view::npos;
    if (!address) continue;
    auto words = text::split_white(parts[i + 1]);
    if (!words.empty() && text::to_lower(words.back()) == "mail") return true;
  }
  return false;
}

bool is_mail_app(std::string_view app, std::string_view title) {
  static constexpr std::array<std::string_view, 5> kClients = {"Mail", "Spark", "Outlook", "Airmail", "Superhuman"};
  if (app_names::among(text::trim(app), kClients)) return true;
  if (auto b = title_body(clean_title(title)); b && b->mail) return true;
  std::string t = text::to_lower(title);
  static constexpr std::array<std::string_view, 7> kWebMail = {"gmail",     "outlook.com", "proton mail", "protonmail",
                                                               "fastmail",  "zoho mail",   "yahoo mail"};
  for (auto w : kWebMail)
    if (t.find(w) != std::string::npos) return true;
  if (t.starts_with("inbox") || t.find(" - inbox") != std::string::npos) return true;
  return mail_address_title(title);
}

bool is_mail_thread(bool filed_as_mail, std::string_view app, std::string_view title) {
  return filed_as_mail || is_mail_app(app, title);
}

bool is_inbox_title(std::string_view title) {
  std::string t = text::trim(title);
  if (t.empty()) return false;
  if (t.front() == '(') {
    if (auto close = t.find(") "); close != std::string::npos) {
      bool digits = true;
      for (size_t i = 1; i < close; ++i)
        if (t[i] < '0' || t[i] > '9') digits = false;
      if (digits) t.erase(0, close + 2);
    }
  }
  static constexpr std::array<std::string_view, 7> kInbox = {"X",        "Chat",      "Inbox",
                                                             "Direct",   "Messages",  "Messaging",
                                                             "Messaging | LinkedIn"};
  for (auto k : kInbox)
    if (t == k) return true;
  auto b = title_body(t);
  return b && view_body(b->body);
}

std::optional<std::string> messaging_app_name(std::string_view name) {
  if (mail_address_title(name)) return "Gmail";
  std::string trimmed = text::trim(name);
  if (trimmed == "X" || trimmed.ends_with(" / X")) return "X";
  auto words = text::alnum_words(text::to_lower(name));
  struct Key {
    std::vector<std::string_view> words;
    std::string_view shown;
  };
  static const std::vector<Key> kKeys = {
      {{"whatsapp"}, "WhatsApp"},         {{"telegram"}, "Telegram"},       {{"discord"}, "Discord"},
      {{"slack"}, "Slack"},               {{"microsoft", "teams"}, "Microsoft Teams"},
      {{"teams"}, "Microsoft Teams"},     {{"messenger"}, "Messenger"},     {{"gmail"}, "Gmail"},
      {{"google", "calendar"}, "Google Calendar"}, {{"google", "meet"}, "Google Meet"},
      {{"outlook"}, "Outlook"}};
  for (const auto& k : kKeys) {
    for (size_t i = 0; i + k.words.size() <= words.size(); ++i) {
      bool all = true;
      for (size_t j = 0; j < k.words.size() && all; ++j) all = words[i + j] == k.words[j];
      if (all) return std::string(k.shown);
    }
  }
  return std::nullopt;
}

bool is_acknowledgement(std::string_view text) {
  std::string t = text::trim(text::to_lower(text));
  if (t.find('?') != std::string::npos) return false;
  t = text::trim_non_alnum(t, false, true);
  if (text::split_white(t).size() > 4) return false;
  return is_acknowledgement_phrase(t);
}

bool is_acknowledgement_phrase(std::string_view t) {
  static constexpr std::array<std::string_view, 40> kAcks = {
      "ok",     "okay",      "k",         "sure",     "yes",         "yeah",    "yep",   "ya",
      "haan",   "fine",      "cool",      "right",    "noted",       "got it",  "understood",
      "thanks", "thank you", "alright",   "sounds good", "will do",  "on it",   "ok sure",
      "sure thing", "theek hai", "haan ji", "ohh",    "oh",          "ohh no",  "oh no", "hmm",
      "hm",     "wow",       "oof",       "aw",       "aww",         "haha",    "lol",   "acha",
      "achha",  "arre"};
  for (auto a : kAcks)
    if (t == a) return true;
  return false;
}

bool is_assistant_chat_url(std::string_view url) {
  std::string rest = bare_address(url);
  if (storage::assistant_app_label("", url)) return true;
  return rest.starts_with("x.com/i/grok") || rest.starts_with("twitter.com/i/grok");
}

bool sender_reads_as_business(std::string_view name) {
  std::string lower = text::to_lower(name);
  static constexpr std::array<std::string_view, 14> kWords = {
      "co",      "ltd",     "pvt",     "llp",      "inc",       "llc",      "corp",
      "loans",   "limited", "capital", "housing",  "ventures",  "solutions", "industries"};
  for (const auto& w : text::alnum_words(lower))
    for (auto k : kWords)
      if (w == k) return true;
  for (std::string_view end : {".com", ".in", ".io", ".co"})
    if (lower.ends_with(end)) return true;
  static constexpr std::array<std::string_view, 24> kParts = {
      "offers", "official", "support",  "service",  "team",    "info",         "alerts",    "updates", "notification",
      "care",   "help",     "bank",     "pay",      "store",   "shop",         "mart",      "deals",   "rewards",
      "natural", "finance", "financial", "insurance", "technologies", "enterprises"};
  // These count as a whole word or as the end of one (Walmart, ezpay),
  // never where a word only begins with them: Martin, Payton and Carey are
  // people.
  for (const auto& w : text::alnum_words(lower))
    for (auto p : kParts)
      if (w.ends_with(p)) return true;
  return false;
}

std::string clean_title(std::string_view title) {
  std::string visible = strip_invisible(title);
  // Unread counters: "(3)", "(1,204)"; other parentheses stay.
  std::string uncounted;
  uncounted.reserve(visible.size());
  for (size_t i = 0; i < visible.size(); ++i) {
    if (visible[i] == '(') {
      size_t close = visible.find(')', i + 1);
      if (close != std::string::npos && close > i + 1) {
        bool counter = true;
        for (size_t j = i + 1; j < close && counter; ++j)
          counter = (visible[j] >= '0' && visible[j] <= '9') || visible[j] == ',';
        if (counter) {
          i = close;
          continue;
        }
      }
    }
    uncounted.push_back(visible[i]);
  }
  std::string out;
  out.reserve(uncounted.size());
  bool space = false;
  for (size_t i = 0; i < uncounted.size();) {
    size_t start = i;
    if (text::is_white_space(text::decode_next(uncounted, i))) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out.push_back(' ');
    space = false;
    out.append(uncounted, start, i - start);
  }
  return out;
}

bool is_team_chat_app(std::string_view app_name) {
  static constexpr std::array<std::string_view, 4> kTeamApps = {"Microsoft Teams", "Teams", "Slack", "Discord"};
  return app_names::among(text::trim(app_name), kTeamApps).has_value();
}

bool title_is_person(std::string_view title) {
  for (std::string_view mark : {"#", "/", "|", "\u00BB", "\u2502", "\uFE31"})
    if (title.find(mark) != std::string_view::npos) return false;
  // Anywhere in the title, inside a longer word too: a name that holds one
  // of these is left unlinked rather than a channel taken for a person.
  const std::string lower = text::to_lower(title);
  for (std::string_view word : {"group", "channel", "team", "community", "announcement", "general", "everyone", "all",
                                "offers", "official", "support", "updates", "alerts"})
    if (lower.find(word) != std::string::npos) return false;
  return true;
}

}  // namespace conversations
