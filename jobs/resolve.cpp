// Conversation and person resolution jobs: which open loops new messages
// settle, the guards a model's verdict must pass, and the meeting loop an
// accepted proposal leads to.
#include "jobs/resolve.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include <fmt/format.h>

#include "core/app.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/notch.h"
#include "core/text.h"
#include "jobs/settles.h"
#include "jobs/shared_rules.h"
#include "loops/recognisers.h"
#include "loops/tasks.h"
#include "loops/resolution.h"
#include "loops/resolution_audit.h"
#include "loops/resolution_guards.h"
#include "loops/resolution_reply.h"
#include "models/openai.h"
#include "relay/recognisers.h"
#include "storage/people/people.h"
#include "storage/storage.h"

namespace resolution {
namespace {

constexpr size_t kNewMessagesKept = 12;
constexpr size_t kCutChars = 400;
constexpr size_t kContextMessages = 8;
constexpr int64_t kLinkWindowMs = 300'000;
constexpr std::array<std::string_view, 6> kMeetingWords = {"meet", "call", "catch up", "catchup", "sync", "huddle"};

std::string loop_text(const storage::Task& t) {
  return text::trim(t.source_line ? std::string_view(*t.source_line) : std::string_view(t.source_snippet));
}

std::string label_of(const storage::Message& m, std::string_view unlabelled) {
  if (m.direction == "outgoing") return "You";
  return m.sender ? *m.sender : std::string(unlabelled);
}


}  // namespace

const std::string_view kResolutionPrompt =
    "You are Nimbo, a local assistant. You will be given OPEN TASKS the user has (each with an id) and the NEW "
    "MESSAGES that appeared afterwards in the same conversation, each prefixed with who wrote it. Decide which open "
    "tasks the messages prove the user has ALREADY COMPLETED.\n\n"
    "Strict rules, no exceptions:\n"
    "1. A task is resolved only when a message written by the user (\"You\", or an unlabelled message in a "
    "one-to-one chat) shows it was done: \"sent it\", \"here is the PDF\", \"booked\", \"done\", \"forwarded to "
    "accounts\", or a file or link that matches the task.\n"
    "2. A promise or plan is not completion (\"will do\", \"on it\", \"tomorrow\", \"I'll send it later\"). A "
    "question about the task leaves it open.\n"
    "3. Someone else's message never proves the user did the work, but it settles the task when they call the "
    "request off (\"don't bother\", \"no need\", \"I got it from someone else\", \"I got it elsewhere\", \"don't "
    "worry about it\", \"ignore that\", \"rehne do\", \"mil gaya\", \"zaroorat nahi\") or confirm they received what "
    "the user sent (\"thanks for this\", \"got it\"); then resolve it quoting their message.\n"
    "4. Hindi-English mix is read the same way: \"bhej diya\" / \"kar diya\" / \"ho gaya\" is done; \"kar dunga\" / "
    "\"bhej deta hu\" / \"thodi der me\" is a promise.\n"
    "5. Match a message to a task only when they are about the same thing; when unsure, leave it open -- silence is "
    "always safer than wrongly closing a task. A message tagged \"(replying to: ...)\" quotes that exact earlier "
    "line: use it to tell which task is meant, in both directions, and above all the negative one -- a reply "
    "quoting a line that is not this task does not resolve this task. A reply task listed with an about-part (Reply "
    "to a name, then the asked question) is resolved only by a message answering that ask; being a reply to the "
    "same person is not enough.\n"
    "6. The optional WHAT NIMBO KNOWS ABOUT THE PERSON THESE TASKS ARE WITH block is durable background, never "
    "evidence of completion by itself.\n"
    "7. For each resolved task also state in one short plain-English sentence what was concluded, as a statement "
    "of fact -- neither a repeat of the quoted words nor a word-for-word translation.\n"
    "8. Respond with a single JSON object and nothing else: {\"resolved\": [{\"task_id\": \"<id exactly as "
    "given>\", \"evidence\": \"<the message text that proves it>\", \"understanding\": \"<your one-sentence "
    "plain-English conclusion, per rule 7>\"}]}. When nothing was completed respond with exactly {\"resolved\": []}.";

std::vector<const storage::Message*> new_messages_for(const std::vector<storage::Message>& messages,
                                                      const std::vector<storage::Task>& loops) {
  std::vector<const storage::Message*> out;
  if (loops.empty()) return out;
  int64_t t = loops.front().created_at;
  bool all_lines = true;
  for (const auto& l : loops) {
    t = std::min(t, l.created_at);
    if (all_lines && (loop_text(l).empty() || (!l.source_line && l.source_snippet.find('\n') != std::string::npos)))
      all_lines = false;
  }
  for (const auto& m : messages) {
    const std::string trimmed = text::trim(m.text);
    if (m.ts_utc < t || trimmed.empty()) continue;
    if (m.ts_utc == t) {
      if (!all_lines) continue;
      if (std::any_of(loops.begin(), loops.end(),
                      [&](const storage::Task& l) { return loop_text(l).find(trimmed) != std::string::npos; }))
        continue;
    }
    out.push_back(&m);
  }
  if (out.size() > kNewMessagesKept) out.erase(out.begin(), out.end() - kNewMessagesKept);
  return out;
}

std::string resolution_input(const std::vector<storage::Task>& loops,
                             const std::vector<const storage::Message*>& messages,
                             std::optional<std::string_view> person_context) {
  std::string out;
  if (person_context && !text::trim(*person_context).empty())
    out += fmt::format("WHAT NIMBO KNOWS ABOUT THE PERSON THESE TASKS ARE WITH: {}\n\n", *person_context);
  out += "OPEN TASKS:\n";
  for (const auto& l : loops) {
    const std::string snippet = text::trim(l.source_snippet);
    if ((l.kind == "reply" || l.kind == "followup") && !snippet.empty())
      out += fmt::format("- id={} : {} -- about: \"{}\"\n", l.id, l.description, text::first_chars(snippet, kCutChars));
    else
      out += fmt::format("- id={} : {}\n", l.id, l.description);
  }
  out += "\nNEW MESSAGES IN THIS CONVERSATION (oldest first):\n";
  for (const auto* m : messages) {
    const std::string label = label_of(*m, "(unlabelled)");
    const std::string body = text::first_chars(m->text, kCutChars);
    if (m->reply_to_text && !text::trim(*m->reply_to_text).empty())
      out += fmt::format("[{}] (replying to: \"{}\") {}\n", label, text::first_chars(*m->reply_to_text, kCutChars),
                         body);
    else
      out += fmt::format("[{}] {}\n", label, body);
  }
  return out;
}

std::optional<std::string> recent_context(const storage::Storage& store, std::string_view conversation_id) {
  auto messages = storage::get_conversation_messages(store, conversation_id);
  if (!messages || messages->size() <= 1) return std::nullopt;
  const size_t end = messages->size() - 1;
  const size_t start = end > kContextMessages ? end - kContextMessages : 0;
  std::string out;
  for (size_t i = start; i < end; ++i) {
    if (i > start) out += '\n';
    out += fmt::format("{}: {}", label_of((*messages)[i], "them"), (*messages)[i].text);
  }
  return out;
}

bool quote_refers_to(std::string_view description, std::string_view quoted_line) {
  return quote_matches_request(quoted_line, description);
}

bool evidence_was_said(std::string_view evidence, const std::vector<const storage::Message*>& messages) {
  const auto words = storage::content_words(evidence);
  if (words.empty()) return false;
  return std::any_of(messages.begin(), messages.end(), [&](const storage::Message* m) {
    return storage::content_overlap(words, storage::content_words(m->text)) >= 0.6;
  });
}

bool echoes_request(std::string_view evidence, const storage::Task& loop) {
  const std::string line = loop.source_line ? text::trim(*loop.source_line) : std::string();
  const std::string_view request = line.empty() ? std::string_view(loop.description) : std::string_view(line);
  const auto e = storage::content_words(evidence);
  const auto r = storage::content_words(request);
  if (e.empty() || r.empty()) return false;
  return storage::content_overlap(e, r) >= 0.75;
}

std::optional<std::string> meeting_link_in(const storage::Message& message) {
  return conversations::meeting_link_in(message.text);
}

std::optional<storage::Task> schedule_accepted_meeting(const storage::Storage& store, const storage::Task& closed,
                                                       std::string_view acceptance,
                                                       const std::vector<storage::Message>& messages,
                                                       std::string_view kind) {
  const std::string line = loop_text(closed);
  const std::string lower = text::to_lower(line);
  if (std::none_of(kMeetingWords.begin(), kMeetingWords.end(),
                   [&](std::string_view w) { return lower.find(w) != std::string::npos; }))
    return std::nullopt;
  if (!is_acceptance(acceptance) || !closed.contact || text::char_count(text::trim(*closed.contact)) < 2)
    return std::nullopt;
  const std::string title = fmt::format("Meet with {}", *closed.contact);
  for (const auto& t : storage::list_tasks(store))
    if (t.status == "open" && text::ascii_iequal(t.description, title)) return std::nullopt;

  const auto when = arranged_meeting_time(line, closed.created_at);
  const storage::Message* chosen = nullptr;
  std::string link;
  for (const auto& m : messages) {
    if (m.direction != "outgoing" || m.ts_utc < closed.created_at - kLinkWindowMs) continue;
    auto found = meeting_link_in(m);
    if (!found) continue;
    if (chosen) {
      const int64_t d = std::llabs(m.ts_utc - closed.created_at), best = std::llabs(chosen->ts_utc - closed.created_at);
      if (d > best || (d == best && m.id < chosen->id)) continue;
    }
    chosen = &m;
    link = *found;
  }
  storage::NewTask row;
  row.description = title;
  row.source_app_name = closed.source_app_name;
  row.source_window_title = closed.source_window_title;
  row.source_snippet = chosen ? fmt::format("{} {}", line, link) : line;
  if (when.has_time) {
    row.deadline_ts = when.time_ms;
    row.deadline_label = when.label;
  }
  row.confidence = "high";
  row.reasoning = fmt::format("{} accepted the time you proposed: \"{}\"", *closed.contact, text::trim(acceptance));
  row.source_line = line;
  const storage::Task inserted = storage::insert_task_with_contact_and_kind(store, row, *closed.contact, kind);
  return storage::get_task(store, inserted.id).value_or(inserted);
}

std::pair<std::string, std::optional<std::string>> evidence_origin(
    const std::vector<const storage::Message*>& messages, const storage::Storage& store, std::string_view evidence) {
  for (const auto* m : messages) {
    if (m->text != evidence) continue;
    if (auto c = storage::get_conversation(store, m->conversation_id)) return {c->app_name, c->title};
    break;
  }
  return {"", std::nullopt};
}

std::string cross_app_note(const storage::Task& loop, std::string_view app_name, std::optional<std::string_view> title,
                           std::optional<std::string_view> understanding) {
  return fmt::format("Originally asked via {} ({}). This evidence is from {}{}.{}", loop.source_app_name,
                     loop.source_window_title ? std::string_view(*loop.source_window_title) : "an unnamed thread",
                     app_name, title ? fmt::format(" ({})", *title) : "",
                     understanding ? fmt::format(" {}", *understanding) : "");
}

}  // namespace resolution

