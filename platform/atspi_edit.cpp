// Questions about a box's surroundings that every accessibility
// implementation answers the same way, by walking up from the box.
#include "platform/atspi.h"

namespace ax {

namespace {
// Ancestors are walked at most this far: a cycle in a broken tree must not
// hang the caller.
constexpr int kMaxDepth = 64;
}  // namespace

std::optional<Element> Accessibility::editable_ancestor(const Element& e) {
  auto p = parent(e);
  for (int depth = 0; p && depth < kMaxDepth; ++depth, p = parent(*p))
    if (editable(*p)) return p;
  return std::nullopt;
}

bool Accessibility::in_web_area(const Element& e) {
  std::optional<Element> p = e;
  for (int depth = 0; p && depth < kMaxDepth; ++depth, p = parent(*p))
    if (string_attr(*p, "AXRole") == "AXWebArea") return true;
  return false;
}

}  // namespace ax
