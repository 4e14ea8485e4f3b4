// The rows memory hits become in Ask prompts; their labels are what the
// Ask rules refer to.
#include "commands/memory_rows.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text.h"
#include "memory/retrieval.h"
#include "storage/events/events.h"
#include "storage/notes/notes.h"

namespace commands {

namespace {

std::string with_part(const std::vector<std::string>& people) {
  return people.empty() ? "" : fmt::format(" with {}", fmt::join(people, ", "));
}

}  // namespace

std::string hit_row(const memory_search::MemoryHit& hit, size_t row, const std::vector<std::string>& terms,
                    size_t size, bool with_day) {
  using H = memory_search::MemoryHit;
  struct Row {
    size_t row;
    const std::vector<std::string>& terms;
    size_t size;
    bool with_day;
    std::string operator()(const H::Event& e) const {
      std::string excerpt = retrieval::excerpt_around_terms(e.content, terms, size);
      const std::string title = e.window_title.value_or("");
      if (with_day)
        return fmt::format("[{}] {} -- {} ({})\n{}", row, e.app_name, title, storage::day_label(e.ts_utc), excerpt);
      return fmt::format("[{}] {} -- {}\n{}", row, e.app_name, title, excerpt);
    }
    std::string operator()(const H::Summary& s) const {
      return fmt::format("[Summary] {}, {}\n{}", s.row.app_name.value_or(""),
                         storage::local_label(s.row.started_at, "%-d %B %Y"), s.row.text);
    }
    std::string operator()(const H::Person& p) const { return fmt::format("[Person] {}", p.context); }
    std::string operator()(const H::Conversation& c) const {
      return fmt::format("[Conversation] {} -- {}\n{}", c.app_name, c.title, c.digest);
    }
    std::string operator()(const H::Episode& e) const {
      return fmt::format("[Episode] {} {} ({} min) [{}] {} -- {}\n{}", storage::day_label(e.started_at),
                         storage::time_label(e.started_at), e.duration_minutes, e.apps.empty() ? "" : e.apps.front(),
                         e.title, e.summary.value_or(""), e.subject.value_or(""));
    }
    std::string operator()(const H::Note& n) const {
      const std::string day = storage::day_label(n.at);
      if (n.kind == "card") return fmt::format("[Call card] {}{}, {}\n{}", n.title, with_part(n.people), day, n.text);
      if (n.kind == "gcal") return fmt::format("[Calendar event] {}\n{}", n.title, n.text);
      if (n.kind == "gdoc") return fmt::format("[Document] {}, last edited {}\n{}", n.title, day, n.text);
      if (n.kind == "smem") return fmt::format("[From their Supermemory] {}", n.text);
      if (n.kind == "smdoc")
        return fmt::format("[Document in their Supermemory] {}, updated {}\n{}", n.title, day, n.text);
      if (n.kind == "meeting") return fmt::format("[Meeting] {}{}, {}\n{}", n.title, with_part(n.people), day, n.text);
      return fmt::format("[Note] {}, {}\n{}", n.title, day, n.text);
    }
  };
  return std::visit(Row{row, terms, size, with_day}, hit.value);
}

std::vector<std::string> memory_row_list(const storage::Storage& db, const std::vector<memory_search::MemoryHit>& hits,
                                         std::string_view query, size_t size) {
  const auto terms = memory_search::query_terms(query);
  std::vector<std::string> events, others;
  size_t count = 0;
  for (const auto& hit : hits) {
    const auto* e = std::get_if<memory_search::MemoryHit::Event>(&hit.value);
    if (!e) {
      others.push_back(hit_row(hit, 0, terms, size, false));
      continue;
    }
    std::string row = hit_row(hit, ++count, terms, size, true);
    const std::string main = retrieval::excerpt_around_terms(e->content, terms, size);
    std::optional<std::string_view> title;
    if (e->window_title) title = *e->window_title;
    std::vector<storage::Event> near;
    try {
      near = storage::neighbor_events(db, e->id, e->app_name, title, e->ts_utc);
    } catch (const std::exception&) {
      // The row stands without its neighbours.
    }
    for (const auto& n : near) {
      std::string excerpt = retrieval::excerpt_around_terms(n.content, terms, 250);
      std::string trimmed = text::trim(excerpt);
      if (trimmed.empty() || main.find(trimmed) != std::string::npos) continue;
      row += fmt::format("\n({}, same window) {}", n.ts_utc < e->ts_utc ? "moments earlier" : "moments later", excerpt);
    }
    events.push_back(std::move(row));
  }
  for (auto& e : events) others.push_back(std::move(e));
  return others;
}

std::string memory_rows(const storage::Storage& db, const std::vector<memory_search::MemoryHit>& hits,
                        std::string_view query, size_t size) {
  return fmt::format("{}", fmt::join(memory_row_list(db, hits, query, size), "\n\n"));
}

std::vector<std::string> message_lines(const std::vector<MessageLine>& messages, bool place_named) {
  std::vector<std::string> out;
  for (const auto& m : messages) {
    std::string t = m.text.size() > 90 ? text::cut_bytes(m.text, 90) + "\u2026" : m.text;
    out.push_back(place_named ? fmt::format("{}: {}", m.sender, t)
                               : fmt::format("{} on {}: {}", m.sender, m.place, t));
  }
  return out;
}

}  // namespace commands
