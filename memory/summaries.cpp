// The daily session summaries: one model-written record per local day and
// session kind, from the captures of that day's sessions, written once the
// sessions are three days old, one group per housekeeping pass.
#include "memory/summaries.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/app.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "models/openai.h"
#include "storage/episodes/episodes.h"
#include "storage/events/events.h"
#include "storage/storage.h"

namespace summaries {

namespace {

constexpr int64_t kSettleMs = 259'200'000;  // 72 hours
constexpr uint64_t kCaptureTexts = 20;
constexpr size_t kFewestTexts = 4;

constexpr const char* kSystem =
    "You are Nimbo, writing the lasting record of a stretch of someone's work so it is still useful after the raw screen captures are gone.\n"
    "\n"
    "Write what actually HAPPENED and what it MEANS -- decisions, requests, commitments, outcomes, problems, who was involved, what changed. Not a description of the interface, and not a list of what was on screen.\n"
    "\n"
    "Strict rules, no exceptions:\n"
    "1. Only what the captures actually show. Never infer an outcome that is not stated, and never invent a name, number, date or amount.\n"
    "2. Keep every specific that would be impossible to recover later: names, amounts, order numbers, dates, deadlines, decisions. Those are the whole point.\n"
    "3. Drop navigation, menus, button labels, notification chrome and repeated interface text.\n"
    "4. Content may be in any language or a mix. Write the summary in the SAME language the content is in, so nothing is lost in translation.\n"
    "5. If nothing of substance happened -- idle browsing, interface noise, nothing stated -- say so in one short sentence rather than padding.\n"
    "6. Three to six sentences. Plain prose, no headings, no bullet points.\n"
    "7. Respond with a single JSON object and nothing else: {\"summary\": \"...\", \"substantive\": true or false}";

}  // namespace

Result<std::string> summarise_stretch(std::string_view label, const std::vector<std::string>& titles,
                                      const std::vector<std::string>& texts) {
  const std::string user =
      fmt::format("APP: {}\nWINDOWS: {}\n\nCAPTURES:\n{}", label, fmt::join(titles, ", "), fmt::join(texts, "\n---\n"));
  return openai::require_reasoning_backend(kSystem, user, "json", "summarise");
}

std::optional<std::string> parse_summary_reply(std::string_view reply) {
  auto value = jsonx::parse_lenient(text::trim(reply));
  if (!value || !value->is_object()) return std::nullopt;
  auto substantive = value->find("substantive");
  auto summary = value->find("summary");
  if (substantive == value->end() || !substantive->is_boolean() || !substantive->get<bool>()) return std::nullopt;
  if (summary == value->end() || !summary->is_string()) return std::nullopt;
  std::string text = text::trim(summary->get<std::string>());
  if (text.size() <= 20) return std::nullopt;
  return text;
}

void daily_sessions(const storage::Storage& store) {
  auto groups = storage::session_days_needing_summary(store, kSettleMs, 1);
  if (groups.empty()) return;
  const auto& g = groups.front();
  auto captures = storage::day_captures(store, g.kind, g.started_at, g.ended_at, kCaptureTexts);
  const std::string ref = fmt::format("{}|{}", g.day, g.kind);
  storage::NewSummary row{"day", ref, g.source_app, std::nullopt, "", g.started_at, g.ended_at, 0};
  if (captures.samples.size() < kFewestTexts) {
    // Too little to say anything: the empty row marks the group done.
    storage::record_summary(store, row);
    return;
  }
  auto reply = summarise_stretch(fmt::format("{} ({})", g.kind, g.day), captures.titles, captures.samples);
  if (!reply) {
    // Nothing written: the group comes back on a later pass.
    vlog::info("summary", "{} failed: {}", ref, reply.error());
    return;
  }
  auto summary = parse_summary_reply(*reply);
  if (!captures.titles.empty()) row.title = captures.titles.front();
  row.text = summary.value_or("");
  row.event_count = static_cast<int64_t>(captures.samples.size());
  storage::record_summary(store, row);
  // The summary retells captured text: it reaches the log only where
  // captured text may.
  if (summary)
    vlog::info("summary", "{}: {} session(s), {} task(s) produced -- {}", ref, g.sessions, g.produced,
               vlog::content(text::first_chars(*summary, 80)));
  else
    vlog::info("summary", "{}: nothing substantive across {} session(s)", ref, g.sessions);
}

void daily_sessions(shell::App& app) {
  if (auto store = app.registry().try_state<storage::Storage>()) daily_sessions(*store);
}

}  // namespace summaries
