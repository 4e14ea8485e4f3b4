// Pages that are social feeds, assistant chats or document editors.
#include "storage/events/work_surface.h"

#include <array>
#include <string>

#include "core/text.h"

namespace storage {
namespace {

constexpr std::array<std::string_view, 10> kHosts = {
    "x.com",        "twitter.com",      "claude.ai", "chatgpt.com",           "chat.openai.com",
    "gemini.google.com", "perplexity.ai", "grok.com", "copilot.microsoft.com", "chat.deepseek.com"};

constexpr std::array<std::string_view, 13> kEditors = {
    "google docs", "google slides", "google sheets", "google drawings", "figma",  "canva",  "notion",
    "word",        "powerpoint",    "excel",         "pages",           "keynote", "numbers"};

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

bool is_work_surface_page(std::string_view url, std::string_view title) {
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
    std::string_view rest = url.substr(scheme + 3);
    const std::string host = text::to_lower(rest.substr(0, rest.find('/')));
    for (auto h : kHosts)
      if (host == h || ends_with(host, std::string(".").append(h))) return true;
  }
  const std::string t = text::to_lower(text::trim(title));
  for (auto e : kEditors)
    if (ends_with(t, std::string(" - ").append(e))) return true;
  return ends_with(t, " – figma");
}

}  // namespace storage
