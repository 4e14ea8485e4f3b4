// Who a call is with and what the helper knows before it listens, and the
// pre-meeting notes card.
#include "meetings/call_prep.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/app.h"
#include "core/text.h"
#include "meetings/dossier.h"
#include "meetings/helper.h"
#include "meetings/meeting_audio.h"
#include "meetings/meeting_prep.h"
#include "memory/vector_store.h"
#include "storage/storage.h"

namespace meeting_helper {

namespace {

bool has_name(const std::vector<std::string>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return text::ascii_iequal(n, name); });
}

std::string join_first(const std::vector<std::string>& names, size_t count, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < names.size() && i < count; ++i) {
    if (i) out += sep;
    out += names[i];
  }
  return out;
}

// Whether a roster name is the user: their first name alone or first in a
// full name, or marked "(you)".
bool is_me(std::string_view name, const std::string& me) {
  if (me.empty()) return false;
  const std::string lower = text::to_lower(name);
  return lower == me || lower.starts_with(me + " ") || lower.ends_with("(you)");
}

// The first `count` lines of the text that begin with "- ", without it.
std::vector<std::string> memory_lines(std::string_view text_block, size_t count) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text_block.size() && out.size() < count) {
    size_t end = text_block.find('\n', start);
    std::string_view line = text_block.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.starts_with("- ")) out.emplace_back(line.substr(2));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

bool prepare_for_call(shell::App& app, uint64_t generation) {
  auto store_r = app.state<storage::Storage>();
  auto vectors_r = app.state<vector_store::VectorStore>();
  if (!store_r || !vectors_r) return false;
  const storage::Storage& store = **store_r;
  const vector_store::VectorStore& vectors = **vectors_r;
  LiveState& s = live();

  std::optional<std::string> code;
  {
    std::lock_guard lock(s.code_mutex);
    code = s.meeting_code;
  }
  const std::string me = text::to_lower(notch::user_first_name(store));

  std::optional<storage::MeetingThread> thread;
  if (code) {
    thread = storage::meeting_thread_for_code(store, *code);
    if (thread && thread->is_group) thread.reset();
  }
  std::vector<std::string> names;
  if (thread) names.push_back(thread->title);
  std::vector<std::string> roster;
  if (auto audio = app.state<meeting_audio::MeetingAudio>()) roster = (*audio)->participants();
  for (auto& n : roster) {
    if (is_me(n, me) || has_name(names, n)) continue;
    names.push_back(n);
  }

  std::optional<storage::MeetingPrep> prep;
  if (code) prep = storage::meeting_prep_for_code(store, *code);
  if (!prep) prep = storage::meeting_prep_for_people(store, names);

  auto current = [&] { return s.generation.load() == generation; };
  auto store_participants = [&](const std::vector<std::string>& list) {
    std::lock_guard lock(s.participants_mutex);
    s.participants = list;
  };

  Card card;
  card.kind = "prep";
  card.confidence = 1.0;

  if (prep) {
    meeting_transcribe::log_meeting(fmt::format("helper: using the preparation for task {} ({} prediction(s))",
                                                prep->task_id, prep->predictions.size()));
    if (!prep->participants.empty()) names = prep->participants;
    std::string prep_text;
    if (thread) prep_text += thread_block(*thread);
    prep_text += "## Prepared before the call\n";
    if (!prep->agenda.empty()) prep_text += fmt::format("Agenda: {}\n", prep->agenda);
    for (auto& q : prep->questions)
      if (q.answer) prep_text += fmt::format("- The reader said, to \"{}\": {}\n", q.question, *q.answer);
    for (auto& p : prep->predictions)
      prep_text += fmt::format("- Expected: {} ({}) [source: {}]\n", p.point, p.why, clip(p.source, 160));
    if (!prep->dropped.empty()) {
      std::string joined;
      for (size_t i = 0; i < prep->dropped.size(); ++i) joined += (i ? "; " : "") + prep->dropped[i];
      prep_text += fmt::format("- The reader says these will not come up: {}\n", joined);
    }
    prep_text += "\n";
    prep_text += call_memory_block(store, vectors, names, std::nullopt);
    std::string agenda = prep->agenda;
    for (auto& q : prep->questions)
      if (q.answer && !text::trim(*q.answer).empty()) agenda += " " + text::trim(*q.answer);
    agenda = text::trim(agenda);

    // A newer call owns the live state now, its roster included.
    if (!current()) return true;
    store_participants(names);
    {
      std::lock_guard a(s.agenda_mutex);
      std::lock_guard p(s.prep_mutex);
      s.agenda = agenda;
      s.prep_text = std::move(prep_text);
    }
    {
      std::lock_guard lock(s.predictions_mutex);
      s.predictions = prep->predictions;
    }
    s.prepared = true;
    card.title = fmt::format("With {}", join_first(names, 3, ", "));
    card.body = agenda.empty() ? "Prepared. Nimbo will listen." : agenda;
    for (size_t i = 0; i < prep->predictions.size() && i < 3; ++i) card.sources.push_back(prep->predictions[i].point);
  } else {
    if (names.empty() && !thread) return false;
    const std::string text = call_memory_block(store, vectors, names, thread);
    const std::string agenda = guess_agenda(text, names, thread);
    if (!current()) return true;
    store_participants(names);
    {
      std::lock_guard a(s.agenda_mutex);
      std::lock_guard p(s.prep_mutex);
      s.agenda = agenda;
      s.prep_text = text;
    }
    s.prepared = true;
    card.title = thread ? fmt::format("With {} · {}", thread->title, thread->app_name)
                        : fmt::format("With {}", join_first(names, 3, ", "));
    card.body = agenda.empty() ? "Nothing in memory about this call yet. Nimbo will listen." : agenda;
    std::vector<std::string> lines;
    if (thread) lines = link_chat_lines(*thread);
    card.sources = lines.empty() ? memory_lines(text, 4) : lines;
  }

  if (mode(store) == HelperMode::Active) show_card(app, card, true);
  emit_state(app);
  return true;
}

