// Where captured text came from: AI-assistant apps and sites, web browsers
// and the web applications of page addresses.
#include <array>
#include <string>
#include <string_view>

#include "core/app_names.h"
#include "core/text.h"
#include "storage/events/events.h"
#include "storage/storage.h"

namespace storage {
namespace {

// The part after the first "://", up to "/", "?" or "#", lower-cased; none
// without "://".
std::optional<std::string> page_host(std::string_view address) {
  auto p = address.find("://");
  if (p == std::string_view::npos) return std::nullopt;
  std::string_view rest = address.substr(p + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  return text::to_lower(rest);
}

}  // namespace

bool host_is_or_under(std::string_view host, std::string_view site) {
  return host == site || (host.size() > site.size() && host.ends_with(site) && host[host.size() - site.size() - 1] == '.');
}

std::optional<std::string> assistant_app_label(std::string_view app_name, std::optional<std::string_view> address) {
  static constexpr std::array<std::string_view, 3> kApps = {"Claude", "ChatGPT", "Perplexity"};
  std::string app = text::trim(app_name);
  for (auto a : kApps)
    if (text::ascii_iequal(app, a)) return std::string(a);
  if (!address) return std::nullopt;
  auto host = page_host(*address);
  if (!host || host->empty()) return std::nullopt;
  struct Site {
    std::string_view host, label;
  };
  static constexpr std::array<Site, 8> kSites = {{{"claude.ai", "Claude"},
                                                  {"chatgpt.com", "ChatGPT"},
                                                  {"chat.openai.com", "ChatGPT"},
                                                  {"gemini.google.com", "Gemini"},
                                                  {"perplexity.ai", "Perplexity"},
                                                  {"grok.com", "Grok"},
                                                  {"copilot.microsoft.com", "Copilot"},
                                                  {"chat.deepseek.com", "DeepSeek"}}};
  for (const auto& s : kSites)
    if (host_is_or_under(*host, s.host)) return std::string(s.label);
  return std::nullopt;
}

bool is_browser_app(std::string_view app_name) { return app_names::kind_of(app_name) == app_names::Kind::Browser; }

std::optional<std::string> web_app_name(std::string_view address) {
  std::string_view rest = address;
  if (auto p = rest.find("://"); p != std::string_view::npos) rest = rest.substr(p + 3);
  std::string host = text::to_lower(rest.substr(0, rest.find_first_of("/?#")));
  struct Row {
    std::string_view host, name;
  };
  static constexpr std::array<Row, 14> kApps = {{{"web.whatsapp.com", "WhatsApp"},
                                                 {"whatsapp.com", "WhatsApp"},
                                                 {"discord.com", "Discord"},
                                                 {"telegram.org", "Telegram"},
                                                 {"slack.com", "Slack"},
                                                 {"mail.google.com", "Gmail"},
                                                 {"calendar.google.com", "Google Calendar"},
                                                 {"meet.google.com", "Google Meet"},
                                                 {"outlook.office.com", "Outlook"},
                                                 {"outlook.live.com", "Outlook"},
                                                 {"teams.microsoft.com", "Microsoft Teams"},
                                                 {"messenger.com", "Messenger"},
                                                 {"x.com", "X"},
                                                 {"twitter.com", "X"}}};
  for (const auto& r : kApps)
    if (host_is_or_under(host, r.host)) return std::string(r.name);
  return std::nullopt;
}

}  // namespace storage
