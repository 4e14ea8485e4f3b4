// The in-call helper's thread and the check of a proposal before its
// verify card is shown.
#include "meetings/helper_loop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/app.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/meeting_log.h"
#include "core/text.h"
#include "core/uuid.h"
#include "meetings/assist.h"
#include "meetings/call_prep.h"
#include "meetings/meeting_audio.h"
#include "meetings/meeting_transcribe.h"
#include "memory/memory_search.h"
#include "memory/vector_store.h"
#include "models/openai.h"
#include "models/prompt_rules.h"
#include "storage/storage.h"

namespace meeting_helper {

using meeting_transcribe::Line;
using meeting_transcribe::log_meeting;

namespace {

constexpr int64_t kPauseMs = 2000;
constexpr int64_t kPrepRetrySecs = 15;
constexpr int64_t kPrepRetryUntilSecs = 899;
constexpr size_t kWordsForThink = 8;
constexpr size_t kWordsThinkAtOnce = 50;
constexpr int64_t kThinkGapSecs = 20;
constexpr uint64_t kThinksPerCall = 240;
constexpr size_t kSummaryAfterLines = 40;
constexpr int64_t kSummaryGapSecs = 180;
constexpr size_t kRecentLines = 40;
constexpr size_t kOlderChars = 9000;
constexpr size_t kRetrievedHits = 6;
constexpr size_t kRetrievedChars = 320;
constexpr double kLeastConfidence = 0.6;
constexpr int64_t kNudgeAfterSecs = 480;

constexpr std::string_view kSummaryPrompt =
    "Keep a running summary of a meeting in progress. You get the summary so far and the transcript lines it does "
    "not yet cover. Return the updated summary: what has been discussed, what was asked, what was agreed or "
    "promised and by whom, what is still open. Under 180 words. Output JSON: {\"summary\": \"...\"}";

constexpr std::string_view kThinkPrompt =
    "You are Nimbo, sitting silently in the reader's meeting. You get the AGENDA, the PARTICIPANTS, PREP (what "
    "memory holds about the people, and the chat the call came from), a RUNNING SUMMARY of the call so far, "
    "RETRIEVED (what the memory index returned for the last thing said), the RECENT TRANSCRIPT and the lines NEW "
    "SINCE YOU LAST LOOKED. 'You' is the reader; every other label is another participant. Decide whether ONE "
    "card is worth showing right now.\n\n"
    "When MODE is subtle, recall is the only kind allowed: every other kind is none.\n\n"
    "Silence is the default. Answer none for small talk, for anything not on the agenda unless memory has a strong "
    "source, and whenever you would be guessing.\n\n"
    "Kinds:\n"
    "- recall: something from PREP or RETRIEVED that bears on what was just said: a promise, an earlier answer, a "
    "date, a number. Must cite at least one source fragment copied from PREP or RETRIEVED.\n"
    "- verify: another participant proposed something or asked whether something is possible. Give a verdict in "
    "the first sentence, then two or three short numbered reasons drawn from PREP or RETRIEVED. Cite them.\n"
    "- answer: the reader is being asked something and memory helps: words they could say next, one or two "
    "sentences, in the reader's own register.\n"
    "- pushback: ONLY when MODE is active: the READER just made a claim or a commitment (a date, a number, a "
    "capability) that conflicts with PREP or RETRIEVED. Say what conflicts, cite it, and offer a softer line in "
    "'say'. Never push back on the other participants.\n"
    "- notraised: ONLY when the prompt says a nudge is allowed and lists PREDICTED POINTS: one predicted point that "
    "clearly has not come up although the talk has moved past where it belonged. Name it in the body, put the "
    "point's own text in sources.\n"
    "- none: nothing worth showing.\n\n"
    "Rules: never invent facts; a source is a fragment copied verbatim from PREP or RETRIEVED, never from the "
    "transcript; title under 8 words; body under 2 sentences; say under 1 sentence or null; confidence is your "
    "honest 0-1 estimate that this card is worth interrupting for.\n\n"
    "THE BODY MUST ADD SOMETHING THEY DO NOT ALREADY KNOW. The reader was in the room for the last minute. "
    "Never summarise the transcript, never repeat what was just said, and never open with "
    "\"they said\" or \"you discussed\". Say the thing from memory that changes what they do next, in one breath. "
    "If the only thing you can write is a restatement of the conversation, the answer is none.\n\n"
    "The card is read mid-sentence, in a live call, by someone who has to keep talking. Every word that does no "
    "work costs them the point, so cut it. Write \"say\" as the exact words to use, not a description of what to "
    "say.\n\n"
    "Output JSON only: {\"kind\": \"recall|verify|answer|pushback|notraised|none\", \"title\": \"...\", \"body\": "
    "\"...\", \"say\": \"...\" or null, \"sources\": [\"...\"], \"confidence\": 0.0}";

constexpr std::string_view kVerifyPrompt =
    "You are Nimbo, checking another participant's proposal against what you know about the reader's product and "
    "architecture, in the middle of their call. You get the proposal as heard, the recent transcript, and what "
    "memory returned for it. Give a verdict in ONE first sentence, then two or three numbered reasons, each one a "
    "fact from the SOURCES (say which), then one sentence the reader could say. If the sources do not settle it, "
    "say so in the verdict rather than guessing. Output JSON: {\"title\": \"...\", \"body\": \"verdict. 1) ... 2) "
    "... 3) ...\", \"say\": \"...\", \"sources\": [\"...\"], \"confidence\": 0.0}";

// ---- the pause seam and the count of running threads ----

std::mutex g_pause_mutex;
std::function<void(int64_t)> g_pause;

std::mutex g_threads_mutex;
std::condition_variable g_threads_done;
int g_threads = 0;

// Two seconds, in short steps, so a stopped helper does not keep its app
// for the rest of the pause: a changed generation ends the loop anyway.
void real_pause(int64_t ms, uint64_t generation) {
  constexpr int64_t kStep = 50;
  for (int64_t slept = 0; slept < ms; slept += kStep) {
    if (live().generation.load(std::memory_order_acquire) != generation) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(kStep, ms - slept)));
  }
}

