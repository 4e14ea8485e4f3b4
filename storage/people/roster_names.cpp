// Names on meeting rosters: one person written several ways becomes one
// name, and the user is told apart from the others.
#include <string>
#include <vector>

#include "core/text.h"
#include "storage/people/people.h"
#include "storage/storage.h"

namespace storage {
namespace {

std::string first_word_lower(std::string_view name) {
  auto words = text::split_white(name);
  return words.empty() ? std::string() : text::to_lower(words.front());
}

}  // namespace

std::vector<std::string> merge_names(std::vector<std::string> names) {
  std::vector<std::string> out;
  for (auto& raw : names) {
    std::string name = text::trim(raw);
    if (name.empty()) continue;
    bool merged = false;
    for (auto& kept : out) {
      // A bare first name joins the full name it begins; two full names
      // that share only their first word are two people.
      bool one_word = text::split_white(kept).size() == 1 || text::split_white(name).size() == 1;
      if (text::ascii_iequal(kept, name) || (one_word && first_word_lower(kept) == first_word_lower(name))) {
        if (text::char_count(name) > text::char_count(kept)) kept = name;
        merged = true;
        break;
      }
    }
    if (!merged) out.push_back(std::move(name));
  }
  return out;
}

bool is_user_name(std::string_view name, std::string_view user_first_name) {
  std::string n = text::to_lower(text::trim(name));
  if (n == "you" || n.ends_with("(you)")) return true;
  std::string first = text::to_lower(text::trim(user_first_name));
  return !first.empty() && first_word_lower(n) == first;
}

}  // namespace storage
