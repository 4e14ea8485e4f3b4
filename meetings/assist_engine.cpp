// The live-assist engine: a 100 ms loop over the call's transcript that
// answers the other side's finished questions, looks memory up while a
// question is still being spoken and judges what kind of call this is;
// plus help-now, quick actions and typed questions.
#include <algorithm>
#include <cmath>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/app.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "core/uuid.h"
#include "meetings/assist.h"
#include "meetings/meeting_audio.h"
#include "meetings/meeting_transcribe.h"
#include "meetings/card_window.h"
#include "memory/memory_search.h"
#include "memory/procedural/procedural.h"
#include "memory/prompt_blocks.h"
#include "memory/vector_store.h"
#include "models/openai.h"
#include "storage/storage.h"

namespace meeting_assist {
namespace {

using meeting_transcribe::Speaker;
using meeting_transcribe::log_meeting;

constexpr int64_t kSecondNs = 1'000'000'000;

int64_t now_ns() { return vclock::get().mono_ns(); }

Guarded<AnswerFn>& answer_fn() {
  static Guarded<AnswerFn> fn;
  return fn;
}

meeting_transcribe::TranscriptSnapshot snapshot_of(shell::App& app) {
  if (auto audio = app.state<meeting_audio::MeetingAudio>()) return (*audio)->transcript->snapshot();
  return {};
}

size_t others_count(const std::vector<Line>& lines, size_t from) {
  size_t n = 0;
  for (size_t i = from; i < lines.size(); ++i)
    if (lines[i].speaker == Speaker::Others) ++n;
  return n;
}

size_t word_count(std::string_view s) { return text::split_white(s).size(); }

void start_answer(shell::App& app, uint64_t generation, std::string question, std::vector<Line> lines,
                  AnswerKind kind, std::optional<std::string> card_id, std::shared_ptr<std::atomic<bool>> cancel,
                  std::shared_ptr<std::atomic<bool>> done, bool* started) {
  AnswerFn fn = answer_fn().get();
  if (!fn) fn = answer;
  shell::App* a = &app;
  *started = spawn("answer", [a, fn, generation, question = std::move(question), lines = std::move(lines), kind,
                              card_id = std::move(card_id), cancel, done]() mutable {
    try {
      fn(*a, generation, std::move(question), std::move(lines), kind, std::move(card_id), cancel);
    } catch (const std::exception& e) {
      log_meeting(fmt::format("assist failed: {}", e.what()));
    }
    if (done) done->store(true, std::memory_order_seq_cst);
  });
}

std::optional<InFlight> fire(shell::App& app, uint64_t generation, std::string question,
                             const std::vector<Line>& lines, size_t from_line, size_t them_lines,
                             std::optional<std::string> card_id) {
  InFlight f;
  f.cancel = std::make_shared<std::atomic<bool>>(false);
  f.done = std::make_shared<std::atomic<bool>>(false);
  f.card_id = card_id ? *card_id : uuid::v4();
  f.started_ns = now_ns();
  f.from_line = from_line;
  f.them_lines = them_lines;
  bool started = false;
  start_answer(app, generation, std::move(question), lines, AnswerKind::turn(), f.card_id, f.cancel, f.done, &started);
  if (!started) return std::nullopt;
  return f;
}

constexpr std::string_view kJudgePrompt =
    "You read the start of a call the reader ('You') is on, and say what kind of call it is for them. 'Them' is "
    "everyone else. The transcript is machine-made: names and words may be misheard. Answer with one word on the "
    "first line:\nWORKING -- the reader and the others are working, building, testing, reviewing or chatting "
    "together as colleagues, collaborators or friends; nobody on the call is assessing the reader or deciding on "
    "them.\nSTAKES -- the reader is being interviewed or assessed, or is selling, pitching, presenting to or "
    "supporting a client, customer, investor or anyone outside their team who expects good answers from them.\n"
    "UNSURE -- it is not clear yet which.\nSay WORKING only when the transcript plainly shows it. Between WORKING "
    "and anything else, choose the other.";

CallKind read_call_kind(std::string_view reply) {
  size_t i = 0;
  while (i < reply.size() && std::isspace(static_cast<unsigned char>(reply[i]))) ++i;
  std::string word;
  while (i < reply.size() && std::isalpha(static_cast<unsigned char>(reply[i])))
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(reply[i++])));
  if (word == "STAKES") return CallKind::Stakes;
  if (word == "WORKING") return CallKind::Working;
  return CallKind::Unsure;
}

