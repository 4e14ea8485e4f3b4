// Building, revising and keeping up the preparation of meeting loops, the
// relevance passes over it and the upcoming-meetings entry.
#include "meetings/meeting_prep.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <map>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/app.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/meeting_log.h"
#include "core/text.h"
#include "meetings/dossier.h"
#include "meetings/helper.h"
#include "meetings/prep_research.h"
#include "memory/vector_store.h"
#include "models/openai.h"
#include "models/prompt_rules.h"
#include "storage/conversations/conversations.h"
#include "storage/episodes/episodes.h"
#include "storage/google/google.h"
#include "storage/research/research.h"
#include "storage/storage.h"

namespace meeting_helper {

namespace {

using json = nlohmann::json;
using meeting_transcribe::log_meeting;

constexpr int64_t kStaleMs = 21'600'000;

const std::string_view kPrepPrompt =
    R"P(You are Nimbo, preparing the reader for a meeting to come, the way a chief of staff who knows their work would.

The material comes in sections, in this order: ABOUT THE READER (who they are, what they are building, what they told Nimbo, their open loops and their last three days); WHO THEY ARE AND WHERE YOU CONNECTED (for each person: their handles, the chat the meeting was arranged in with its lines, other chats, screens that mention them and past meetings); then what the public web says about them and the brief Nimbo already sent the reader.

Produce:
- agenda: two to four plain sentences, in this order: who they are (say it plainly when the research matches their handle, email domain or company); where you connected and what they said they want (from WHERE YOU CONNECTED, in their words when short); what their company does and what the call is about, from the research and their messages; why it matters FROM THE READER'S SIDE, joined to the reader's work ONLY through a concrete link the material shows (the reader uses, evaluates or asked about their product; the thread names a topic the reader works on), never the reader's unrelated projects, fundraising, pitch or other products when the meeting gives no link to them; and one piece of advice fitted to the reader's own stance, when the material shows one.
- thin: true only when neither the reader's material, how memory knows them, nor the research says anything useful about this call; then questions and predictions are empty.
- questions: at most 3, only for gaps the material cannot fill and only if the answer would change the preparation. When RESEARCH lists what is STILL UNKNOWN AFTER SEARCHING, ask only from that list and never ask what RESEARCH answered. When WHERE YOU CONNECTED says not found, the first question asks where they connected and what the call is for. Never ask what the material answers; skip questions the reader has answered.
- predictions: up to 6 points that will probably come up or that the reader should bring up, each serving the reader's goal for the call: what the other person said they want and how the reader can meet it, where the reader's stance matters, what to have ready (a deck, a link, a doc from their last days). Each with why (one sentence), source (a fragment copied verbatim from the material, from any section), and say (one line the reader might use, or null). No point without a source. No generic points that do not serve the reader's goal, and no point about the reader's own unrelated work (their pitch, investors, other products) unless this meeting's material links it. Never include a point the reader has said will not come up.
- last_time: one sentence on the last exchange with these people, starting with when and where ("14 Oct on X: they offered to help ..."), only from WHERE YOU CONNECTED, another chat with them, or a past meeting; null otherwise. Never from a mailbox or a page.

Refer to other people by name, never by he or she: their pronouns are not known. Plain words, the reader's own names for things, no preamble.

Output JSON only: {"agenda": "...", "thin": false, "questions": ["..."], "predictions": [{"point": "...", "why": "...", "source": "...", "say": null}], "last_time": null})P";

const std::string_view kAgendaPrompt =
    R"P(You edit a short meeting summary. Remove each sentence or clause that is not about THIS meeting with THESE people for THIS purpose as the research shows it. A point about the user's own work is kept only when (a) the research shows the other side raised it or that this meeting's purpose is about it, or (b) you can tie what their product actually does (from the research) to one specific feature or need in the user's work (from memory) that it would directly serve, naming that feature and why. Reason it through: list the user's features or needs their product could touch, and keep only the one or two it serves most directly (for a company that gives AI agents live web data, the user's features that research the web live, such as meeting prep research or live meeting help, are direct; memory sharing, a LinkedIn agent or the user's pitch are not). Never a link to fundraising, the pitch or generic 'agents'. Remove those too (the user's unrelated work, fundraising, pitch, other products, agents or projects that nothing in the research links). Keep every other word exactly as written; never add anything. Respond with JSON only: {"text": "...", "removed": ["..."]}.)P";

const std::string_view kPointsPrompt =
    R"P(You check a meeting preparation point by point. Given what research found about the meeting (who, their company, why the meeting exists, what they want, the history) and a numbered list of points, keep a point only when you can say concretely why it would come up in THIS meeting with THESE people for THIS purpose. A point about the user's own work stays only when (a) the research shows the other side raised it or that this meeting's purpose is about it, or (b) you can tie what their product actually does (from the research) to one specific feature or need in the user's work (from memory) that it would directly serve, naming that feature and why. Reason it through: list the user's features or needs their product could touch, and keep only the one or two it serves most directly (for a company that gives AI agents live web data, the user's features that research the web live, such as meeting prep research or live meeting help, are direct; memory sharing, a LinkedIn agent or the user's pitch are not). Never a link to fundraising, the pitch or generic 'agents'. Drop points about the user's unrelated work, fundraising, pitch or other products when nothing about this meeting links them, and drop generic points. Decide by meaning, not by shared words. Respond with JSON only: {"keep": [indexes], "dropped": [{"index": n, "why": "..."}]}.)P";

const std::string_view kGuessPrompt =
    R"P(You are Nimbo, preparing someone for a call that is starting now. From the chat the meeting link came from and what memory holds about the people on it, say in ONE or TWO sentences what this call is about, picking up where the chat left off, and what the reader owes or is waiting on. Plain words, no preamble, no 'this call is most likely about'. If there is nothing useful, answer with an empty string. Output JSON: {"agenda": "..."})P";

std::string with_rule(std::string_view prompt) { return fmt::format("{}\n\n{}", prompt, prompt_rules::kNoDash); }

// A model's JSON reply; null when it does not parse.
json parse_reply(std::string_view reply) {
  auto parsed = jsonx::parse_strict(text::trim(reply));
  return parsed ? *parsed : json(nullptr);
}

std::string trimmed_string(const json& object, std::string_view key) {
  if (auto s = jsonx::string_member(object, key)) return text::trim(*s);
  return {};
}

bool blank(std::string_view s) { return text::trim(s).empty(); }

bool contains_ci(const std::vector<std::string>& list, std::string_view value) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& e) { return text::ascii_iequal(e, value); });
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// The meeting's chat thread when it is a one-to-one chat (not mail, not a
// group, not a titled page).
std::optional<storage::MeetingThread> meeting_chat(const storage::Storage& store,
                                                   const std::optional<std::string>& code) {
  if (!code) return std::nullopt;
  auto thread = storage::meeting_thread_for_code(store, *code);
  if (!thread || thread->is_group || conversations::is_mail_thread(thread->filed_as_mail, thread->app_name, thread->title) ||
      thread->title.find(" - ") != std::string::npos || thread->title.find(" -- ") != std::string::npos)
    return std::nullopt;
  return thread;
}

