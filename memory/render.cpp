// One context line per remembered thing, as prompts for meeting help and
// drafts quote them.
#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text.h"
#include "memory/memory_search.h"

namespace memory_search {
namespace {

std::string_view note_label(std::string_view kind) {
  if (kind == "card") return "Card from a call";
  if (kind == "gcal") return "Calendar event";
  if (kind == "gdoc") return "Document";
  if (kind == "smem") return "From their Supermemory";
  if (kind == "smdoc") return "Document in their Supermemory";
  if (kind == "meeting") return "Meeting";
  return "Note";
}

}  // namespace

std::string snippet(std::string_view s, size_t limit) {
  std::string out = text::trim(s);
  std::replace(out.begin(), out.end(), '\n', ' ');
  if (text::char_count(out) <= limit) return out;
  return text::first_chars(out, limit) + "\u2026";
}

// Only the body text is clipped: labels, titles and names stay whole so the
// model can still tell what each line is and where it came from.
std::string render_hit(const MemoryHit& hit, size_t limit) {
  struct Renderer {
    size_t limit;
    std::string cut(std::string_view s) const { return snippet(s, limit); }
    std::string operator()(const MemoryHit::Event& e) const { return cut(e.content); }
    std::string operator()(const MemoryHit::Summary& s) const {
      return fmt::format("[Summary, {}] {}", storage::day_label(s.row.started_at), cut(s.row.text));
    }
    std::string operator()(const MemoryHit::Person& p) const { return fmt::format("[Person] {}", cut(p.context)); }
    std::string operator()(const MemoryHit::Conversation& c) const {
      return fmt::format("[Conversation] {} -- {}: {}", c.app_name, c.title, cut(c.digest));
    }
    std::string operator()(const MemoryHit::Episode& e) const {
      return fmt::format("[Episode, {}] {}: {}", storage::day_label(e.started_at), e.title,
                         cut(e.summary.value_or("")));
    }
    std::string operator()(const MemoryHit::Note& n) const {
      std::string with;
      if (!n.people.empty()) with = fmt::format(" with {}", fmt::join(n.people, ", "));
      return fmt::format("[{}{}, {}] {}: {}", note_label(n.kind), with, storage::day_label(n.at), n.title,
                         cut(n.text));
    }
  };
  return std::visit(Renderer{limit}, hit.value);
}

}  // namespace memory_search