namespace jobs {
namespace {

using resolution::Closure;
using Messages = std::vector<const storage::Message*>;

void notify_task(shell::App& app, std::string body) {
  notch::notify(tasks::emitter(app), "task", "Nimbo noticed a task", body);
}

void announce_scheduled(shell::App& app, const storage::Task& created) {
  vlog::info("resolution", "scheduled {} ({}) from the accepted proposal", vlog::content(created.description),
             created.deadline_label.value_or(""));
  notify_task(app, fmt::format("Scheduled: {}", created.description));
}

// The loop that the newest withdrawal among the new messages calls off:
// the only loop, or the single loop its quoted line refers to.
std::optional<std::pair<const storage::Task*, const storage::Message*>> withdrawal(
    const std::vector<storage::Task>& loops, const Messages& messages) {
  const storage::Message* msg = nullptr;
  for (auto it = messages.rbegin(); it != messages.rend() && !msg; ++it)
    if ((*it)->direction == "incoming" && resolution::is_request_withdrawn((*it)->text)) msg = *it;
  if (!msg) return std::nullopt;
  if (loops.size() == 1) return std::pair{&loops.front(), msg};
  if (!msg->reply_to_text) return std::nullopt;
  const storage::Task* found = nullptr;
  for (const auto& l : loops) {
    if (!resolution::quote_refers_to(l.description, *msg->reply_to_text)) continue;
    if (found) return std::nullopt;
    found = &l;
  }
  if (!found) return std::nullopt;
  return std::pair{found, msg};
}

Result<std::vector<Closure>> ask_model(const std::vector<storage::Task>& loops, const Messages& messages,
                                       std::optional<std::string_view> person_context) {
  const std::string input = resolution::resolution_input(loops, messages, person_context);
  auto reply = TRY(openai::require_reasoning_backend(resolution::kResolutionPrompt, input, "json", "resolution"));
  std::vector<std::string> ids;
  for (const auto& l : loops) ids.push_back(l.id);
  return resolution::parse_resolution_reply(reply, ids);
}

// Checks one verdict against the messages. The loop it names, or none when
// it names no loop or a guard refuses it (logged with the prefix).
const storage::Task* accepted_loop(const Closure& v, const std::vector<storage::Task>& loops, const Messages& messages,
                                   std::string_view label, std::string_view prefix) {
  auto loop = std::find_if(loops.begin(), loops.end(), [&](const storage::Task& l) { return l.id == v.task_id; });
  if (loop == loops.end()) return nullptr;
  auto said = std::find_if(messages.begin(), messages.end(), [&](const storage::Message* m) {
    return m->text.find(v.evidence) != std::string::npos || v.evidence.find(m->text) != std::string::npos;
  });
  if (said != messages.end() && (*said)->reply_to_text &&
      resolution::quote_refers_to(loop->description, *(*said)->reply_to_text))
    return &*loop;
  std::string_view refusal;
  if (!resolution::evidence_was_said(v.evidence, messages))
    refusal = "isn't something anyone actually said";
  else if (!resolution::settles_check(loop->description, v.evidence, loops.size() == 1, label))
    refusal = "is about something else";
  else if (resolution::echoes_request(v.evidence, *loop))
    refusal = "is just the request's own wording, not proof it was done";
  if (refusal.empty()) return &*loop;
  vlog::info("resolution", "{}refused {} -- evidence {} {}", prefix, vlog::content(loop->description),
             vlog::content(v.evidence), refusal);
  return nullptr;
}

std::optional<std::string_view> opt(const std::string& s) {
  return s.empty() ? std::nullopt : std::optional<std::string_view>(s);
}

}  // namespace

Result<void> resolve_tasks(shell::App& app, const storage::Storage& store, const std::string& conversation_id) {
  const auto conv = storage::get_conversation(store, conversation_id);
  if (!conv) return {};
  const auto loops = storage::open_tasks_for_thread(store, conv->app_name, conv->title);
  if (loops.empty()) return {};
  const auto messages = TRY(storage::get_conversation_messages(store, conversation_id));
  const auto fresh = resolution::new_messages_for(messages, loops);
  if (fresh.empty()) return {};

  // Phase 1: followups the thread itself answered, newest message first.
  const std::string context = resolution::recent_context(store, conversation_id).value_or("");
  std::vector<std::string> closed;
  std::vector<storage::Task> scheduled;
  for (auto it = fresh.rbegin(); it != fresh.rend(); ++it) {
    const storage::Message& m = **it;
    if (m.direction != "incoming" || resolution::is_attachment_placeholder(m.text)) continue;
    auto ids = storage::close_answered_followups(
        store, conv->app_name, conv->title,
        m.sender ? std::optional<std::string_view>(*m.sender) : std::nullopt, m.ts_utc, m.text, context,
        [](std::string_view request, std::string_view reply, std::string_view ctx) {
          return resolution::reply_settles(request, reply, ctx);
        });
    for (auto& id : ids) {
      if (auto loop = storage::get_task(store, id); loop && loop->kind == "followup")
        if (auto created = resolution::schedule_accepted_meeting(store, *loop, m.text, messages))
          scheduled.push_back(std::move(*created));
      closed.push_back(std::move(id));
    }
  }
  for (const auto& created : scheduled) announce_scheduled(app, created);
  if (!closed.empty()) {
    vlog::info("resolution", "{} follow-up item(s) settled by the thread's own answers", closed.size());
    (void)app.emit("tasks-changed");
  }

  // Phase 2: the model's judgement over what is still open.
  std::vector<storage::Task> remaining;
  for (const auto& l : loops)
    if (std::find(closed.begin(), closed.end(), l.id) == closed.end()) remaining.push_back(l);
  if (remaining.empty()) return {};
  const auto recent = resolution::new_messages_for(messages, remaining);
  if (recent.empty()) return {};

  if (auto w = withdrawal(remaining, recent)) {
    const auto& [loop, msg] = *w;
    if (storage::mark_task_auto_completed(store, loop->id, msg->text, std::nullopt)) {
      vlog::info("resolution", "called off {} -- {}", vlog::content(loop->description), vlog::content(msg->text));
      (void)app.emit("tasks-changed");
      return {};
    }
  }

  const auto verdicts = TRY(ask_model(remaining, recent, std::nullopt));
  for (const auto& v : verdicts) {
    const storage::Task* loop = accepted_loop(v, remaining, recent, conv->title, "");
    if (!loop || !storage::mark_task_auto_completed(store, loop->id, v.evidence, opt(v.understanding))) continue;
    vlog::info("resolution", "auto-completed {} -- {}", vlog::content(loop->description), vlog::content(v.evidence));
    notify_task(app, fmt::format("Done: {}", loop->description));
    if (auto created = resolution::schedule_accepted_meeting(store, *loop, v.evidence, messages))
      announce_scheduled(app, *created);
    (void)app.emit("tasks-changed");
    resolution::queue_audit(store, loop->id);
  }
  return {};
}

namespace {

constexpr std::string_view kProposedKind = "cross_app_resolution_proposed";

// One proposal for review; a twin still awaiting its answer is not repeated.
bool propose(const storage::Storage& store, const storage::Task& loop, const Messages& messages,
             std::string_view evidence, std::optional<std::string_view> understanding) {
  if (storage::has_unconfirmed_review_signal(store, kProposedKind, loop.id, evidence)) return false;
  const auto [app_name, title] = resolution::evidence_origin(messages, store, evidence);
  const std::string note = resolution::cross_app_note(
      loop, app_name, title ? std::optional<std::string_view>(*title) : std::nullopt, understanding);
  storage::log_review_signal(store, kProposedKind, loop.id, loop.description, evidence, app_name,
                             title ? std::optional<std::string_view>(*title) : std::nullopt, note, std::nullopt);
  return true;
}

}  // namespace

Result<void> resolve_tasks_for_person(shell::App& app, const storage::Storage& store, const std::string& person_id) {
  const auto loops = storage::open_tasks_for_person(store, person_id);
  if (loops.empty()) return {};
  auto messages = TRY(storage::recent_messages_for_person(store, person_id, 40));
  std::reverse(messages.begin(), messages.end());
  const auto fresh = resolution::new_messages_for(messages, loops);
  if (fresh.empty()) return {};
  const auto stats = storage::person_stats(store, person_id);
  const std::string label = stats ? stats->display_name : "";

  if (auto w = withdrawal(loops, fresh)) {
    const auto& [loop, msg] = *w;
    if (propose(store, *loop, fresh, msg->text, std::nullopt)) {
      vlog::info("resolution", "(cross-app) proposed calling off {} -- {} -- awaiting review",
                 vlog::content(loop->description), vlog::content(msg->text));
      (void)app.emit("review-signals-changed");
    }
    return {};
  }

  std::optional<std::string> context;
  if (storage::people_context_on()) context = storage::people_context_for(store, person_id);
  const auto verdicts = TRY(ask_model(loops, fresh, context ? std::optional<std::string_view>(*context) : std::nullopt));
  for (const auto& v : verdicts) {
    const storage::Task* loop = accepted_loop(v, loops, fresh, label, "(cross-app) ");
    if (!loop || !propose(store, *loop, fresh, v.evidence, opt(v.understanding))) continue;
    vlog::info("resolution", "(cross-app) proposed completing {} -- {} -- awaiting review",
               vlog::content(loop->description), vlog::content(v.evidence));
    (void)app.emit("review-signals-changed");
  }
  return {};
}

}  // namespace jobs