// The loop's participants from its contact, the invite's other attendees
// and the chat's title, without the user and without repeats. The contact
// names only the invite's first attendee: alone it would lose the others.
std::vector<std::string> first_participants(const storage::Storage& store, const storage::Task& loop,
                                            const std::optional<storage::MeetingThread>& thread) {
  const std::string me = text::to_lower(notch::user_first_name(store));
  std::vector<std::string> names;
  std::vector<std::string> candidates;
  if (loop.contact) candidates.push_back(text::trim(*loop.contact));
  for (auto& a : meeting_brief::attendees_for(store, loop)) candidates.push_back(std::move(a.name));
  if (thread) candidates.push_back(thread->title);
  for (auto& c : candidates) {
    if (c.empty()) continue;
    if (!me.empty() && text::to_lower(c) == me) continue;
    if (contains_ci(names, c)) continue;
    names.push_back(c);
  }
  return names;
}

// "name=length" for each "## " section of the material, for the log.
std::string section_summary(const std::string& material) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t at = material.find("\n## ", start);
    std::string piece = material.substr(start, at == std::string::npos ? std::string::npos : at - start);
    std::string first = piece.substr(0, piece.find('\n'));
    std::string label = text::first_chars(first, 28);
    // The first piece carries the loop's description.
    if (parts.empty()) label = vlog::content(label);
    parts.push_back(fmt::format("{}={}", label, text::char_count(piece)));
    if (at == std::string::npos) break;
    start = at + 4;
  }
  return join(parts, " | ");
}

struct Material {
  std::string text;
  std::vector<std::string> participants;
  std::vector<person_dossier::Dossier> dossiers;
  std::optional<prep_research::MeetingResearch> research;
  bool history = false;
};