void maybe_judge_call(const std::vector<Line>& lines, uint64_t generation) {
  const int64_t now = now_ns();
  const bool go = CALL_KIND.with([&](CallKindState& s) {
    if (s.judging || (s.last_judged_ns && now - *s.last_judged_ns < 300 * kSecondNs)) return false;
    s.judging = true;
    return true;
  });
  if (!go) return;
  auto prompt = prompt_lines(lines);
  const bool started = spawn("call-kind judge", [prompt = std::move(prompt), generation] {
    const auto ctx = meeting_helper::call_context();
    std::string user;
    if (!ctx.with.empty()) user += fmt::format("WITH: {}\n", fmt::join(ctx.with, ", "));
    if (!text::trim(ctx.about).empty()) user += fmt::format("ABOUT: {}\n", clip(ctx.about, 300));
    const size_t from = prompt.size() > 40 ? prompt.size() - 40 : 0;
    user += "TRANSCRIPT:\n";
    for (size_t i = from; i < prompt.size(); ++i) user += (i > from ? "\n" : "") + prompt[i];
    user += "\n";
    CallKind kind = CallKind::Unsure;
    auto reply = openai::chat_text(kJudgePrompt, user, "meeting_call_kind");
    if (reply) kind = read_call_kind(*reply);
    else log_meeting(fmt::format("assist: call kind not judged: {}", reply.error()));
    const size_t given = prompt.size();
    CALL_KIND.with([&](CallKindState& s) {
      s.judging = false;
      if (GENERATION.load(std::memory_order_acquire) != generation) return;
      s.last_judged_ns = now_ns();
      if (kind != s.kind)
        log_meeting(fmt::format("assist: this call looks like {} (from {} lines)", call_kind_name(kind), given));
      s.kind = kind;
    });
  });
  if (!started) CALL_KIND.with([](CallKindState& s) { s.judging = false; });
}

void look_ahead(shell::App& app, std::string heard) {
  shell::App* a = &app;
  spawn("look-ahead", [a, heard] {
    const int64_t started = now_ns();
    std::vector<std::string> lines;
    auto store = a->registry().try_state<storage::Storage>();
    auto vectors = a->registry().try_state<vector_store::VectorStore>();
    if (store && vectors)
      lines = memory_search::search_for_context(*store, *vectors, heard, vclock::get().now_ms(), 8, 450, true);
    log_meeting(fmt::format("assist: memory looked up ahead in {} ms", (now_ns() - started) / 1'000'000));
    PREFETCH_DONE.set(std::make_pair(heard, std::move(lines)));
    PREFETCH_PENDING.with([&](auto& pending) {
      if (pending && pending->first == heard) pending.reset();
    });
  });
}

}  // namespace

void set_answer_fn(AnswerFn fn) { answer_fn().set(std::move(fn)); }

bool spawn(std::string_view what, std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::exception& e) {
    log_meeting(fmt::format("assist: could not start the {} thread ({}) -- skipped", what, e.what()));
    return false;
  }
}

std::string others_since(const std::vector<Line>& lines, size_t from) {
  std::string out;
  for (size_t i = from; i < lines.size(); ++i) {
    if (lines[i].speaker != Speaker::Others) continue;
    std::string t = text::trim(lines[i].text);
    if (t.empty()) continue;
    if (!out.empty()) out += " ";
    out += t;
  }
  return out;
}

bool ready_to_answer(std::string_view text_in, std::string_view partial, Nanos pause) {
  const std::string t = text::trim(text_in);
  if (word_count(t) < 2) return false;
  if (!text::trim(partial).empty()) return false;
  Nanos needed = std::chrono::seconds(3);
  if (t.ends_with("?") || t.ends_with("？")) needed = std::chrono::milliseconds(150);
  else if (t.ends_with("...") || t.ends_with("…")) needed = std::chrono::seconds(3);
  else if (t.ends_with(".") || t.ends_with("!") || t.ends_with("।") || t.ends_with("。"))
    needed = std::chrono::milliseconds(1200);
  return pause >= needed;
}

