// The writing-voice learner: which draft the user sent and what their edit
// teaches, long pieces edited in the Notepad, and sent e-mails settled.
#include "writing/your_voice_learn.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "models/openai.h"
#include "storage/notes/notes.h"
#include "storage/storage.h"
#include "writing/your_voice_samples.h"
#include "writing/your_voice_score.h"

namespace your_voice {
namespace {

constexpr int64_t kTickMs = 300'000;
constexpr int64_t kAnswerWindowMs = 7'200'000;
constexpr size_t kBatchesPerRun = 6;
constexpr size_t kMaxRules = 4;
constexpr size_t kMaxCut = 6;
constexpr size_t kErrorChars = 160;

const std::string kLessonSystem =
    "Nimbo, an assistant, drafted a message for someone. Then they sent a message of their own. You compare the two "
    "to learn how they write.\n\n"
    "First decide which sent message, if any, is their version of one of the drafts: the same thing said, kept as "
    "it was or edited. A sent message about something else is not.\n"
    "If one is, write what their edit teaches about HOW they write, as short rules Nimbo can follow next time, e.g. "
    "\"No greeting\", \"Lowercase, no full stop at the end\", \"Hinglish with Aarav\", \"Shorter: one line\". Only "
    "rules the edit actually shows; none when they sent it as drafted. Say whether each rule is for this chat only, "
    "this app, or everywhere. Also list exact phrases of the draft they cut out because they would not say them "
    "(not content they dropped, words they would not use).\n\n"
    "Return JSON only: {\"draft\": \"<id of the draft they sent, or empty>\", \"sent\": \"<id of the sent message, "
    "or empty>\", \"rules\": [{\"rule\": \"...\", \"scope\": \"chat\" | \"app\" | \"everywhere\"}], \"cut\": "
    "[\"<phrase>\"]}";

// Sent as drafted: the same words in the same order, however spaced.
bool same_words(std::string_view a, std::string_view b) { return text::split_white(a) == text::split_white(b); }

void learn_from_batch(const storage::Storage& store, const Waiting& batch, int64_t now) {
  const auto sent = storage::sent_in_thread_between(store, batch.at, batch.app, batch.thread);
  const bool expired = now - batch.at > kAnswerWindowMs;
  if (sent.empty()) {
    if (expired) set_batch_outcome(store, {batch.batch, std::nullopt, "not_sent", std::nullopt});
    return;
  }
  auto reply = openai::generate_json(kLessonSystem, lesson_prompt(batch, sent), "voice_lesson");
  if (!reply) {
    vlog::info("voice", "lesson failed: {}", text::first_chars(reply.error(), kErrorChars));
    return;
  }
  const auto lesson = read_lesson(*reply);
  if (!lesson) {
    set_batch_outcome(store, {batch.batch, std::nullopt, "unread", std::nullopt});
    return;
  }
  const auto message = std::find_if(sent.begin(), sent.end(), [&](const SentMessage& m) {
    return lesson->sent && m.id == *lesson->sent;
  });
  const auto draft = std::find_if(batch.drafts.begin(), batch.drafts.end(),
                                  [&](const auto& d) { return d.first == lesson->draft; });
  if (message == sent.end() || draft == batch.drafts.end()) {
    if (expired) set_batch_outcome(store, {batch.batch, std::nullopt, "not_sent", std::nullopt});
    return;
  }
  const WritingContext target = WritingContext::make(batch.app, batch.thread);
  const Percent percent = match_percent(VoiceModel::build(writing_samples(store, target)), message->text, {});
  const bool as_drafted = same_words(draft->second, message->text);
  set_batch_outcome(store, {batch.batch, draft->first, as_drafted ? "sent_as_is" : "edited",
                            SentText{message->text, percent}});
  storage::store_message_lessons(store, {draft->first, lesson->rules, lesson->cut, batch.app, batch.thread, now,
                                         draft->second, message->text});
  vlog::info("voice", "{} draft in {}: {} rule(s), {} cut", as_drafted ? "sent as drafted" : "edited", batch.app,
             lesson->rules.size(), lesson->cut.size());
}

void learn_from_piece(const storage::Storage& store, const EditedPiece& piece, int64_t now) {
  const WritingContext target = WritingContext::make(piece.app, piece.thread, false, true);
  const Percent percent = score_text(store, target, piece.body);
  const auto note = draft_note_id(store, piece.id);
  if (same_words(piece.text, piece.body)) {
    set_batch_outcome(store, {piece.batch, piece.id, "sent_as_is", SentText{piece.body, percent}});
    return;
  }
  const Waiting one{piece.batch, piece.app, piece.thread, {{piece.id, piece.text}}, 0};
  const std::string user =
      "This is a long piece Nimbo wrote that they kept in their Notepad; what they sent is their edit of it.\n" +
      lesson_prompt(one, {SentMessage{1, piece.body}});
  auto reply = openai::generate_json(kLessonSystem, user, "voice_lesson");
  if (!reply) {
    vlog::info("voice", "piece lesson failed: {}", text::first_chars(reply.error(), kErrorChars));
    return;
  }
  const Lesson lesson = read_lesson(*reply).value_or(Lesson{});
  set_batch_outcome(store, {piece.batch, piece.id, "edited", SentText{piece.body, percent}});
  storage::store_piece_lessons(store, {piece.id, lesson.rules, lesson.cut, piece.app, piece.thread, now, piece.text,
                                       piece.body});
  if (note) storage::set_nimbo_note_score(store, *note, percent ? std::optional<int>(*percent) : std::nullopt);
  vlog::info("voice", "piece edited in the Notepad: {} rule(s), {} cut", lesson.rules.size(), lesson.cut.size());
}

}  // namespace

void learn_from_sent(const storage::Storage& store) {
  const int64_t now = vclock::get().now_ms();
  if (now - store.get_int_setting("your_voice_last_tick", 0) < kTickMs) return;
  store.set_int_setting("your_voice_last_tick", now);
  expire_waiting_email_drafts(store, now);
  const auto due = waiting_drafts_due(store, now);
  for (size_t i = 0; i < due.size() && i < kBatchesPerRun; ++i) learn_from_batch(store, due[i], now);
  for (const auto& piece : edited_piece_drafts(store, now)) learn_from_piece(store, piece, now);
}

std::string lesson_prompt(const Waiting& batch, const std::vector<SentMessage>& sent) {
  std::string out = fmt::format("App: {}{}\n\nNIMBO'S DRAFTS:\n", batch.app,
                                batch.thread.empty() ? "" : fmt::format(", chat \"{}\"", batch.thread));
  for (const auto& [id, text] : batch.drafts) out += fmt::format("[{}] {}\n", id, text);
  out += "\nWHAT THEY SENT AFTERWARDS:\n";
  for (const auto& m : sent) out += fmt::format("[S{}] {}\n", m.id, m.text);
  return out;
}

std::vector<LessonRule> learned_rules(const nlohmann::json& entries, size_t max) {
  std::vector<LessonRule> out;
  if (!entries.is_array()) return out;
  for (const auto& e : entries) {
    if (out.size() >= max) break;
    if (!e.is_object()) continue;
    auto rule = e.find("rule");
    if (rule == e.end() || !rule->is_string()) continue;
    std::string text = text::trim(rule->get_ref<const std::string&>());
    if (text.empty()) continue;
    auto scope = e.find("scope");
    out.push_back({std::move(text), scope != e.end() && scope->is_string() ? scope->get<std::string>() : "app"});
  }
  return out;
}

std::optional<Lesson> read_lesson(std::string_view reply) {
  const auto answer = json_in_reply(reply);
  if (!answer || !answer->is_object()) return std::nullopt;
  Lesson lesson;
  if (auto sent = answer->find("sent"); sent != answer->end() && sent->is_string()) {
    const std::string trimmed = text::trim(sent->get_ref<const std::string&>());
    std::string_view rest = trimmed;
    while (rest.starts_with('S')) rest.remove_prefix(1);
    if (!rest.empty()) lesson.sent = text::parse_i64(rest);
  }
  if (auto rules = answer->find("rules"); rules != answer->end()) lesson.rules = learned_rules(*rules, kMaxRules);
  if (auto cut = answer->find("cut"); cut != answer->end() && cut->is_array()) {
    for (const auto& c : *cut) {
      if (lesson.cut.size() >= kMaxCut) break;
      if (!c.is_string()) continue;
      std::string phrase = text::trim(c.get_ref<const std::string&>());
      const size_t n = text::char_count(phrase);
      if (n >= 2 && n <= 60) lesson.cut.push_back(std::move(phrase));
    }
  }
  if (auto draft = answer->find("draft"); draft != answer->end() && draft->is_string())
    lesson.draft = text::trim(draft->get_ref<const std::string&>());
  return lesson;
}

std::optional<std::string> record_piece(const storage::Storage& store, const WritingContext& target,
                                        std::string_view kind, std::string_view title, std::string_view text,
                                        Percent percent, std::string_view note_id) {
  if (note_has_draft(store, note_id)) return std::nullopt;
  auto batch = record_drafts(store, "piece", target.app, target.thread, {{std::string(text), percent}}, std::nullopt);
  if (!batch) return std::nullopt;
  label_batch(store, *batch, kind, title, note_id);
  return batch;
}

void match_sent_email(const storage::Storage& store, std::string_view sent_text) {
  const auto draft = waiting_email_draft(store, vclock::get().now_ms() - kDraftDayMs);
  if (!draft) return;
  set_draft_outcome(store, {draft->first, same_words(draft->second, sent_text), std::string(sent_text)});
}

void match_gmail_draft(const storage::Storage& store, std::string_view body) { match_sent_email(store, body); }

}  // namespace your_voice
