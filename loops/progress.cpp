// Settling what the progress tracker hands back: closes it made, messages
// about a document, AI-assistant sessions, activity on X and pages on
// screen, each judged by one model call.
#include "loops/progress.h"

#include <time.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/app.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/notch.h"
#include "core/text.h"
#include "loops/resolution_audit.h"
#include "loops/tasks.h"
#include "loops/tasks_inner.h"
#include "models/openai.h"
#include "storage/storage.h"

namespace tasks {
namespace {

using json = nlohmann::json;

constexpr size_t kLookbackBatch = 30;
constexpr int64_t kLookbackMs = 2'592'000'000;
constexpr int64_t kLookbackDays = 30;
constexpr int64_t kLookbackPages = 900;
constexpr size_t kMinQuoteChars = 8;

// Passes overlapping would count the same assistant time twice.
std::mutex& pass_lock() {
  static std::mutex m;
  return m;
}

void announce_done(shell::App& app, std::string_view description) {
  notch::notify(emitter(app), "task", "Nimbo noticed a task", fmt::format("Done: {}", description));
}

// The reply as a JSON object, or none (a failed call included).
std::optional<json> ask_object(std::string_view system, std::string_view user, std::string_view purpose) {
  auto reply = openai::generate_json(system, user, purpose);
  if (!reply) return std::nullopt;
  auto doc = jsonx::parse_strict(text::trim(*reply));
  if (!doc || !doc->is_object()) return std::nullopt;
  return std::move(*doc);
}

// A trimmed string field, empty when absent or not a string.
std::string text_field(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? text::trim(it->get<std::string>()) : std::string();
}

bool is_high(const json& j) {
  auto it = j.find("confidence");
  return it != j.end() && it->is_string() && text::ascii_iequal(it->get<std::string>(), "high");
}

bool is_true(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

// A JSON whole number from 1 to n, as a 0-based index.
std::optional<size_t> position(const json& j, const char* key, size_t n) {
  auto it = j.find(key);
  if (it == j.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    auto v = it->get<uint64_t>();
    if (v >= 1 && v <= n) return static_cast<size_t>(v - 1);
  } else if (it->is_number_integer()) {
    auto v = it->get<int64_t>();
    if (v >= 1 && static_cast<uint64_t>(v) <= n) return static_cast<size_t>(v - 1);
  }
  return std::nullopt;
}

std::string numbered_loops(const std::vector<storage::TaskBrief>& loops) {
  std::string out;
  for (size_t i = 0; i < loops.size(); ++i) {
    if (i) out += '\n';
    out += fmt::format("{}. {}", i + 1, loops[i].description);
  }
  return out;
}

std::string capture_time(int64_t ms) {
  time_t secs = static_cast<time_t>(ms / 1000);
  struct tm local {};
  if (ms < 0 || !localtime_r(&secs, &local)) return {};
  char buf[64];
  return std::string(buf, strftime(buf, sizeof buf, "%d %b %H:%M", &local));
}

bool contains_squashed(std::string_view haystack, std::string_view quote) {
  return squash_lower(haystack).find(squash_lower(quote)) != std::string::npos;
}

bool settle_mentioned(shell::App& app, const storage::Storage& storage, const storage::ProgressMentioned& m,
                      int64_t now) {
  auto reply = ask_object(kProgressJudgePrompt,
                          fmt::format("THE DOCUMENT: {}\nTHE TASK: {}\nTHE MESSAGE THEY SENT: \"{}\"", m.document,
                                      m.description, m.message),
                          "progress_judge");
  if (!reply) return false;
  const bool finished = is_true(*reply, "finished");
  const bool sure = is_high(*reply);
  const std::string why = text_field(*reply, "why");
  vlog::info("progress", "{} mentioned in {}: finished={} sure={} ({})", vlog::content(m.description), m.place,
             finished, sure, vlog::content(why));
  if (!finished) return false;
  const std::string evidence =
      fmt::format("said in {}: \u201c{}\u201d", m.place, text::first_chars(m.message, 120));
  if (!sure) return storage::propose_progress_finished(storage, m.task_id, m.description, evidence, why, m.place);
  if (!storage::close_finished(storage, m.task_id, evidence, why.empty() ? "You said it was done." : why,
                               "mentioned", now))
    return false;
  announce_done(app, m.description);
  vlog::info("progress", "{} closed on what you said -- {}", vlog::content(m.description), vlog::content(evidence));
  resolution::queue_audit(storage, m.task_id);
  return true;
}

bool settle_assistant(const storage::Storage& storage, const storage::AssistantSession& s) {
  auto reply = ask_object(kProgressAssistantPrompt,
                          fmt::format("OPEN TASKS:\n{}\n\nTHE {} SESSION (what was on screen):\n{}",
                                      numbered_loops(s.loops), s.label, s.text),
                          "progress_assistant");
  std::optional<size_t> at = reply ? position(*reply, "task", s.loops.size()) : std::nullopt;
  const std::string topic = reply ? text_field(*reply, "topic") : "";
  if (!at || topic.empty()) {
    vlog::info("progress", "{} session matched no open task", s.label);
    return false;
  }
  const auto& loop = s.loops[*at];
  if (!storage::record_assistant_progress(storage, loop.id, text::first_chars(topic, 80), s.label, s.app_name,
                                          s.first_at, s.last_at))
    return false;
  vlog::info("progress", "{} session is work on {}: {} ({})", s.label, vlog::content(loop.description),
             vlog::content(topic), vlog::content(text_field(*reply, "why")));
  return true;
}

bool settle_social(shell::App& app, const storage::Storage& storage, const storage::SocialVisit& v) {
  auto reply = ask_object(kProgressSocialPrompt,
                          fmt::format("OPEN TASKS:\n{}\n\nWHAT WAS ON SCREEN ON {}:\n{}", numbered_loops(v.loops),
                                      v.platform, v.text),
                          "progress_social");
  std::optional<size_t> at = reply ? position(*reply, "task", v.loops.size()) : std::nullopt;
  if (!at) {
    vlog::info("progress", "{} session matched no open task", v.platform);
    return false;
  }
  const auto& loop = v.loops[*at];
  const std::string evidence = text_field(*reply, "evidence");
  const std::string why = text_field(*reply, "why");
  const bool done = is_true(*reply, "done") && text::char_count(evidence) >= kMinQuoteChars &&
                    contains_squashed(v.text, evidence);
  if (done && storage::complete_from_social(storage, loop.id, v.platform, evidence, v.last_at)) {
    announce_done(app, loop.description);
    vlog::info("progress", "{} closed on {} ({})", vlog::content(loop.description), v.platform, vlog::content(why));
    resolution::queue_audit(storage, loop.id);
    return true;
  }
  if (!storage::record_assistant_progress(storage, loop.id, fmt::format("On {}", v.platform), v.platform, v.app_name,
                                          v.first_at, v.last_at))
    return false;
  vlog::info("progress", "{} session is work on {} ({})", v.platform, vlog::content(loop.description),
             vlog::content(why));
  return true;
}

void emit_changed(shell::App& app) {
  (void)app.emit("tasks-changed");
  (void)app.emit("review-changed");
}

}  // namespace

const std::string_view kProgressJudgePrompt =
    "You are reading ONE message the user sent, about a document they were working on. Decide whether the message "
    "says the document is FINISHED or DELIVERED -- done, sent, shared, submitted, final -- as opposed to still being "
    "worked on, planned, or merely mentioned.\n\nOnly the message counts. \"almost there\", \"working on it\", \"will "
    "send tonight\" are NOT finished. \"sent it\", \"here's the final deck\", \"done, check your inbox\" ARE.\n\nSay "
    "how sure you are. \"high\" when the message plainly states the thing is done, sent or delivered; \"low\" when it "
    "only suggests it (\"should be done\", \"think I sent it\", a question, a joke).\n\nRespond with a single JSON "
    "object and nothing else:\n{\"finished\": true|false, \"confidence\": \"high\"|\"low\", \"why\": \"<the words in "
    "the message that decide it>\"}";

const std::string_view kProgressAssistantPrompt =
    "You are reading what the user was just doing in an AI assistant app (a chat with an assistant such as Claude or "
    "ChatGPT), and the list of their open tasks. Decide whether this session is real work ON one of those tasks -- "
    "making, writing, building, researching or planning the thing the task is about -- as opposed to unrelated work, "
    "or merely mentioning a similar topic.\n\nPick a task only when the session is clearly doing it. Different words "
    "for the same thing count (\"launch film\" is work on \"Create launch video\"); a different project that shares a "
    "word does not. When unsure, pick none.\n\nRespond with a single JSON object and nothing else:\n{\"task\": <the "
    "task's number, or null>, \"topic\": \"<3 to 6 words naming what the session is working on>\", \"why\": \"<one "
    "short sentence>\"}";

const std::string_view kProgressSocialPrompt =
    "You are reading what the user just did on X (formerly Twitter) in their browser, captured from the screen, and "
    "the list of their open tasks. Some tasks are done ON X: posting or announcing something, a thread, replying to "
    "or quoting a post, sending a direct message, following an account, updating their profile.\n\nDecide whether the "
    "screen shows the user HAVING DONE one of these tasks on X.\n- DONE means published or sent: their own post, "
    "reply or message appears as posted or sent -- under their own name and handle, or with X's confirmation that it "
    "was sent -- or their profile shows the change.\n- NOT done: a draft still in the compose box, someone else's "
    "post, reading the timeline, or a similar topic.\n- Working on it but not published yet: pick the task with "
    "done=false.\nThe screen text may be in any language; judge what it means.\n\nDifferent words for the same thing "
    "count (\"announce the benchmark\" is done by a post sharing the benchmark result). A post about a different "
    "project that shares a word does not. When unsure, pick none.\n\nRespond with a single JSON object and nothing "
    "else:\n{\"task\": <the task's number, or null>, \"done\": true|false, \"evidence\": \"<the words of their "
    "published post, reply or message, copied exactly from the screen>\", \"why\": \"<one short sentence>\"}";

const std::string_view kProgressScreenPrompt =
    "You are reading web pages the user had on screen, one short excerpt each with its title and address, and the "
    "list of their open tasks. Some tasks are finished on a page: a setting switched, a form submitted, something "
    "published, deleted, paid, approved, sent from a site, or a page that confirms the thing is now the case.\n\nSay "
    "which pages, if any, show one of these tasks HAVING BEEN DONE. List ONLY those. A page that is merely about the "
    "task's topic, where the thing could be done but was not, a settings page with the old value, a draft, someone "
    "else's page, a sign-in or a search: not a match, leave it out. Most passes find nothing.\n- Done means the page "
    "itself states the outcome the task asked for: a confirmation line, a status that now reads the way the task "
    "wanted, the thing present or absent as asked.\n- Judge by what the page says, not by a shared word. The page may "
    "be in any language.\n- The quote must be the page's own words, copied exactly, that state the outcome.\n- "
    "Confidence: \"high\" when the page plainly states the outcome (a confirmation, a changed status); \"low\" when "
    "the page shows the result but does not say so in words. A wrong \"done\" costs trust; when in doubt, leave the "
    "task out.\n- Reply and follow-up tasks about messages are not done on a page unless the page is where that "
    "message was sent and shows it sent.\n\nRespond with a single JSON object and nothing else:\n{\"matches\": "
    "[{\"task\": <the task's number>, \"page\": <the page's number>, \"confidence\": \"high\"|\"low\", \"quote\": "
    "\"<the page's words, copied exactly>\", \"why\": \"<one short sentence>\"}, ...]} -- an empty list for none.";

std::string squash_lower(std::string_view text) {
  std::string out;
  for (const auto& word : text::split_white(text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return text::to_lower(out);
}

void track_progress_from_capture(shell::App& app) {
  auto storage_state = app.state<storage::Storage>();
  if (!storage_state) return;
  track_progress_from_capture(app, **storage_state);
}

void track_progress_from_capture(shell::App& app, const storage::Storage& storage) {
  std::unique_lock one_pass(pass_lock(), std::try_to_lock);
  if (!one_pass.owns_lock()) return;
  const int64_t now = vclock::get().now_ms();
  const int64_t t0 = vclock::get().mono_ns();
  auto effects = storage::track_progress(storage, now);
  vlog::info("progress", "pass in {}ms: {} effect(s)", (vclock::get().mono_ns() - t0) / 1'000'000, effects.size());
  if (effects.empty()) return;
  if (settle_progress_effects(app, storage, effects, now)) emit_changed(app);
}

bool settle_progress_effects(shell::App& app, const storage::Storage& storage,
                             const std::vector<storage::ProgressEffect>& effects, int64_t now) {
  bool changed = false;
  for (const auto& effect : effects) {
    if (const auto* c = std::get_if<storage::ProgressClosed>(&effect)) {
      announce_done(app, c->description);
      vlog::info("progress", "{} closed -- {}", vlog::content(c->description), vlog::content(c->reason));
      resolution::queue_audit(storage, c->task_id);
      changed = true;
    } else if (const auto* m = std::get_if<storage::ProgressMentioned>(&effect)) {
      changed |= settle_mentioned(app, storage, *m, now);
    } else if (const auto* s = std::get_if<storage::AssistantSession>(&effect)) {
      changed |= settle_assistant(storage, *s);
    } else if (const auto* v = std::get_if<storage::SocialVisit>(&effect)) {
      changed |= settle_social(app, storage, *v);
    } else if (const auto* p = std::get_if<storage::ScreenPages>(&effect)) {
      changed |= check_pages_for_done_tasks(app, storage, p->pages, p->loops);
    }
  }
  return changed;
}

std::vector<ScreenVerdict> read_screen_verdicts(std::string_view reply, const std::vector<storage::ScreenPage>& pages,
                                                const std::vector<storage::TaskBrief>& loops) {
  std::vector<ScreenVerdict> out;
  auto doc = jsonx::parse_strict(text::trim(reply));
  if (!doc || !doc->is_object()) return out;
  auto matches = doc->find("matches");
  if (matches == doc->end() || !matches->is_array()) return out;
  for (const auto& m : *matches) {
    if (!m.is_object()) continue;
    auto task = position(m, "task", loops.size());
    auto page = position(m, "page", pages.size());
    if (!task || !page) continue;
    std::string quote = text_field(m, "quote");
    const auto& p = pages[*page];
    if (text::char_count(quote) < kMinQuoteChars || !contains_squashed(p.window_title + " " + p.text, quote)) continue;
    const std::string& id = loops[*task].id;
    if (std::any_of(out.begin(), out.end(), [&](const ScreenVerdict& v) { return v.task_id == id; })) continue;
    if (auto done = m.find("done"); done != m.end() && done->is_boolean() && !done->get<bool>()) continue;
    out.push_back({id, std::move(quote), text_field(m, "why"), *page, is_high(m)});
  }
  return out;
}

bool check_pages_for_done_tasks(shell::App& app, const storage::Storage& storage,
                                const std::vector<storage::ScreenPage>& pages,
                                const std::vector<storage::TaskBrief>& loops) {
  if (pages.empty() || loops.empty()) return false;
  std::string listed;
  for (size_t i = 0; i < pages.size(); ++i) {
    const auto& p = pages[i];
    if (i) listed += "\n\n";
    listed += fmt::format("{}. [{}] {} ({})\n{}", i + 1, capture_time(p.ts), text::trim(p.window_title), p.page_url,
                          p.text);
  }
  auto reply = openai::generate_json(
      kProgressScreenPrompt, fmt::format("OPEN TASKS:\n{}\n\nPAGES ON SCREEN:\n{}", numbered_loops(loops), listed),
      "progress_screen");
  if (!reply) {
    vlog::info("progress", "could not judge {} page(s) against the open tasks", pages.size());
    return false;
  }
  bool changed = false;
  for (const auto& v : read_screen_verdicts(*reply, pages, loops)) {
    std::string description;
    for (const auto& l : loops)
      if (l.id == v.task_id) description = l.description;
    const auto& page = pages[v.page];
    const std::string title = text::trim(page.window_title);
    if (v.sure) {
      if (!storage::complete_from_screen(storage, v.task_id, page, v.quote)) continue;
      announce_done(app, description);
      vlog::info("progress", "{} closed on screen: {} ({})", vlog::content(description), vlog::content(title),
                 vlog::content(v.why));
      resolution::queue_audit(storage, v.task_id);
      changed = true;
    } else if (storage::propose_from_screen(storage, v.task_id, description, page, v.quote, v.why)) {
      vlog::info("progress", "{} looks done on screen: {} ({})", vlog::content(description), vlog::content(title),
                 vlog::content(v.why));
      changed = true;
    }
  }
  return changed;
}

void progress_lookback(shell::App& app) {
  auto storage_state = app.state<storage::Storage>();
  if (!storage_state) return;
  progress_lookback(app, **storage_state);
}

void progress_lookback(shell::App& app, const storage::Storage& storage) {
  if (storage.get_string_setting("screen_done_backfilled_v3") == std::optional<std::string>("done")) return;
  if (int64_t dropped = storage::forget_screen_proposals(storage); dropped > 0)
    vlog::info("progress", "dropped {} proposal(s) from the first look at pages", dropped);
  std::vector<storage::TaskBrief> loops;
  for (const auto& t : storage::list_tasks(storage))
    if ((t.status == "open" || t.status == "snoozed") && t.kind == "task") loops.push_back({t.id, t.description});
  const int64_t now = vclock::get().now_ms();
  auto pages = storage::screen_pages_between(storage, now - kLookbackMs, now, kLookbackPages);
  bool changed = false;
  for (size_t start = 0; start < pages.size(); start += kLookbackBatch) {
    std::vector<storage::ScreenPage> batch(pages.begin() + static_cast<std::ptrdiff_t>(start),
                                           pages.begin() + static_cast<std::ptrdiff_t>(
                                                               std::min(pages.size(), start + kLookbackBatch)));
    changed |= check_pages_for_done_tasks(app, storage, batch, loops);
  }
  storage.set_string_setting("screen_done_backfilled_v3", "done");
  vlog::info("progress", "looked once over {} page(s) from the last {} days for {} open task(s)", pages.size(),
             kLookbackDays, loops.size());
  if (changed) (void)app.emit("tasks-changed");
}

}  // namespace tasks