Material gather(const storage::Storage& store, const vector_store::VectorStore& vectors, const storage::Task& loop,
                const std::optional<storage::MeetingThread>& thread, const std::optional<storage::MeetingPrep>& existing,
                int64_t now) {
  Material m;
  m.participants = existing && !existing->participants.empty() ? existing->participants
                                                               : first_participants(store, loop, thread);
  std::string& out = m.text;
  out += fmt::format("MEETING: {}\n", loop.description);

  m.research = prep_research::research_meeting(store, vectors, loop, now);
  bool research_text = false;
  if (m.research) {
    const std::string desc = text::to_lower(loop.description);
    const bool all_in_description =
        std::all_of(m.participants.begin(), m.participants.end(), [&](const std::string& p) {
          return desc.find(text::to_lower(text::trim(p))) != std::string::npos;
        });
    if (!m.research->people.empty() && (m.participants.empty() || all_in_description)) {
      m.participants.clear();
      for (auto& p : m.research->people) m.participants.push_back(p.name);
    }
    if (!blank(m.research->text)) {
      research_text = true;
      out += fmt::format("\n## RESEARCH (Nimbo looked this up; every fact has its source; this leads)\n{}\n",
                         clip(m.research->text, 6000));
      if (m.research->unknowns.empty())
        out += "\n## Research answered everything it needed; ask the reader nothing unless the reader's own goal is "
               "unclear\n";
    }
  }

  const std::string reader = meeting_brief::reader_context(store, now);
  if (!blank(reader)) {
    if (research_text)
      out += fmt::format("\n## WHO THE READER IS (only this; what of their work matters is in RESEARCH)\n{}\n",
                         clip(reader, 1200));
    else
      out += fmt::format("\n## ABOUT THE READER\n{}\n", clip(reader, 9000));
  }

  auto attendees = meeting_brief::attendees_for(store, loop);
  if (attendees.empty())
    for (auto& p : m.participants) attendees.push_back({p, std::nullopt});
  for (size_t i = 0; i < attendees.size() && i < 3; ++i)
    m.dossiers.push_back(person_dossier::build(store, loop, attendees[i], now));
  if (!m.dossiers.empty()) {
    out += "\n## WHO THEY ARE AND WHERE YOU CONNECTED\n";
    for (auto& d : m.dossiers) out += clip(person_dossier::render(d), 4000) + "\n";
  } else if (thread) {
    out += thread_block(*thread);
  }

  std::string web;
  for (auto& a : meeting_brief::attendees_for(store, loop)) {
    const std::string key = a.email ? *a.email : "name:" + text::to_lower(a.name);
    if (auto found = storage::person_research(store, key))
      web += fmt::format("\n### {}\n{}\n", a.name, clip(found->summary, 1200));
  }
  if (!web.empty()) out += fmt::format("\n## What the public web says about them\n{}", web);

  if (auto brief = storage::meeting_brief_kept(store, loop.id))
    out += fmt::format("\n## The brief Nimbo sent the reader before this call\n{}\n", clip(brief->message, 1500));

  out += call_memory_block(store, vectors, m.participants, std::nullopt);

  std::vector<std::string> words;
  for (auto& w : text::split_white(loop.description)) {
    std::string t = text::to_lower(text::trim_non_alnum(w, true, true));
    if (t.size() > 4) words.push_back(std::move(t));
  }
  std::vector<std::string> lowered;
  for (auto& p : m.participants) lowered.push_back(text::to_lower(p));
  std::vector<storage::Episode> episodes;
  try {
    episodes = storage::newest_episodes(store, 80);
  } catch (const std::exception& e) {
    vlog::info("meeting-prep", "recent sessions not read: {}", e.what());
  }
  std::vector<std::string> session_lines;
  for (auto& e : episodes) {
    if (session_lines.size() >= 5) break;
    const std::string hay =
        text::to_lower(fmt::format("{} {} {}", e.title, e.subject.value_or(""), e.summary.value_or("")));
    auto has = [&](const std::string& needle) { return hay.find(needle) != std::string::npos; };
    if (std::any_of(lowered.begin(), lowered.end(), has) || std::any_of(words.begin(), words.end(), has))
      session_lines.push_back(
          fmt::format("- ({}) {}: {}", day_label(e.started_at), e.title, clip(e.summary.value_or(""), 200)));
  }
  if (!session_lines.empty()) {
    out += "\n## The reader's recent sessions that touch this\n";
    for (auto& l : session_lines) out += l + "\n";
  }

  for (auto& note : storage::list_meeting_notes(store, 40)) {
    bool with_them = std::any_of(note.participants.begin(), note.participants.end(),
                                 [&](const std::string& n) { return contains_ci(m.participants, n); });
    if (!with_them) continue;
    if (note.summary && !blank(*note.summary))
      out += fmt::format("\n## Last meeting with them ({})\n{}\n", day_label(note.started_at), clip(*note.summary, 400));
    break;
  }

  if (existing) {
    std::string answered, declined, dropped;
    for (auto& q : existing->questions) {
      if (!q.answer) continue;
      if (blank(*q.answer))
        declined += fmt::format("- {}\n", q.question);
      else
        answered += fmt::format("- Q: {}\n  A: {}\n", q.question, *q.answer);
    }
    for (auto& d : existing->dropped) dropped += fmt::format("- {}\n", d);
    if (!answered.empty()) out += "\n## The reader has answered\n" + answered;
    if (!declined.empty()) out += "\n## The reader declined to answer these; do not ask them again\n" + declined;
    if (!dropped.empty()) out += "\n## The reader says these will NOT come up; never predict them\n" + dropped;
  }

  m.history = std::any_of(m.dossiers.begin(), m.dossiers.end(), [](auto& d) { return d.connection.has_value(); }) ||
              (m.dossiers.empty() && thread) || out.find("\n## Last meeting with them") != std::string::npos;
  return m;
}