std::optional<std::string> off_language(const std::vector<Line>& lines, size_t cursor) {
  std::map<std::string, size_t> counts;
  size_t total = 0;
  for (size_t i = 0; i < std::min(cursor, lines.size()); ++i) {
    if (!lines[i].lang) continue;
    const size_t w = word_count(lines[i].text);
    counts[*lines[i].lang] += w;
    total += w;
  }
  if (total < 60) return std::nullopt;
  size_t q_words = 0;
  std::map<std::string, size_t> off;
  for (size_t i = cursor; i < lines.size(); ++i) {
    if (lines[i].speaker != Speaker::Others || !lines[i].lang) continue;
    const size_t w = word_count(lines[i].text);
    q_words += w;
    auto it = counts.find(*lines[i].lang);
    const double share = it == counts.end() ? 0.0 : static_cast<double>(it->second) / static_cast<double>(total);
    if (share < 0.05) off[*lines[i].lang] += w;
  }
  size_t off_sum = 0;
  for (const auto& [lang, n] : off) off_sum += n;
  if (q_words == 0 || static_cast<double>(off_sum) < 0.6 * static_cast<double>(q_words)) return std::nullopt;
  std::vector<std::string> off_names;
  for (const auto& [lang, n] : off) off_names.push_back(lang);
  std::vector<std::pair<std::string, size_t>> call(counts.begin(), counts.end());
  std::stable_sort(call.begin(), call.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> shares;
  for (size_t i = 0; i < call.size() && i < 3; ++i)
    shares.push_back(fmt::format("{} {}%", call[i].first,
                                 std::lround(static_cast<double>(call[i].second) * 100.0 / static_cast<double>(total))));
  return fmt::format("heard as {} in a call that is {} (likely misheard)", fmt::join(off_names, "/"),
                     fmt::join(shares, ", "));
}

bool AnsweredList::asked_again(const std::vector<std::string>& words, int64_t now) {
  std::erase_if(entries_, [&](const auto& e) { return now - e.second >= 150 * kSecondNs; });
  if (!words.empty()) {
    for (const auto& [entry, at] : entries_) {
      if (entry.empty()) continue;
      size_t matches = 0;
      for (const auto& w : entry)
        if (std::find(words.begin(), words.end(), w) != words.end()) ++matches;
      if (static_cast<double>(matches) / static_cast<double>(std::min(words.size(), entry.size())) >= 0.75) {
        log_meeting("assist: asked again -- already answered");
        return true;
      }
    }
  }
  entries_.emplace_back(words, now);
  return false;
}

AssistLoop::AssistLoop(shell::App& app, uint64_t generation)
    : app_(app), generation_(generation), since_change_ns_(now_ns()) {}

bool AssistLoop::tick() {
  if (GENERATION.load(std::memory_order_acquire) != generation_ || !LIVE.load(std::memory_order_acquire))
    return false;
  show_next_card(app_);
  const auto snap = snapshot_of(app_);
  const int64_t now = now_ns();
  if (snap.lines.size() != seen_count_ || snap.partial_others != seen_partial_) {
    seen_count_ = snap.lines.size();
    seen_partial_ = snap.partial_others;
    since_change_ns_ = now;
  }
  const Nanos pause(now - since_change_ns_);
  const size_t cursor = CURSOR.load(std::memory_order_acquire);

  // Look-ahead: memory for the question while it is still being spoken.
  const std::string heard = text::trim(others_since(snap.lines, cursor) + " " + snap.partial_others);
  const size_t words = word_count(heard);
  if (words >= 3) {
    const auto last_words = text::split_white(last_ahead_);
    const std::string first = last_words.empty() ? std::string() : last_words.front();
    const bool growing = words < last_words.size() + 2 && heard.starts_with(first);
    const bool recent = last_ahead_ns_ && now - *last_ahead_ns_ < 500'000'000;
    if (!growing && !recent) {
      last_ahead_ = heard;
      last_ahead_ns_ = now;
      PREFETCH_PENDING.set(std::make_pair(heard, now));
      look_ahead(app_, heard);
    }
  }

  if (snap.lines.size() >= 12) maybe_judge_call(snap.lines, generation_);

  if (!in_flight_ || in_flight_->done->load(std::memory_order_seq_cst)) {
    const std::string question = others_since(snap.lines, cursor);
    if (!ready_to_answer(question, snap.partial_others, pause)) return true;
    CURSOR.store(snap.lines.size(), std::memory_order_release);
    auto store = app_.registry().try_state<storage::Storage>();
    if (!store) return true;
    const auto auto_setting = store->get_string_setting("meeting_assist_auto");
    if (meeting_helper::mode(*store) != meeting_helper::HelperMode::Active ||
        (auto_setting && *auto_setting != "true") || meeting_helper::live().quiet.load(std::memory_order_acquire) ||
        ANSWERS.load(std::memory_order_acquire) > 299)
      return true;
    if (auto reason = off_language(snap.lines, cursor)) {
      log_meeting(fmt::format("assist: not answered -- {}", *reason));
      return true;
    }
    if (answered_.asked_again(key_words(question), now)) return true;
    in_flight_ = fire(app_, generation_, question, snap.lines, cursor, others_count(snap.lines, cursor), std::nullopt);
    return true;
  }

  // More of the same question while its answer runs.
  InFlight& f = *in_flight_;
  const size_t count = others_count(snap.lines, f.from_line);
  if (count <= f.them_lines || (now - f.started_ns) / kSecondNs > 3) return true;
  const std::string text_all = others_since(snap.lines, f.from_line);
  if (!ready_to_answer(text_all, snap.partial_others, pause)) return true;
  f.cancel->store(true, std::memory_order_release);
  log_meeting("assist: more of the same question arrived -- answering all of it");
  CURSOR.store(snap.lines.size(), std::memory_order_release);
  const size_t from = f.from_line;
  const std::string id = f.card_id;
  in_flight_ = fire(app_, generation_, text_all, snap.lines, from, count, id);
  return true;
}

void start(shell::App& app) {
  const uint64_t generation = GENERATION.fetch_add(1, std::memory_order_acq_rel) + 1;
  LIVE.store(true, std::memory_order_release);
  ANSWERS.store(0, std::memory_order_release);
  CURSOR.store(snapshot_of(app).lines.size(), std::memory_order_release);
  clear_recent_answers();
  std::string profile;
  if (auto store = app.registry().try_state<storage::Storage>())
    profile = profile::about_user_block(*store) + profile::about_me_block(*store) +
              procedural::standing_block(*store, "meeting");
  READER_PROFILE.set(std::move(profile));
  CALL_KIND.set(CallKindState{});
  clear_queue();
  claim_help_key(app, true);
  shell::App* a = &app;
  const bool started = spawn("assist", [a, generation] {
    try {
      AssistLoop loop(*a, generation);
      while (true) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!loop.tick()) break;
      }
    } catch (const std::exception&) {
      log_meeting("assist thread panicked -- notes are unaffected");
    }
  });
  if (!started) LIVE.store(false, std::memory_order_release);
}

