// The writing report and the lesson edits of the writing page. The report
// reads everything under one hold of the database lock, so its counts,
// drafts and lessons come from one moment; a query that fails gives its
// empty value and the rest is still built.
#include "writing/your_voice_report.h"

#include <algorithm>
#include <cmath>

#include "core/clock.h"
#include "core/db_lock.h"
#include "core/json_list.h"
#include "core/text.h"
#include "storage/conversations/conversations.h"
#include "storage/storage.h"
#include "storage/writing/writing.h"
#include "writing/voice_channel.h"
#include "writing/your_voice_samples.h"

namespace your_voice {
namespace {

using jsonx::or_null;
using jsonx::ordered_json;

constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kMonthMs = 30 * kDayMs;
constexpr int64_t kMeasuredMs = 120 * kDayMs;
constexpr size_t kDraftRows = 150;
constexpr size_t kDraftsShown = 30;
constexpr size_t kLessonsShown = 60;

WritingDraft draft_of(const storage::held::VoiceDraftRow& row) {
  WritingDraft d;
  d.id = row.id;
  d.at = row.at;
  d.app = row.app;
  d.thread = row.thread;
  d.purpose = row.purpose;
  d.first_try = row.first_try;
  d.first_score = row.first_score;
  d.text = row.text;
  if (row.score > 0) d.score = row.score;
  d.sent_text = row.sent_text;
  d.outcome = row.outcome;
  d.learned = jsonx::string_list(row.learned);
  d.kind = row.kind;
  d.title = row.title;
  d.note_id = row.note_id;
  d.sent_score = row.sent_score;
  return d;
}

YourWritingSummary status_now(const storage::Storage& store) {
  const auto target = WritingContext::make("", "");
  const auto samples = writing_samples(store, target);
  return writing_report(store, stock_phrases(store, target, samples), vclock::get().now_ms());
}

}  // namespace

ordered_json writing_draft_json(const WritingDraft& d) {
  ordered_json j;
  j["id"] = d.id;
  j["at"] = d.at;
  j["app"] = d.app;
  j["thread"] = d.thread;
  j["purpose"] = d.purpose;
  j["first_try"] = or_null(d.first_try);
  j["first_score"] = or_null(d.first_score);
  j["text"] = d.text;
  j["score"] = or_null(d.score);
  j["sent_text"] = or_null(d.sent_text);
  j["outcome"] = d.outcome;
  j["learned"] = d.learned;
  j["kind"] = or_null(d.kind);
  j["title"] = or_null(d.title);
  j["note_id"] = or_null(d.note_id);
  j["sent_score"] = or_null(d.sent_score);
  return j;
}

ordered_json writing_lesson_json(const WritingLesson& l) {
  ordered_json j;
  j["id"] = l.id;
  j["kind"] = l.kind;
  j["text"] = l.text;
  j["scope"] = l.scope;
  j["count"] = l.count;
  return j;
}

ordered_json writing_report_json(const YourWritingSummary& r) {
  auto list = [](const auto& items, auto one) {
    ordered_json out = ordered_json::array();
    for (const auto& item : items) out.push_back(one(item));
    return out;
  };
  ordered_json j;
  j["on"] = r.on;
  j["this_month"] = {r.this_month.first, r.this_month.second};
  j["last_month"] = {r.last_month.first, r.last_month.second};
  j["average"] = or_null(r.average);
  j["measured_on"] = r.measured_on;
  j["drafts"] = list(r.drafts, writing_draft_json);
  j["lessons"] = list(r.lessons, writing_lesson_json);
  j["avoid"] = list(r.avoid, writing_lesson_json);
  return j;
}

bool voice_on_text(const std::optional<std::string>& stored) {
  if (!stored) return true;
  const auto value = storage::parse_setting_int(*stored);
  return !value || *value != 0;
}

bool voice_on_setting(sqlite3* held) { return voice_on_text(storage::held::voice_on_value(held)); }

std::string lesson_scope(std::string_view kind, std::string_view app, std::string_view thread) {
  if (kind == "avoid") return "cut";
  std::string out(app);
  if (!thread.empty()) out += (out.empty() ? "" : " \u00b7 ") + std::string(thread);
  return out;
}

std::vector<WritingLesson> report_lessons(sqlite3* held, std::string_view kind) {
  std::vector<WritingLesson> out;
  for (const auto& row : storage::held::voice_lesson_rows(held, kind, kLessonsShown))
    out.push_back({row.id, row.kind, row.text, lesson_scope(row.kind, row.app, row.thread), row.count});
  return out;
}

std::vector<WritingLesson> writing_lessons(const storage::Storage& store, std::string_view kind) {
  auto guard = db_lock::lock(store.db());
  return report_lessons(guard.conn(), kind);
}

std::vector<WritingDraft> one_per_batch(std::vector<BatchedDraft> rows, size_t limit) {
  std::vector<BatchedDraft> kept;
  for (auto& row : rows) {
    auto same = std::find_if(kept.begin(), kept.end(), [&](const BatchedDraft& k) { return k.batch == row.batch; });
    if (same == kept.end()) kept.push_back(std::move(row));
    else if (same->draft.outcome == "offered" && row.draft.outcome != "offered") same->draft = std::move(row.draft);
  }
  std::vector<WritingDraft> out;
  for (auto& k : kept) {
    if (out.size() == limit) break;
    out.push_back(std::move(k.draft));
  }
  return out;
}

YourWritingSummary writing_report(const storage::Storage& store, const std::vector<std::string>& phrases, int64_t now) {
  YourWritingSummary r;
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  r.this_month = draft_counts(conn, now - kMonthMs, now + kDayMs);
  r.last_month = draft_counts(conn, now - 2 * kMonthMs, now - kMonthMs);
  if (auto mean = storage::held::average_voice_score(conn, now - kMonthMs)) r.average = std::llround(*mean);
  r.measured_on = storage::held::own_sample_count_since(conn, now - kMeasuredMs);

  std::vector<BatchedDraft> rows;
  for (const auto& row : storage::held::latest_voice_drafts(conn, kDraftRows)) rows.push_back({row.batch, draft_of(row)});
  r.drafts = one_per_batch(std::move(rows), kDraftsShown);

  r.avoid = report_lessons(conn, "avoid");
  for (const auto& phrase : phrases) {
    const bool listed = std::any_of(r.avoid.begin(), r.avoid.end(),
                                    [&](const WritingLesson& l) { return text::ascii_iequal(l.text, phrase); });
    if (!listed) r.avoid.push_back({"starter:" + phrase, "avoid", phrase, "", 0});
  }
  r.on = voice_on_setting(conn);
  r.lessons = report_lessons(conn, "rule");
  return r;
}

YourWritingSummary writing_status(const storage::Storage& store) { return status_now(store); }

YourWritingSummary set_writing_on(const storage::Storage& store, bool on) {
  store.set_int_setting("your_voice_on", on ? 1 : 0);
  return status_now(store);
}

Result<YourWritingSummary> add_avoid(const storage::Storage& store, std::string_view text) {
  const std::string phrase = text::trim(text);
  if (text::char_count(phrase) > kMaxAvoidChars)
    return fail("That is too long for a phrase to avoid: keep it to {} characters or fewer.", kMaxAvoidChars);
  if (!phrase.empty()) storage::avoid_phrase(store, phrase, vclock::get().now_ms());
  return status_now(store);
}

YourWritingSummary remove_lesson(const storage::Storage& store, std::string_view id) {
  storage::switch_off_voice_lesson(store, id, vclock::get().now_ms());
  return status_now(store);
}

}  // namespace your_voice