std::vector<storage::PrepQuestion> merge_questions(std::vector<storage::PrepQuestion> fresh,
                                                   const std::vector<storage::PrepQuestion>& earlier) {
  for (auto& q : fresh)
    for (auto& e : earlier)
      if (e.question == q.question && e.answer) {
        q.answer = e.answer;
        break;
      }
  for (auto& e : earlier) {
    if (!e.answer) continue;
    bool asked = std::any_of(fresh.begin(), fresh.end(), [&](auto& q) { return q.question == e.question; });
    if (!asked) fresh.push_back(e);
  }
  return fresh;
}

// The reader's own points not dropped, then the others, without repeats.
std::vector<storage::Prediction> merge_points(const std::vector<storage::Prediction>& own_from,
                                              const std::vector<storage::Prediction>& fresh,
                                              const std::vector<std::string>& dropped) {
  std::vector<storage::Prediction> out;
  auto present = [&](std::string_view point) {
    return std::any_of(out.begin(), out.end(), [&](auto& p) { return text::ascii_iequal(p.point, point); });
  };
  for (auto& p : own_from)
    if (p.source == "you" && !contains_ci(dropped, p.point) && !present(p.point)) out.push_back(p);
  for (auto& p : fresh)
    if (!present(p.point)) out.push_back(p);
  return out;
}

bool start_thread(std::string_view what, std::function<void()> body);

// Meetings with a build running, each with the rebuild asked for while it
// runs. One meeting is never built twice side by side: the older build's
// save would overwrite the newer one's.
std::mutex g_building_mutex;
std::condition_variable g_building_ended;
std::map<std::string, std::function<void()>> g_building;

void release_build(const std::string& id);

// Runs a rebuild queued behind a build that just ended, on a thread of its
// own that holds the meeting until it is done.
void run_queued(const std::string& id, std::function<void()> job) {
  const bool started = start_thread("preparation rebuild", [id, job = std::move(job)] {
    struct Release {
      std::string id;
      ~Release() { release_build(id); }
    } release{id};
    job();
  });
  if (started) return;
  std::lock_guard lock(g_building_mutex);
  g_building.erase(id);
  g_building_ended.notify_all();
}

// Ends a build: the rebuild queued meanwhile runs next, else the meeting is
// free.
void release_build(const std::string& id) {
  std::function<void()> next;
  {
    std::lock_guard lock(g_building_mutex);
    auto it = g_building.find(id);
    if (it == g_building.end()) return;
    if (!it->second) {
      g_building.erase(it);
      g_building_ended.notify_all();
      return;
    }
    next = std::exchange(it->second, nullptr);
  }
  run_queued(id, std::move(next));
}

// Holds a meeting for one build and releases it when it goes.
struct BuildSlot {
  std::string id;
  bool held = false;
  // Takes the meeting when no build of it runs.
  static BuildSlot try_take(std::string id) {
    BuildSlot slot(std::move(id));
    std::lock_guard lock(g_building_mutex);
    slot.held = g_building.try_emplace(slot.id).second;
    return slot;
  }
  // Waits for the running build of the meeting to end, then takes it.
  static BuildSlot wait_take(std::string id) {
    BuildSlot slot(std::move(id));
    std::unique_lock lock(g_building_mutex);
    g_building_ended.wait(lock, [&] { return !g_building.contains(slot.id); });
    g_building.try_emplace(slot.id);
    slot.held = true;
    return slot;
  }
  BuildSlot(BuildSlot&& o) noexcept : id(std::move(o.id)), held(std::exchange(o.held, false)) {}
  ~BuildSlot() {
    if (held) release_build(id);
  }
  BuildSlot(const BuildSlot&) = delete;
  BuildSlot& operator=(const BuildSlot&) = delete;
  BuildSlot& operator=(BuildSlot&&) = delete;

