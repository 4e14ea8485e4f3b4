#pragma once
// A map from lower-cased names to one value each, for the post-draft topics.
#include <map>
#include <string>
#include <vector>

#include "core/text.h"

namespace drafts {

// Each name lower-cased maps to a copy of the value; a later equal name
// replaces the earlier entry.
template <class V>
std::map<std::string, V> index_names(const std::vector<std::string>& names, const V& value) {
  std::map<std::string, V> out;
  for (const auto& n : names) out.insert_or_assign(text::to_lower(n), value);
  return out;
}

}  // namespace drafts
