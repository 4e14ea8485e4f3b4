#include "meetings/booking_invitee.h"

#include "core/text.h"
#include "storage/events/events.h"

namespace meeting_brief {
namespace {

bool address_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.' || c == '@' || c == '_';
}

}  // namespace

std::optional<std::string> invitees_from_booking(std::string_view text, std::string_view name) {
  const std::string lower = text::to_lower(text);
  const std::string needle = "invitee: " + text::to_lower(name);
  size_t at = lower.find(needle);
  if (at == std::string::npos) return std::nullopt;
  const size_t after = at + needle.size();
  size_t email = lower.find("invitee email:", after);
  if (email == std::string::npos || email - after > 40) return std::nullopt;
  auto words = text::split_white(std::string_view(lower).substr(email + 14));
  if (words.empty()) return std::nullopt;
  std::string_view word = words.front();
  // Non-ASCII bytes count as neither letters nor digits here.
  while (!word.empty() && !address_char(static_cast<unsigned char>(word.front()))) word.remove_prefix(1);
  while (!word.empty() && !address_char(static_cast<unsigned char>(word.back()))) word.remove_suffix(1);
  if (word.find('@') == std::string_view::npos || word.find('.') == std::string_view::npos) return std::nullopt;
  return std::string(word);
}

std::optional<std::string> email_from_captures(const storage::Storage& store, std::string_view name) {
  std::string trimmed = text::trim(name);
  if (trimmed.size() < 3) return std::nullopt;
  for (const auto& hit : storage::search_events(store, trimmed, 30))
    if (auto address = invitees_from_booking(hit.content, trimmed)) return address;
  return std::nullopt;
}

}  // namespace meeting_brief
