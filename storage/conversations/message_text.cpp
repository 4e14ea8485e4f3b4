// Lines and titles of chat apps that carry no content of their own: the
// generic labels shown in place of a conversation's name, and attachment
// placeholders. Every store judges them with these two tests.
#include <array>
#include <string>
#include <string_view>

#include "core/text.h"
#include "storage/conversations/conversations.h"
#include "storage/storage.h"

namespace storage {

bool is_bare_message_label(std::string_view text) {
  std::string t = text::to_lower(text::trim(text));
  return t == "answer" || t == "message" || t == "answered" || t == "new message";
}

bool is_media_placeholder(std::string_view text) {
  std::string t = text::trim(text);
  while (!t.empty() && t.back() == '.') t.pop_back();
  t = text::to_lower(t);
  std::string_view rest = t;
  // Only in this order, and only at the very start.
  if (rest.size() > 5 && rest.starts_with("your ")) rest.remove_prefix(5);
  if (rest.size() > 10 && rest.starts_with("view once ")) rest.remove_prefix(10);
  if (rest.starts_with("hd ")) rest.remove_prefix(3);
  static constexpr std::array<std::string_view, 15> kPlaceholders = {
      "gif",     "link",     "file",     "poll",          "photo",         "video",        "image",        "audio",
      "sticker", "contact",  "document", "location",      "voice message", "video message", "live location"};
  for (auto p : kPlaceholders)
    if (rest == p) return true;
  return rest.size() >= 11 && rest.starts_with("album with ");
}

}  // namespace storage
