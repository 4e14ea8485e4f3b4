// The context blocks written around the dossiers: the reader (profile, open
// loops, recent work sessions), the chat that carried a call link, and the
// people block of a call.
#include <algorithm>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/text.h"
#include "meetings/dossier.h"
#include "meetings/helper.h"
#include "memory/memory_search.h"
#include "memory/prompt_blocks.h"
#include "storage/episodes/episodes.h"
#include "storage/notes/notes.h"
#include "storage/people/people.h"
#include "storage/storage.h"

namespace meeting_brief {
namespace {

constexpr int64_t kThreeDaysMs = 259'200'000;

std::string open_loops_block(const storage::Storage& store) {
  std::vector<storage::Task> open;
  for (auto& t : storage::list_tasks(store))
    if (t.status == "open") open.push_back(std::move(t));
  if (open.empty()) return {};
  // Soonest deadline first, undated last; among equals the newest first.
  std::stable_sort(open.begin(), open.end(), [](const storage::Task& a, const storage::Task& b) {
    const int64_t da = a.deadline_ts.value_or(std::numeric_limits<int64_t>::max());
    const int64_t db = b.deadline_ts.value_or(std::numeric_limits<int64_t>::max());
    if (da != db) return da < db;
    return a.created_at > b.created_at;
  });
  std::string out = "THEIR OPEN LOOPS (everything they owe or wait on, soonest first):\n";
  for (size_t i = 0; i < open.size() && i < 12; ++i) {
    const auto& t = open[i];
    std::string with;
    if (t.contact && !text::trim(*t.contact).empty()) with = fmt::format(" ({})", *t.contact);
    out += fmt::format("- {}{}\n", text::first_chars(t.description, 160), with);
  }
  return out + "\n";
}

std::string sessions_block(const storage::Storage& store, int64_t now_ms) {
  std::vector<std::string> lines;
  for (const auto& e : storage::newest_episodes(store, 150)) {
    if (lines.size() == 25) break;
    if (e.started_at < now_ms - kThreeDaysMs) continue;
    lines.push_back(fmt::format("- ({}) {}: {}", storage::english_label(e.started_at, "%a %-I:%M %p"), e.title,
                                text::first_chars(e.summary.value_or(""), 180)));
  }
  if (lines.empty()) return {};
  std::string out = "THEIR LAST THREE DAYS (work sessions, newest first):\n";
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out + "\n\n";
}

}  // namespace

std::string reader_context(const storage::Storage& store, int64_t now_ms) {
  std::string out;
  const std::string profile = text::trim(profile::about_user_block(store) + profile::about_me_block(store) +
                                         profile::instructions_block(store));
  if (!profile.empty()) out += text::first_chars(profile, 3500) + "\n";
  out += open_loops_block(store);
  out += sessions_block(store, now_ms);
  return out;
}

}  // namespace meeting_brief

namespace meeting_helper {

std::string thread_block(const storage::MeetingThread& thread) {
  std::string out = fmt::format("## Recent chat with {} ({}), {} shared the link\n", thread.title, thread.app_name,
                                thread.direction == "outgoing" ? "you" : "they");
  const auto& m = thread.messages;
  for (size_t i = m.size() > 16 ? m.size() - 16 : 0; i < m.size(); ++i) {
    std::string speaker = m[i].direction == "outgoing"                        ? "You"
                          : m[i].sender && !text::trim(*m[i].sender).empty() ? *m[i].sender
                                                                               : thread.title;
    out += fmt::format("- ({}) {}: {}\n", day_label(m[i].ts), speaker, clip(m[i].text, 220));
  }
  return out + "\n";
}

std::string call_memory_block(const storage::Storage& store, const vector_store::VectorStore& vectors,
                              const std::vector<std::string>& names,
                              const std::optional<storage::MeetingThread>& thread) {
  std::string out;
  if (thread) out += thread_block(*thread);
  const int64_t now = vclock::get().now_ms();
  for (const auto& name : names) {
    auto person = storage::find_person_by_name(store, name);
    if (!person) continue;
    if (auto about = storage::people_context_for(store, *person))
      out += fmt::format("## {}\n{}\n", name, clip(*about, 1200));
    auto loops = storage::open_tasks_for_person(store, *person);
    if (!loops.empty()) {
      out += "Open with them:\n";
      for (size_t i = 0; i < loops.size() && i < 6; ++i)
        out += fmt::format("- {} (recorded {})\n", loops[i].description, day_label(loops[i].created_at));
    }
    for (const auto& hit : memory_search::search_for_context(store, vectors, name, now, 4, 240, false))
      out += fmt::format("- {}\n", hit);
  }
  if (const std::string me = profile::about_me_block(store); !text::trim(me).empty())
    out += "\n## About the reader\n" + clip(me, 800);
  return out;
}

}  // namespace meeting_helper