 private:
  explicit BuildSlot(std::string loop_id) : id(std::move(loop_id)) {}
};

// Takes the meeting for job, or, while a build of it runs, queues job to
// run once that build ends (a later request replaces one still waiting:
// either builds from the row as it then is). True when taken.
bool take_or_queue(const std::string& id, std::function<void()>& job) {
  std::lock_guard lock(g_building_mutex);
  auto [it, fresh] = g_building.try_emplace(id);
  if (fresh) return true;
  it->second = std::move(job);
  return false;
}

std::atomic<bool> g_upkeep_busy{false};

std::optional<storage::Task> find_loop(const storage::Storage& store, std::string_view id) {
  if (auto t = storage::get_task(store, id)) return t;
  return storage::gcal_task(store, id);
}

std::optional<std::string> code_for(const storage::Task& loop, const std::optional<storage::MeetingPrep>& prep) {
  if (prep && prep->code) return prep->code;
  return storage::meeting_code_in_task(fmt::format("{} {}", loop.description, loop.source_snippet));
}

// Saves a build made from `started` without losing what the user changed in
// the stored row meanwhile: answers by question text, dropped points, their
// own points and a participant list they set.
storage::MeetingPrep save_build(const storage::Storage& store, storage::MeetingPrep built,
                                const std::optional<storage::MeetingPrep>& started) {
  if (auto now_row = storage::meeting_prep_for_task(store, built.task_id)) {
    for (auto& d : now_row->dropped)
      if (!contains_ci(built.dropped, d)) built.dropped.push_back(d);
    built.questions = merge_questions(std::move(built.questions), now_row->questions);
    std::vector<storage::Prediction> kept;
    for (auto& p : built.predictions)
      if (!contains_ci(built.dropped, p.point)) kept.push_back(p);
    built.predictions = merge_points(now_row->predictions, kept, built.dropped);
    const std::vector<std::string> before = started ? started->participants : std::vector<std::string>{};
    if (now_row->participants != before) built.participants = now_row->participants;
  }
  storage::save_meeting_prep(store, built);
  return built;
}

// Builds, saves and tells the windows; false when the loop is gone.
bool rebuild_and_save(shell::App& app, const storage::Storage& store, const vector_store::VectorStore& vectors,
                      const storage::Task& loop, const std::optional<std::string>& code,
                      const std::optional<storage::MeetingPrep>& existing) {
  auto built = build_prep(store, vectors, loop, code, existing);
  save_build(store, std::move(built), existing);
  (void)app.emit("meeting-prep-changed");
  return true;
}

// Starts a detached thread that logs what escapes it; false when the
// thread could not start.
bool start_thread(std::string_view what, std::function<void()> body) {
  try {
    std::thread([what = std::string(what), body = std::move(body)] {
      try {
        body();
      } catch (const std::exception& e) {
        vlog::info("meeting-prep", "{} failed: {}", what, e.what());
      }
    }).detach();
    return true;
  } catch (const std::exception& e) {
    vlog::info("meeting-prep", "could not start the {} thread: {}", what, e.what());
    return false;
  }
}

void upkeep(shell::App& app) {
  auto store = app.registry().try_state<storage::Storage>();
  auto vectors = app.registry().try_state<vector_store::VectorStore>();
  if (!store || !vectors) return;
  const int64_t limit = vclock::get().now_ms() - kStaleMs;
  for (auto& entry : storage::upcoming_meeting_tasks(*store)) {
    auto prep = storage::meeting_prep_for_task(*store, entry.task.id);
    if (prep && prep->updated_at >= limit) continue;
    auto slot = BuildSlot::try_take(entry.task.id);
    if (!slot.held) continue;
    try {
      rebuild_and_save(app, *store, *vectors, entry.task, entry.code, prep);
    } catch (const std::exception& e) {
      vlog::info("meeting-prep", "preparation of {} failed: {}", entry.task.id, e.what());
    }
  }
}

}  // namespace

