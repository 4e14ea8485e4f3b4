#include "relay/placeholders_loops.h"

#include <array>

#include "core/text.h"

namespace conversations {

bool is_mail_app(std::string_view app_name, std::string_view window_title) {
  static constexpr std::array<std::string_view, 6> kClients = {"mail",       "spark",       "outlook",
                                                               "airmail",    "superhuman",  "thunderbird"};
  std::string app = text::to_lower(text::trim(app_name));
  for (auto c : kClients)
    if (app == c) return true;
  std::string title = text::to_lower(window_title);
  static constexpr std::array<std::string_view, 7> kWebMail = {"gmail",     "outlook.com", "proton mail", "protonmail",
                                                               "fastmail",  "zoho mail",   "yahoo mail"};
  for (auto w : kWebMail)
    if (title.find(w) != std::string::npos) return true;
  return title.starts_with("inbox") || title.find(" - inbox") != std::string::npos;
}

// placeholder: replaced by the messaging subsystem's inbox test; until then
// only a title that is just "inbox" counts.
bool is_inbox_title(std::string_view window_title) { return text::to_lower(text::trim(window_title)) == "inbox"; }

// placeholder: replaced by the messaging subsystem; until then no title
// reads as a person's name.
bool title_is_person(std::string_view) { return false; }

std::string strip_invisible(std::string_view s) {
  std::string in = text::sanitize_utf8(s);
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (len == 3 && i + 2 < in.size()) {
      char32_t cp = ((c & 0x0F) << 12) | ((in[i + 1] & 0x3F) << 6) | (in[i + 2] & 0x3F);
      bool invisible = (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
                       (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
      if (invisible) {
        i += 3;
        continue;
      }
    }
    out.append(in, i, len);
    i += len;
  }
  return out;
}

}  // namespace conversations