void skip_present_lines(shell::App& app) {
  CURSOR.store(snapshot_of(app).lines.size(), std::memory_order_release);
}

void stop(shell::App& app) {
  auto& helper = meeting_helper::live();
  if (!helper.on.exchange(false, std::memory_order_acq_rel)) return;
  helper.generation.fetch_add(1, std::memory_order_acq_rel);
  if (LIVE.exchange(false, std::memory_order_acq_rel)) {
    GENERATION.fetch_add(1, std::memory_order_acq_rel);
    claim_help_key(app, false);
    clear_queue();
    log_meeting(fmt::format("assist off: {} answer(s)", ANSWERS.load(std::memory_order_acquire)));
  }
  hide_card(app);
  log_meeting(fmt::format("helper off: {} think(s), {} card(s)", helper.thinks.load(std::memory_order_acquire),
                          helper.cards_shown.load(std::memory_order_acquire)));
  meeting_helper::emit_state(app);
}

void run_on_demand(shell::App& app, AnswerKind kind) {
  if (!LIVE.load(std::memory_order_acquire)) return;
  const auto snap = snapshot_of(app);
  std::vector<std::string> picked;
  size_t i = snap.lines.size();
  while (i > 0 && snap.lines[i - 1].speaker == Speaker::Me) --i;
  while (i > 0 && snap.lines[i - 1].speaker == Speaker::Others && picked.size() < 4) {
    picked.push_back(text::trim(snap.lines[i - 1].text));
    --i;
  }
  std::reverse(picked.begin(), picked.end());
  std::string text_all = fmt::format("{}", fmt::join(picked, " "));
  CURSOR.store(snap.lines.size(), std::memory_order_release);
  log_meeting(fmt::format("assist: on demand ({})", debug_name(kind)));
  bool started = false;
  start_answer(app, GENERATION.load(std::memory_order_acquire), std::move(text_all), snap.lines, kind, std::nullopt,
               nullptr, nullptr, &started);
}

bool ask(shell::App& app, std::string_view question) {
  std::string q = text::trim(question);
  if (q.empty() || !LIVE.load(std::memory_order_acquire)) return false;
  const auto snap = snapshot_of(app);
  log_meeting(fmt::format("assist: typed question ({} words)", word_count(q)));
  bool started = false;
  start_answer(app, GENERATION.load(std::memory_order_acquire), std::move(q), snap.lines, AnswerKind::typed(),
               std::nullopt, nullptr, nullptr, &started);
  return started;
}

}  // namespace meeting_assist