storage::MeetingPrep build_prep(const storage::Storage& store, const vector_store::VectorStore& vectors,
                                const storage::Task& loop, const std::optional<std::string>& code,
                                const std::optional<storage::MeetingPrep>& existing) {
  const int64_t now = vclock::get().now_ms();
  const auto thread = meeting_chat(store, code);
  Material m = gather(store, vectors, loop, thread, existing, now);
  const std::string desc50 = vlog::content(text::first_chars(loop.description, 50));
  vlog::info("meeting-prep", "{} material {} chars (cut at 18000): {}", desc50, text::char_count(m.text),
             section_summary(m.text));

  const std::string user = fmt::format("PARTICIPANTS: {}\n\n{}",
                                       m.participants.empty() ? std::string("(unknown)") : join(m.participants, ", "),
                                       clip(m.text, 18000));
  std::string reply;
  if (auto got = openai::generate_json(with_rule(kPrepPrompt), user, "meeting_prep"))
    reply = *got;
  else
    log_meeting(fmt::format("meeting prep failed for {}: {}", loop.id, got.error()));
  const json r = parse_reply(reply);

  storage::MeetingPrep prep;
  prep.task_id = loop.id;
  prep.code = code;
  prep.participants = m.participants;
  if (r.is_object() && r.contains("thin") && r["thin"].is_boolean())
    prep.thin = r["thin"].get<bool>();
  else
    prep.thin = blank(reply);
  prep.agenda = r.is_object() ? trimmed_string(r, "agenda") : "";
  if (m.research) prep.agenda = relevant_agenda(*m.research, loop, prep.agenda);

  std::vector<storage::PrepQuestion> questions;
  if (!prep.thin && r.is_object() && r.contains("questions") && r["questions"].is_array())
    for (auto& q : r["questions"]) {
      if (questions.size() >= 3) break;
      if (q.is_string() && !blank(q.get<std::string>())) questions.push_back({text::trim(q.get<std::string>()), {}});
    }
  prep.questions = existing ? merge_questions(std::move(questions), existing->questions) : std::move(questions);

  const std::vector<std::string> dropped = existing ? existing->dropped : std::vector<std::string>{};
  std::vector<storage::Prediction> fresh;
  if (!prep.thin && r.is_object() && r.contains("predictions") && r["predictions"].is_array())
    for (auto& p : r["predictions"]) {
      if (fresh.size() >= 8) break;
      if (!p.is_object()) continue;
      storage::Prediction pred;
      pred.point = trimmed_string(p, "point");
      pred.source = trimmed_string(p, "source");
      if (pred.point.empty() || pred.source.empty() || contains_ci(dropped, pred.point)) continue;
      pred.why = trimmed_string(p, "why");
      if (std::string say = trimmed_string(p, "say"); !say.empty()) pred.say = say;
      fresh.push_back(std::move(pred));
    }
  if (m.research && !fresh.empty()) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (auto& p : fresh) pairs.emplace_back(p.point, p.why);
    std::vector<storage::Prediction> kept;
    for (size_t i : relevant_points(*m.research, loop, pairs)) kept.push_back(fresh[i]);
    fresh = std::move(kept);
  }
  prep.predictions = merge_points(existing ? existing->predictions : std::vector<storage::Prediction>{}, fresh, dropped);

  if (std::string last = r.is_object() ? trimmed_string(r, "last_time") : ""; !last.empty() && m.history)
    prep.last_time = last;
  else
    for (auto& d : m.dossiers)
      if (auto quote = person_dossier::recent_quote(d)) {
        prep.last_time = quote;
        break;
      }

  std::vector<std::string> qtexts, plines;
  for (auto& q : prep.questions) qtexts.push_back(q.question);
  for (auto& p : prep.predictions) plines.push_back(fmt::format("    - {} [source: {}]", p.point, text::first_chars(p.source, 90)));
  vlog::info("meeting-prep", "{} -> thin={}\n  agenda: {}\n  last_time: {}\n  questions: {}\n  predictions:\n{}\n", desc50,
             prep.thin, vlog::content(prep.agenda), vlog::content(prep.last_time.value_or("(none)")),
             vlog::content(join(qtexts, " / ")), vlog::content(join(plines, "\n")));
  log_meeting(fmt::format("meeting prep for {}: {} people, thin={}, {} question(s), {} prediction(s)", loop.id,
                          prep.participants.size(), prep.thin, prep.questions.size(), prep.predictions.size()));

  prep.dropped = dropped;
  prep.meeting_at = loop.deadline_ts;
  prep.updated_at = now;
  return prep;
}

