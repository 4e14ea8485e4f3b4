// Rosters of meeting notes: who was there besides the user.
#include "storage/people/people.h"

#include "core/text.h"
#include "storage/storage.h"

namespace meeting_notes {
namespace {

std::string first_word(std::string_view name) {
  auto words = text::split_white(name);
  return words.empty() ? std::string() : text::to_lower(words.front());
}

}  // namespace

std::vector<std::string> other_attendees(const std::vector<std::string>& names, std::string_view user_first_name,
                                         std::optional<std::string_view> extra) {
  std::vector<std::string> out;
  for (const auto& n : names)
    if (!storage::is_user_name(n, user_first_name)) out.push_back(n);
  if (extra) {
    std::string e = text::trim(*extra);
    if (!e.empty() && !storage::is_user_name(e, user_first_name)) {
      bool known = false;
      for (const auto& n : out) known = known || first_word(n) == first_word(e);
      if (!known) out.push_back(std::move(e));
    }
  }
  return out;
}

}  // namespace meeting_notes