void pause(int64_t ms, uint64_t generation) {
  std::function<void(int64_t)> p;
  {
    std::lock_guard l(g_pause_mutex);
    p = g_pause;
  }
  if (p)
    p(ms);
  else
    real_pause(ms, generation);
}

int64_t whole_secs_since(int64_t then_ns) { return (vclock::get().mono_ns() - then_ns) / 1'000'000'000; }

std::optional<int64_t> read_time(std::optional<int64_t> LiveState::* field) {
  std::lock_guard t(live().times_mutex);
  return live().*field;
}
void write_time(std::optional<int64_t> LiveState::* field, std::optional<int64_t> value) {
  std::lock_guard t(live().times_mutex);
  live().*field = value;
}

int64_t epoch_now() { return std::max<int64_t>(0, vclock::get().now_ms()); }

std::string line_text(const Line& line) {
  return fmt::format("{}: {}", meeting_transcribe::line_label(line), line.text);
}

std::vector<std::string> string_items(const jsonx::json& reply, std::string_view key) {
  std::vector<std::string> out;
  if (!reply.is_object()) return out;
  auto it = reply.find(key);
  if (it == reply.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

std::string trimmed_member(const jsonx::json& reply, std::string_view key) {
  return text::trim(jsonx::string_member(reply, key).value_or(""));
}

std::optional<std::string> said(const jsonx::json& reply) {
  std::string say = trimmed_member(reply, "say");
  if (say.empty()) return std::nullopt;
  return say;
}

std::optional<double> number_member(const jsonx::json& reply, std::string_view key) {
  if (!reply.is_object()) return std::nullopt;
  auto it = reply.find(key);
  if (it == reply.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::string normalised_kind(std::string_view kind) {
  std::string out;
  for (char c : text::trim(kind)) {
    if (c == ' ' || c == '_' || c == '-') continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

bool needs_source(std::string_view kind) { return kind != "answer"; }

struct Shared {
  std::shared_ptr<storage::Storage> store;
  std::shared_ptr<vector_store::VectorStore> vectors;
  std::shared_ptr<meeting_audio::MeetingAudio> audio;
};

void update_summary(const std::vector<Line>& lines) {
  auto& s = live();
  std::vector<std::string> older;
  for (size_t i = 0; i + kRecentLines < lines.size(); ++i) older.push_back(line_text(lines[i]));
  std::string so_far;
  {
    std::lock_guard m(s.summary_mutex);
    so_far = s.summary;
  }
  const std::string user = fmt::format("SUMMARY SO FAR:\n{}\n\nLINES NOT YET COVERED:\n{}",
                                       so_far.empty() ? std::string("(none)") : so_far,
                                       clip(fmt::format("{}", fmt::join(older, "\n")), kOlderChars));
  const std::string system = fmt::format("{}\n\n{}", kSummaryPrompt, prompt_rules::kNoDash);
  auto reply = openai::generate_json(system, user, "meeting_summary");
  if (!reply) {
    log_meeting(fmt::format("helper summary failed: {}", reply.error()));
  } else if (auto parsed = jsonx::parse_lenient(*reply); parsed && parsed->is_object()) {
    if (std::string next = trimmed_member(*parsed, "summary"); !next.empty()) {
      std::lock_guard m(s.summary_mutex);
      s.summary = std::move(next);
    }
  }
  write_time(&LiveState::last_summary_at_ns, vclock::get().mono_ns());
}

// The card the think step's reply proposes, or nothing (logged).
std::optional<Card> card_from_reply(std::string_view reply_text) {
  auto nothing = [&] {
    log_meeting(fmt::format("helper: nothing to show ({})", vlog::content(clip(reply_text, 80))));
    return std::nullopt;
  };
  auto reply = jsonx::parse_lenient(reply_text);
  if (!reply || !reply->is_object()) return nothing();
  auto kind_text = jsonx::string_member(*reply, "kind");
  if (!kind_text) return nothing();
  const std::string kind = normalised_kind(*kind_text);
  if (kind != "recall" && kind != "verify" && kind != "answer" && kind != "pushback" && kind != "notraised")
    return nothing();
  auto confidence = number_member(*reply, "confidence");
  if (!confidence || !(*confidence >= kLeastConfidence)) return nothing();
  auto sources = string_items(*reply, "sources");
  if (needs_source(kind) && sources.empty()) return nothing();
  Card card;
  card.title = trimmed_member(*reply, "title");
  card.body = trimmed_member(*reply, "body");
  if (card.title.empty() && card.body.empty()) return nothing();
  card.kind = kind;
  card.say = said(*reply);
  card.sources = std::move(sources);
  card.confidence = *confidence;
  card.at = epoch_now();
  card.id = uuid::v4();
  return card;
}

enum class StepEnd { Goes_on, Thread_ends };

StepEnd think_step(shell::App& app, const Shared& shared, uint64_t generation, const std::vector<Line>& lines) {
  auto& s = live();
  const size_t seen = std::min<size_t>(s.seen_lines.load(std::memory_order_acquire), lines.size());
  s.seen_lines.store(lines.size(), std::memory_order_release);
  write_time(&LiveState::last_think_at_ns, vclock::get().mono_ns());
  s.thinks.fetch_add(1, std::memory_order_acq_rel);

  if (lines.size() > kSummaryAfterLines) {
    auto last = read_time(&LiveState::last_summary_at_ns);
    if (!last || whole_secs_since(*last) >= kSummaryGapSecs) update_summary(lines);
  }

  const HelperMode m = mode(*shared.store);
  if (m == HelperMode::Quiet) return StepEnd::Goes_on;

  const size_t recent_from = lines.size() > kRecentLines ? lines.size() - kRecentLines : 0;
  const std::vector<Line> recent(lines.begin() + static_cast<std::ptrdiff_t>(recent_from), lines.end());
  std::vector<std::string> newest;
  for (size_t i = lines.size(); i > seen && newest.size() < 3; --i) newest.push_back(lines[i - 1].text);
  const std::string query = fmt::format("{}", fmt::join(newest, " "));
  const auto retrieved = memory_search::search_for_context(*shared.store, *shared.vectors, query, epoch_now(),
                                                           kRetrievedHits, kRetrievedChars, true);
  auto started = read_time(&LiveState::started_at_ns);
  const bool nudge = started && whole_secs_since(*started) >= kNudgeAfterSecs &&
                     !s.notraised_shown.load(std::memory_order_acquire);

  const std::string user = think_message(m, lines, seen, retrieved, nudge);
  auto reply = openai::generate_json(kThinkPrompt, user, "meeting_helper");
  if (!reply) {
    log_meeting(fmt::format("helper think failed: {}", reply.error()));
    return StepEnd::Goes_on;
  }
  auto card = card_from_reply(*reply);
  if (!card) return StepEnd::Goes_on;

  if (m == HelperMode::Subtle && card->kind != "recall") {
    log_meeting(fmt::format("helper: {} card held back in {} mode", card->kind, mode_label(HelperMode::Subtle)));
    return StepEnd::Goes_on;
  }
  int64_t spacing = 90;
  if (card->kind == "answer") {
    if (shared.store->get_bool_setting("meeting_assist_auto", true)) {
      log_meeting("helper: answer card left to live assist");
      return StepEnd::Goes_on;
    }
  } else if (card->kind == "verify") {
    if (auto checked = check_proposal(*shared.store, *shared.vectors, *card, recent)) card = std::move(checked);
    if (card->kind == "pushback") spacing = 30;
  } else if (card->kind == "pushback") {
    spacing = 30;
  } else if (card->kind == "notraised") {
    if (!nudge) {
      log_meeting("helper: not-raised card held back (too early, or already shown)");
      return StepEnd::Goes_on;
    }
    // Used up before the spacing test: a skipped nudge still counts.
    s.notraised_shown.store(true, std::memory_order_release);
  }
  if (auto last = read_time(&LiveState::last_card_at_ns); last && whole_secs_since(*last) < spacing) {
    log_meeting(fmt::format("helper: {} card skipped, too soon after the last", card->kind));
    return StepEnd::Goes_on;
  }
  if (s.generation.load(std::memory_order_acquire) != generation) return StepEnd::Thread_ends;
  show_card(app, *card, false);
  return StepEnd::Goes_on;
}

}  // namespace

void set_pause(std::function<void(int64_t ms)> p) {
  std::lock_guard l(g_pause_mutex);
  g_pause = std::move(p);
}

bool settle_for(int64_t ms) {
  std::unique_lock l(g_threads_mutex);
  return g_threads_done.wait_for(l, std::chrono::milliseconds(ms), [] { return g_threads == 0; });
}

size_t count_new_words(const std::vector<Line>& lines, size_t from) {
  size_t words = 0;
  for (size_t i = from; i < lines.size(); ++i) words += text::split_white(lines[i].text).size();
  return words;
}

std::string think_message(HelperMode m, const std::vector<Line>& lines, size_t seen,
                          const std::vector<std::string>& retrieved, bool nudge_allowed) {
  auto& s = live();
  std::vector<storage::Prediction> predictions;
  {
    std::lock_guard p(s.predictions_mutex);
    predictions = s.predictions;
  }
  std::string out;
  {
    std::lock_guard a(s.agenda_mutex);
    std::lock_guard p(s.participants_mutex);
    std::lock_guard r(s.prep_mutex);
    std::lock_guard u(s.summary_mutex);
    out += fmt::format("MODE: {}\n", m == HelperMode::Active ? "active" : "subtle");
    out += fmt::format("AGENDA: {}\n", s.agenda.empty() ? std::string("(not known)") : s.agenda);
    out += fmt::format("PARTICIPANTS: {}\n\n", s.participants.empty() ? std::string("(unknown)")
                                                                        : fmt::format("{}", fmt::join(s.participants, ", ")));
    out += "PREP (memory about the people, and the chat the call came from):\n";
    out += text::trim(s.prep_text).empty() ? std::string("(nothing)\n") : s.prep_text;
    out += "\n\nRUNNING SUMMARY:\n";
    out += text::trim(s.summary).empty() ? std::string("(the call has just started)") : s.summary;
  }
  out += "\n\nRETRIEVED (memory for the last thing said):\n";
  if (retrieved.empty()) out += "(nothing)\n";
  for (const auto& hit : retrieved) out += fmt::format("- {}\n", hit);
  out += "\nRECENT TRANSCRIPT:\n";
  const size_t recent_from = lines.size() > kRecentLines ? lines.size() - kRecentLines : 0;
  for (size_t i = recent_from; i < lines.size(); ++i) out += line_text(lines[i]) + "\n";
  out += "\nNEW SINCE YOU LAST LOOKED:\n";
  for (size_t i = std::min(seen, lines.size()); i < lines.size(); ++i) out += line_text(lines[i]) + "\n";
  if (!predictions.empty()) {
    out += "\nPREDICTED POINTS (from the preparation):\n";
    for (const auto& p : predictions) out += fmt::format("- {}\n", p.point);
    out += nudge_allowed ? "A notraised card is allowed now, once, for one point clearly skipped.\n"
                         : "No notraised card yet.\n";
  }
  return out;
}

std::string_view think_prompt_for_tests() { return kThinkPrompt; }
std::string_view verify_prompt_for_tests() { return kVerifyPrompt; }

void helper_loop(shell::App& app, uint64_t generation) {
  auto& s = live();
  Shared shared;
  if (auto r = app.state<storage::Storage>()) shared.store = *r;
  if (auto r = app.state<vector_store::VectorStore>()) shared.vectors = *r;
  if (auto r = app.state<meeting_audio::MeetingAudio>()) shared.audio = *r;
  // Without them there is no helper; the panic guard of the thread says so.
  if (!shared.store || !shared.vectors || !shared.audio) throw std::runtime_error("helper states missing");
  const int64_t started = vclock::get().mono_ns();
  int64_t last_try = started;
  if (!prepare_for_call(app, generation))
    log_meeting("helper: no one to prepare for yet (no chat carries this link, roster empty) -- watching");
  while (true) {
    pause(kPauseMs, generation);
    if (s.generation.load(std::memory_order_acquire) != generation) return;
    if (!s.on.load(std::memory_order_acquire)) return;
    if (!shared.audio->listening()) {
      log_meeting("helper: notes ended -- stopping");
      meeting_assist::stop(app);
      return;
    }
    if (!s.prepared.load(std::memory_order_acquire) && whole_secs_since(last_try) >= kPrepRetrySecs &&
        whole_secs_since(started) <= kPrepRetryUntilSecs) {
      last_try = vclock::get().mono_ns();
      if (prepare_for_call(app, generation)) log_meeting("helper: found who the call is with -- prepared");
    }
    const auto lines = shared.audio->transcript->snapshot().lines;
    const size_t seen = s.seen_lines.load(std::memory_order_acquire);
    if (lines.size() <= seen) continue;
    const size_t words = count_new_words(lines, seen);
    auto last_think = read_time(&LiveState::last_think_at_ns);
    const bool due = words >= kWordsForThink &&
                     (words >= kWordsThinkAtOnce || !last_think || whole_secs_since(*last_think) >= kThinkGapSecs);
    if (!due || s.quiet.load(std::memory_order_acquire) || mode(*shared.store) == HelperMode::Quiet ||
        s.thinks.load(std::memory_order_acquire) >= kThinksPerCall)
      continue;
    if (think_step(app, shared, generation, lines) == StepEnd::Thread_ends) return;
  }
}

bool start_thread(shell::App& app, uint64_t generation) {
  shell::App* a = &app;
  {
    std::lock_guard l(g_threads_mutex);
    ++g_threads;
  }
  auto done = [] {
    std::lock_guard l(g_threads_mutex);
    --g_threads;
    g_threads_done.notify_all();
  };
  try {
    std::thread([a, generation, done] {
      try {
        helper_loop(*a, generation);
      } catch (...) {
        log_meeting("helper thread panicked -- notes are unaffected");
      }
      done();
    }).detach();
    return true;
  } catch (const std::exception& e) {
    done();
    log_meeting(fmt::format("helper: could not start the helper thread ({}) -- helper off", e.what()));
    return false;
  }
}

std::optional<Card> check_proposal(const storage::Storage& store, const vector_store::VectorStore& vectors,
                                   const Card& proposed, const std::vector<Line>& recent) {
  const std::string query = fmt::format("{} {}", proposed.title, proposed.body);
  const auto hits = memory_search::search_for_context(store, vectors, query, epoch_now(), 8, 400, true);
  std::vector<std::string> said_lines;
  for (size_t i = recent.size() > 12 ? recent.size() - 12 : 0; i < recent.size(); ++i)
    said_lines.push_back(line_text(recent[i]));
  std::vector<std::string> sources;
  for (const auto& hit : hits) sources.push_back("- " + hit);
  const std::string user =
      fmt::format("PROPOSAL AS HEARD: {}\n{}\n\nRECENT TRANSCRIPT:\n{}\n\nSOURCES:\n{}", proposed.title, proposed.body,
                  fmt::join(said_lines, "\n"), sources.empty() ? std::string("(nothing)")
                                                               : fmt::format("{}", fmt::join(sources, "\n")));
  auto reply = openai::generate_json(kVerifyPrompt, user, "meeting_verify");
  if (!reply) {
    log_meeting(fmt::format("helper verify failed: {}", reply.error()));
    return std::nullopt;
  }
  auto parsed = jsonx::parse_lenient(*reply);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Card card;
  card.body = trimmed_member(*parsed, "body");
  if (card.body.empty()) return std::nullopt;
  card.kind = "verify";
  card.title = trimmed_member(*parsed, "title");
  if (card.title.empty()) card.title = proposed.title;
  card.say = said(*parsed);
  card.sources = string_items(*parsed, "sources");
  card.confidence = number_member(*parsed, "confidence").value_or(proposed.confidence);
  card.at = epoch_now();
  card.id = uuid::v4();
  return card;
}

}  // namespace meeting_helper