Result<storage::MeetingPrep> revise_prep(shell::App& app, std::string_view task_id,
                                         const std::optional<AnswerEdit>& answer,
                                         const std::optional<std::vector<std::string>>& participants) {
  auto store = app.registry().try_state<storage::Storage>();
  auto vectors = app.registry().try_state<vector_store::VectorStore>();
  if (!store || !vectors) return std::unexpected(std::string("task not found"));
  auto loop = find_loop(*store, task_id);
  if (!loop) return std::unexpected(std::string("task not found"));
  storage::MeetingPrep prep;
  if (auto stored = storage::meeting_prep_for_task(*store, loop->id))
    prep = *stored;
  else
    prep.task_id = loop->id;
  if (answer && answer->index < prep.questions.size()) prep.questions[answer->index].answer = answer->answer;
  if (participants) {
    prep.participants.clear();
    for (auto& n : *participants)
      if (std::string t = text::trim(n); !t.empty()) prep.participants.push_back(std::move(t));
  }
  prep.code = code_for(*loop, prep);
  storage::save_meeting_prep(*store, prep);
  // A build already running keeps the edit (it merges the stored row); this
  // one starts when it ends, from the row it left.
  auto slot = BuildSlot::wait_take(loop->id);
  auto current = storage::meeting_prep_for_task(*store, loop->id).value_or(prep);
  auto built = build_prep(*store, *vectors, *loop, current.code, current);
  auto saved = save_build(*store, std::move(built), current);
  (void)app.emit("meeting-prep-changed");
  return saved;
}

void ensure_prep_for_upcoming(shell::App& app) {
  if (g_upkeep_busy.exchange(true)) return;
  shell::App* a = &app;
  const bool started = start_thread("preparation upkeep", [a] {
    struct Release {
      ~Release() { g_upkeep_busy.store(false, std::memory_order_release); }
    } release;
    upkeep(*a);
  });
  if (!started) g_upkeep_busy.store(false, std::memory_order_release);
}

namespace {

// The rebuild after a brief or research, from the row as it is when it runs.
void rebuild_from_stored(shell::App& app, const std::string& id) {
  auto store = app.registry().try_state<storage::Storage>();
  auto vectors = app.registry().try_state<vector_store::VectorStore>();
  if (!store || !vectors) return;
  auto loop = find_loop(*store, id);
  if (!loop) return;
  auto stored = storage::meeting_prep_for_task(*store, loop->id);
  rebuild_and_save(app, *store, *vectors, *loop, code_for(*loop, stored), stored);
  vlog::raw(fmt::format("[meeting-brief] prep rebuilt for \"{}\"",
                        vlog::content(text::first_chars(loop->description, 60))));
}

}  // namespace

void rebuild_prep_after_brief(shell::App& app, std::string_view task_id) {
  shell::App* a = &app;
  const std::string id(task_id);
  std::function<void()> job = [a, id] { rebuild_from_stored(*a, id); };
  if (!take_or_queue(id, job)) return;
  run_queued(id, std::move(job));
}

std::string guess_agenda(std::string_view memory_text, const std::vector<std::string>& participants,
                         const std::optional<storage::MeetingThread>& thread) {
  if (blank(memory_text)) return {};
  const std::string shared_by = !thread ? "unknown" : thread->direction == "outgoing" ? "the reader" : "them";
  const std::string user = fmt::format("PARTICIPANTS: {}\nLINK SHARED BY: {}\n\nMEMORY AND CHAT:\n{}",
                                       join(participants, ", "), shared_by, clip(memory_text, 7000));
  auto got = openai::generate_json(kGuessPrompt, user, "meeting_helper");
  if (!got) {
    log_meeting(fmt::format("helper agenda guess failed: {}", got.error()));
    return {};
  }
  const json r = parse_reply(*got);
  return r.is_object() ? trimmed_string(r, "agenda") : std::string();
}

std::string relevant_agenda(const prep_research::MeetingResearch& research, const storage::Task& loop,
                            std::string_view agenda) {
  if (blank(agenda) || blank(research.text)) return std::string(agenda);
  const std::string user = fmt::format("MEETING: {}\n\nRESEARCH:\n{}\n\nSUMMARY:\n{}", loop.description,
                                       text::first_chars(research.text, 8000), agenda);
  auto got = openai::generate_json(with_rule(kAgendaPrompt), user, "prep_relevance");
  if (!got) return std::string(agenda);
  const json r = parse_reply(*got);
  if (!r.is_object()) return std::string(agenda);
  if (r.contains("removed") && r["removed"].is_array())
    for (auto& s : r["removed"])
      if (s.is_string())
        vlog::info("prep-research", "removed from the summary as not relevant: {}",
                   vlog::content(text::first_chars(s.get<std::string>(), 80)));
  std::string t = trimmed_string(r, "text");
  return t.empty() ? std::string(agenda) : t;
}