std::vector<std::string> link_chat_lines(const storage::MeetingThread& thread) {
  std::vector<const storage::ThreadMessage*> picked;
  for (auto it = thread.messages.rbegin(); it != thread.messages.rend() && picked.size() < 3; ++it)
    if (worth_quoting(it->text)) picked.push_back(&*it);
  if (picked.empty())
    for (auto it = thread.messages.rbegin(); it != thread.messages.rend() && picked.size() < 3; ++it)
      if (it->text.find(kMeetHost) == std::string::npos && text::split_white(it->text).size() >= 3)
        picked.push_back(&*it);
  std::vector<std::string> out;
  for (auto it = picked.rbegin(); it != picked.rend(); ++it) {
    const auto& m = **it;
    const std::string name = m.direction == "outgoing" ? "You" : m.sender.value_or(thread.title);
    out.push_back(fmt::format("{}: {}", name, clip(m.text, 110)));
  }
  return out;
}

bool worth_quoting(std::string_view message) {
  const std::string lower = text::to_lower(message);
  for (std::string_view mark : {std::string_view("link"), kMeetHost, kZoomHost, std::string_view("meeting pe"),
                                std::string_view("join")})
    if (lower.find(mark) != std::string::npos) return false;
  std::string_view bare = lower;
  while (!bare.empty() && (bare.back() == '.' || bare.back() == '!')) bare.remove_suffix(1);
  static constexpr std::array<std::string_view, 10> kSmallTalk = {"ok",   "no",    "hi",        "yes",      "okay",
                                                                  "sure", "done",  "hello",     "thik hain", "theek hai"};
  if (std::find(kSmallTalk.begin(), kSmallTalk.end(), bare) != kSmallTalk.end()) return false;
  return text::split_white(lower).size() >= 5 || lower.find('?') != std::string::npos;
}

PreMeetingNotes pre_meeting_help(const storage::Storage& store, const vector_store::VectorStore& vectors,
                                 std::string_view title, const std::vector<std::string>& names,
                                 const std::optional<storage::MeetingThread>& thread) {
  const std::string text = call_memory_block(store, vectors, names, thread);
  const std::string agenda = guess_agenda(text, names, thread);
  PreMeetingNotes card;
  card.title = std::string(title);
  card.heading = "Pre-meeting notes";
  card.marker = "points";
  card.body = agenda;
  if (thread)
    for (auto& line : link_chat_lines(*thread))
      card.items.push_back({line, fmt::format("{}, {}", thread->app_name, day_label(thread->ts))});
  for (auto& line : memory_lines(text, 4)) {
    bool seen = std::any_of(card.items.begin(), card.items.end(), [&](auto& i) { return i.text == line; });
    if (!seen) card.items.push_back({line, "from memory"});
  }
  if (card.items.size() > 8) card.items.resize(8);
  // "Nothing in memory yet" above the memory's own lines would contradict them.
  if (card.body.empty() && card.items.empty())
    card.body = fmt::format("Nothing in memory yet about this call{}.",
                            names.empty() ? std::string() : " with " + names.front());
  return card;
}

}  // namespace meeting_helper
