// Loops found in one conversation's new messages.
#include "loops/conversation_extract.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/app.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "loops/addressed.h"
#include "loops/message_lines.h"
#include "loops/recognisers.h"
#include "loops/tasks.h"
#include "relay/resolve_jobs.h"
#include "storage/events/events.h"
#include "storage/people/people.h"
#include "storage/storage.h"

namespace tasks {
namespace {

constexpr int64_t kContextBeforeMs = 1'800'000;         // half an hour before the last extraction
constexpr int64_t kExtractionWindowMs = 1'814'400'000;  // 21 days
constexpr int64_t kWindowLimit = 2'000;                 // messages read from the store
constexpr size_t kShownMessages = 60;
constexpr int64_t kDoneWithinMs = 86'400'000;

// Phrases of a task asking the reader to contact themselves, found
// anywhere in the task ("emailing", "calls back" and "admin" hold them).
constexpr std::array<std::string_view, 10> kContactPhrases = {"call", "reply to", "message", "text",  "contact",
                                                             "ping", "email",    "dm",      "get back to", "respond to"};

double overlap(const std::set<std::string>& a, const std::set<std::string>& b) { return storage::content_overlap(a, b); }

std::string optional_form(const std::optional<std::string>& s) {
  return s ? fmt::format("Some(\"{}\")", *s) : std::string("None");
}

// The reader themselves is asked to contact the reader.
bool targets_reader(std::string_view task, const std::vector<std::string>& own_names) {
  const recognise::Lowered lower(task);
  const auto pieces = text::alnum_words(lower.text);
  for (const auto& raw : own_names) {
    const std::string id = text::to_lower(text::trim(raw));
    if (id.size() < 3) continue;
    const bool named = lower.text.find("@" + id) != std::string::npos ||
                       std::find(pieces.begin(), pieces.end(), id) != pieces.end();
    if (!named) continue;
    for (auto p : kContactPhrases)
      if (lower.text.find(p) != std::string::npos) return true;
    return false;
  }
  return false;
}

}  // namespace

bool mentions_nimbo(std::string_view text) { return recognise::has_whole_phrase(recognise::Lowered(text).text, "@nimbo"); }

bool has_substantial_message(const std::vector<storage::Message>& messages) {
  auto any = [&](std::string_view direction, auto&& test) {
    return std::any_of(messages.begin(), messages.end(),
                       [&](const storage::Message& m) { return m.direction == direction && test(m.text); });
  };
  const std::string_view in = "incoming", out = "outgoing";
  return any(in, [](const std::string& t) { return resolution::is_request(t); }) ||
         any(out, [](const std::string& t) { return resolution::promises_action(t); }) ||
         any(in, [](const std::string& t) { return text::char_count(t) > 24 && !resolution::is_reaction_notice(t); }) ||
         any(out, [](const std::string& t) { return text::char_count(t) > 59; });
}

std::string with_tracked_block(const std::vector<storage::TrackedTask>& tracked, std::string_view text) {
  if (tracked.empty()) return std::string(text);
  std::string out = "ALREADY TRACKED (for judging repeats only -- not part of the conversation):\n";
  for (const auto& t : tracked) out += fmt::format("- [{}] {}\n", t.status, t.description);
  out += "\n";
  out += text;
  return out;
}

double best_overlap_with(const std::vector<storage::Message>& messages, std::string_view direction,
                         bool requests_only, const std::set<std::string>& words) {
  double best = 0.0;
  for (const auto& m : messages) {
    if (m.direction != direction || (requests_only && !resolution::is_request(m.text))) continue;
    best = std::max(best, overlap(words, storage::content_words(m.text)));
  }
  return best;
}

std::optional<size_t> find_source_message(const std::optional<std::string>& source_line,
                                          const std::vector<storage::Message>& messages,
                                          const std::vector<std::string>& own_names) {
  if (!source_line || messages.empty()) return std::nullopt;
  const auto words = storage::content_words(*source_line);
  if (words.empty()) return std::nullopt;
  std::optional<size_t> best;
  double best_overlap = -1.0;
  for (size_t i = 0; i < messages.size(); ++i) {
    const double o = overlap(words, storage::content_words(replace_own_names(messages[i].text, own_names).first));
    if (o > best_overlap) {
      best_overlap = o;
      best = i;
    }
  }
  if (best_overlap < 0.6) return std::nullopt;
  return best;
}

bool earlier_run_involves_reader(size_t found, const std::vector<storage::Message>& messages, bool group,
                                 const std::vector<std::string>& own_names) {
  const auto& f = messages.at(found);
  for (size_t i = found; i-- > 0;) {
    const auto& m = messages[i];
    if (m.sender != f.sender || m.direction != f.direction) break;
    if (m.direction == "outgoing") return true;
    if (group ? replace_own_names(m.text, own_names).second : resolution::is_request(m.text)) return true;
  }
  return false;
}

std::optional<std::string> conversation_site(const std::optional<std::string>& address, std::string_view title) {
  if (address)
    if (auto web = storage::web_app_name(*address)) return web;
  return conversations::messaging_app_name(title);
}

Result<int64_t> extract_from_conversation(shell::App& app, std::string_view conversation_id) {
  auto state = app.state<storage::Storage>();
  if (!state) return fail("{}", state.error());
  const storage::Storage& db = **state;
  auto conversation = storage::get_conversation(db, conversation_id);
  if (!conversation) return 0;
  const std::string& app_name = conversation->app_name;
  const std::string title = vlog::content(conversation->title);
  const int64_t now = vclock::get().now_ms();

  const int64_t last = storage::get_conversation_extraction_ts(db, conversation_id);
  auto kept = TRY(storage::conversation_messages_after(db, conversation_id, last - kContextBeforeMs, kWindowLimit));
  if (std::none_of(kept.begin(), kept.end(), [&](const storage::Message& m) { return m.ts_utc > last; })) {
    vlog::info("tasks", "{} [{}]: nothing new since the last extraction -- skipped", app_name, title);
    return 0;
  }
  const int64_t newest = kept.back().ts_utc;
  auto settle = [&] { (void)storage::set_conversation_extraction_ts(db, conversation_id, newest); };
  if (newest > 0 && now - newest > kExtractionWindowMs) {
    settle();
    vlog::info("tasks", "{} [{}]: newest message is older than the extraction window -- skipped", app_name, title);
    return 0;
  }
  const auto own = storage::get_self_identities(db);
  for (const auto& source : storage::learned_irrelevant_sources(db))
    if (text::ascii_iequal(source.app_name, app_name) && text::ascii_iequal(source.thread, conversation->title)) {
      settle();
      vlog::info("tasks", "{} [{}]: source learned-irrelevant from dismissals -- skipped", app_name, title);
      return 0;
    }
  const auto stored_group = storage::thread_is_group(db, app_name, conversation->title);
  if (!jobs::addressed_to_reader(kept, app_name, conversation->title, stored_group, own)) {
    settle();
    vlog::info("tasks", "{} [{}]: {} message(s), nothing addressed to the reader -- skipped", app_name, title,
               kept.size());
    return 0;
  }
  if (!has_substantial_message(kept)) {
    settle();
    vlog::info("tasks", "{} [{}]: {} message(s), none substantial enough to hold a commitment -- skipped", app_name,
               title, kept.size());
    return 0;
  }
  std::vector<storage::Message> messages(kept.end() - std::min(kept.size(), kShownMessages), kept.end());

  std::optional<int64_t> source_event;
  for (auto it = messages.rbegin(); it != messages.rend() && !source_event; ++it) source_event = it->source_event_id;
  std::string lines;
  for (const auto& line : message_lines(messages, own)) lines += (lines.empty() ? "" : "\n") + line;
  const std::string transcript = fmt::format("Conversation in {} with {}:\n{}", app_name, conversation->title, lines);
  const std::string sent = with_tracked_block(
      storage::tracked_tasks_for_thread(db, app_name, conversation->title, now - kDoneWithinMs), transcript);

  const bool mention = std::any_of(messages.begin(), messages.end(), [](const storage::Message& m) {
    return m.direction == "outgoing" && mentions_nimbo(m.text);
  });
  auto candidates = TRY(mention ? extract_mention_task(sent, newest) : extract_tasks(sent, newest));

  std::vector<std::optional<std::string>> senders;
  for (const auto& m : messages) senders.push_back(m.sender);
  const bool group = resolution::is_group_chat(stored_group, app_name, conversation->title, senders);
  if (group && own.empty())
    vlog::info("tasks", "{} [{}]: group with no known identity -- only the reader's own commitments are eligible",
               app_name, title);

  int64_t added = 0;
  SnippetVerdicts verdicts;  // the transcript is judged once for all candidates
  for (auto& candidate : candidates) {
    const std::string task = vlog::content(candidate.task);
    if (auto words = storage::content_words(candidate.task); !words.empty()) {
      const double out = best_overlap_with(messages, "outgoing", true, words);
      const double in = best_overlap_with(messages, "incoming", false, words);
      if (out >= 0.6 && out > in) {
        vlog::info("tasks", "dropped (the reader is the one asking): {}", task);
        continue;
      }
    }
    if (targets_reader(candidate.task, own)) {
      vlog::info("tasks", "dropped (task targets the reader themselves): {}", task);
      continue;
    }
    const auto found = find_source_message(candidate.source_line, messages, own);
    bool verified = false;
    if (found) {
      const auto& m = messages[*found];
      verified = m.direction == "outgoing" ||
                 (group ? replace_own_names(m.text, own).second : resolution::is_request(m.text)) ||
                 earlier_run_involves_reader(*found, messages, group, own);
    }
    if (!verified) {
      vlog::info("tasks", "dropped (source line doesn't verifiably name the reader): {} <- {}", task,
                 vlog::content(optional_form(candidate.source_line)));
      continue;
    }
    if (add_extracted_task(app, db, std::move(candidate), source_event, std::nullopt, app_name, conversation->title,
                           transcript, messages[*found].ts_utc, conversation_site(conversation->url, conversation->title),
                           &verdicts))
      ++added;
  }
  if (added > 0) conversations::queue_resolve_tasks(db, conversation_id);
  settle();
  vlog::info("tasks", "conversation extraction {} [{}]: {} message(s) -> {} task(s)", app_name, title, messages.size(),
             added);
  return added;
}

}  // namespace tasks