std::vector<size_t> relevant_points(const prep_research::MeetingResearch& research, const storage::Task& loop,
                                    const std::vector<std::pair<std::string, std::string>>& points) {
  std::vector<size_t> all;
  for (size_t i = 0; i < points.size(); ++i) all.push_back(i);
  if (blank(research.text)) return all;
  std::vector<std::string> lines;
  for (size_t i = 0; i < points.size(); ++i)
    lines.push_back(fmt::format("{}. {} (why given: {})", i, points[i].first, points[i].second));
  const std::string user = fmt::format("MEETING: {}\n\nWHAT RESEARCH FOUND:\n{}\n\nPOINTS:\n{}", loop.description,
                                       text::first_chars(research.text, 8000), join(lines, "\n"));
  auto got = openai::generate_json(with_rule(kPointsPrompt), user, "prep_relevance");
  if (!got) return all;
  const json r = parse_reply(*got);
  if (!r.is_object()) return all;
  // An index the model writes is checked before it is used.
  auto index_of = [&](const json& v) -> std::optional<size_t> {
    if (!v.is_number_integer()) return std::nullopt;
    if (v.is_number_unsigned()) {
      auto u = v.get<uint64_t>();
      return u < points.size() ? std::optional<size_t>(u) : std::nullopt;
    }
    auto s = v.get<int64_t>();
    return s >= 0 && static_cast<uint64_t>(s) < points.size() ? std::optional<size_t>(s) : std::nullopt;
  };
  std::vector<size_t> keep = all;
  if (r.contains("keep") && r["keep"].is_array()) {
    keep.clear();
    for (auto& v : r["keep"])
      if (auto i = index_of(v)) keep.push_back(*i);
  }
  if (r.contains("dropped") && r["dropped"].is_array())
    for (auto& d : r["dropped"]) {
      if (!d.is_object() || !d.contains("index") || !d.contains("why") || !d["why"].is_string()) continue;
      if (auto i = index_of(d["index"]))
        vlog::info("prep-research", "dropped as not relevant: {} ({})",
                   vlog::content(text::first_chars(points[*i].first, 60)), vlog::content(d["why"].get<std::string>()));
    }
  return keep;
}

}  // namespace meeting_helper

namespace meeting_prep {

jsonx::ordered_json upcoming_meeting_json(const UpcomingMeeting& m) {
  jsonx::ordered_json j;
  j["task_id"] = m.task_id;
  j["description"] = m.description;
  j["contact"] = jsonx::or_null(m.contact);
  j["when"] = jsonx::or_null(m.when);
  j["code"] = jsonx::or_null(m.code);
  j["last_time"] = jsonx::or_null(m.last_time);
  j["app_name"] = jsonx::or_null(m.app_name);
  j["proposal"] = jsonx::or_null(m.proposal);
  j["prep"] = m.prep ? storage::meeting_prep_json(*m.prep) : jsonx::ordered_json(nullptr);
  return j;
}

UpcomingMeeting for_task(const storage::Storage& store, const storage::Task& loop,
                         const std::optional<std::string>& code) {
  UpcomingMeeting m;
  m.when = loop.deadline_ts;
  m.task_id = loop.id;
  m.description = loop.description;
  m.code = code;
  std::optional<storage::MeetingThread> thread;
  if (code) thread = storage::meeting_thread_for_code(store, *code);
  if (thread)
    for (auto it = thread->messages.rbegin(); it != thread->messages.rend(); ++it)
      if (it->text.find(meeting_helper::kMeetHost) == std::string::npos && text::split_white(it->text).size() > 3) {
        m.last_time = it->text;
        break;
      }
  if (loop.contact)
    m.contact = loop.contact;
  else if (thread)
    m.contact = thread->title;
  if (thread) m.app_name = thread->app_name;
  std::string source;
  if (loop.source_line)
    source = *loop.source_line;
  else if (loop.source_snippet.find('\n') == std::string::npos)
    source = loop.source_snippet;
  auto words = text::split_white(source);
  if (words.size() >= 2) {
    std::string collapsed;
    for (size_t i = 0; i < words.size(); ++i) collapsed += (i ? " " : "") + words[i];
    m.proposal = collapsed;
  }
  m.prep = storage::meeting_prep_for_task(store, loop.id);
  return m;
}

}  // namespace meeting_prep
