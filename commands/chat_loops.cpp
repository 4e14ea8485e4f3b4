// The chat's own loop answers and spoken loop changes.
#include "commands/chat_loops.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands/ask_chat.h"
#include "commands/memory_rows.h"
#include "commands/shared_pieces.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "storage/conversations/conversations.h"
#include "storage/loops/loops.h"
#include "storage/mail/mail.h"
#include "storage/people/people.h"

namespace commands {

namespace {

using Choice = std::pair<std::string, std::string>;  // loop id, description

std::mutex g_pending_mutex;
std::map<std::string, std::vector<Choice>, std::less<>> g_pending;
std::atomic<unsigned> g_reply_counter{0};

// The next of three wordings; add and done confirmations share the count.
size_t next_wording() { return g_reply_counter.fetch_add(1) % 3; }

ChatReply reply_of(std::string kind, std::string answer) {
  ChatReply r;
  r.kind = std::move(kind);
  r.answer = std::move(answer);
  return r;
}

std::string in_quotes(std::string_view s) { return fmt::format("\"{}\"", s); }

std::string cut_marked(std::string_view text, size_t bytes) {
  return text.size() > bytes ? text::cut_bytes(text, bytes) + "\u2026" : std::string(text);
}

// Distinct lower-cased words of the text that the test keeps, in order.
template <typename Keep>
std::vector<std::string> kept_words(std::string_view text, Keep keep) {
  std::vector<std::string> out;
  for (auto& w : text::alnum_words(text::to_lower(text)))
    if (keep(w) && std::find(out.begin(), out.end(), w) == out.end()) out.push_back(std::move(w));
  return out;
}

size_t words_contained(std::string_view description, const std::vector<std::string>& words) {
  const std::string lower = text::to_lower(description);
  return std::count_if(words.begin(), words.end(), [&](const auto& w) { return lower.find(w) != std::string::npos; });
}

std::string joined_apps(const std::vector<std::string>& apps, std::string_view sep) {
  return fmt::format("{}", fmt::join(apps, sep));
}

std::string quoted_list(const std::vector<Choice>& chosen, std::string_view sep) {
  std::vector<std::string> names;
  for (const auto& c : chosen) names.push_back(in_quotes(c.second));
  return fmt::format("{}", fmt::join(names, sep));
}

// The snippet's words without web addresses, cut for reading out.
std::string clean_snippet(std::string_view snippet) {
  std::vector<std::string> words;
  for (auto& w : text::split_white(snippet))
    if (w.find("://") == std::string::npos && !w.starts_with("www.")) words.push_back(std::move(w));
  return fmt::format("{}", fmt::join(words, " "));
}

std::string track_record(const storage::Storage& db, const storage::Task& t) {
  std::string name = text::trim(t.contact.value_or(""));
  if (text::char_count(name) < 2) name = text::trim(t.source_window_title.value_or(""));
  if (name.empty()) return "";
  auto person = storage::find_person_by_name(db, name);
  if (!person) return "";
  auto stats = storage::person_stats(db, *person);
  if (!stats || (stats->completed == 0 && stats->dismissed == 0 && stats->open < 2)) return "";
  std::optional<std::string> speed;
  if (stats->median_completion_ms) {
    const double hours = static_cast<double>(*stats->median_completion_ms) / 3'600'000.0;
    if (hours >= 36) speed = fmt::format("usually within about {} days", std::llround(hours / 24));
    else if (hours < 1) speed = "usually pretty quickly";
    else speed = fmt::format("usually within about {} hours", std::llround(hours));
  }
  std::vector<std::string> counts;
  if (stats->completed) counts.push_back(fmt::format("{} done", stats->completed));
  if (stats->open) counts.push_back(fmt::format("{} open", stats->open));
  if (stats->dismissed) counts.push_back(fmt::format("{} dropped", stats->dismissed));
  const std::string tail = counts.empty() ? "" : fmt::format(" ({})", fmt::join(counts, ", "));
  if (speed) return fmt::format("{} closes these {}{}.", name, *speed, tail);
  return fmt::format("With {}: {}{}.", name, stats->open ? "still open" : "on record", tail);
}

constexpr std::array<std::string_view, 7> kDayNames = {"sunday",   "monday", "tuesday", "wednesday",
                                                       "thursday", "friday", "saturday"};
constexpr std::array<std::string_view, 7> kDayOrder = {"monday", "tuesday",  "wednesday", "thursday",
                                                       "friday", "saturday", "sunday"};

std::tm local_tm(int64_t ms) {
  const time_t t = static_cast<time_t>(ms / 1000);
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

bool same_clock(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
         a.tm_min == b.tm_min;
}

// "2 days", "45 min": (count, unit) of the first number-unit pair.
std::optional<std::pair<int, std::string>> number_with_unit(std::string_view lower) {
  const auto words = text::alnum_words(lower);
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    const auto& n = words[i];
    if (n.empty() || n.size() > 3 || !std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    const int count = std::stoi(n);
    if (count < 1) continue;
    std::string unit = words[i + 1];
    if (unit.ends_with('s')) unit.pop_back();
    if (unit == "hr" || unit == "hour") return std::pair{count, std::string("hour")};
    if (unit == "min" || unit == "minute") return std::pair{count, std::string("minute")};
    if (unit == "day" || unit == "week") return std::pair{count, unit};
  }
  return std::nullopt;
}

}  // namespace

// ---- Intent answers ----

TaskSummary summarise_tasks(const std::vector<storage::Task>& tasks, int64_t now_ms) {
  TaskSummary s;
  for (const auto& t : tasks) {
    if (t.status != "open") continue;
    ++s.open_count;
    if (t.deadline_ts && *t.deadline_ts <= now_ms) ++s.overdue_count;
  }
  s.tasks.assign(tasks.begin(), tasks.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(tasks.size(), 6)));
  return s;
}

ChatReply loop_summary_answer(shell::App* app, const storage::Storage& db, const vector_store::VectorStore& vectors,
                              const IntentRecord& record, const std::vector<std::string>& apps,
                              std::string_view question, std::string_view chat_id) {
  std::vector<storage::Task> tasks = storage::list_tasks(db);
  if (record.task_ref) {
    const auto words = kept_words(*record.task_ref, is_task_lookup_word);
    if (!words.empty()) {
      std::vector<storage::Task> narrowed;
      for (const auto& t : tasks)
        if (words_contained(t.description, words) > 0) narrowed.push_back(t);
      if (narrowed.empty() && apps.empty())
        return reply_of("chat", fmt::format("Nothing open matching {}.", in_quotes(*record.task_ref)));
      if (!narrowed.empty()) tasks = std::move(narrowed);
    }
  }
  if (!apps.empty()) {
    std::erase_if(tasks, [&](const storage::Task& t) {
      return std::none_of(apps.begin(), apps.end(), [&](const auto& a) { return text::ascii_iequal(a, t.source_app_name); });
    });
    if (tasks.empty())
      return reply_of("chat", fmt::format("Nothing open from {} right now.", joined_apps(apps, " or ")));
  }
  if (record.person) {
    std::erase_if(tasks, [&](const storage::Task& t) { return !task_matches_words(t, *record.person); });
  }
  if (record.side == "mine") std::erase_if(tasks, [](const storage::Task& t) { return t.kind == "followup"; });
  else if (record.side == "theirs") std::erase_if(tasks, [](const storage::Task& t) { return t.kind != "followup"; });

  ChatReply r;
  r.kind = "tasks";
  r.summary = summarise_tasks(tasks, vclock::get().now_ms());
  if (!record.person) return r;
  const int64_t open = r.summary->open_count;
  if (open == 0) {
    vlog::info("route", "tasks: nothing open with {} -- answering from memory",
               vlog::content(text::quoted(*record.person)));
    return memory_answer(app, db, vectors, question, chat_id);
  }
  const std::string count = open == 1 ? "1 thing" : fmt::format("{} things", open);
  if (record.side == "mine") r.answer = fmt::format("You owe {} {}:", *record.person, count);
  else if (record.side == "theirs") r.answer = fmt::format("You're waiting on {} for {}:", *record.person, count);
  else r.answer = fmt::format("{} open with {}:", count, *record.person);
  return r;
}

ChatReply latest_messages_answer(const storage::Storage& db, const std::vector<std::string>& apps) {
  std::vector<storage::IncomingMessage> rows =
      apps.size() >= 2 ? storage::recent_messages(db, std::nullopt, 40)
                       : storage::recent_messages(db, apps.empty() ? std::nullopt
                                                                   : std::optional<std::string_view>(apps[0]),
                                                  14);
  std::erase_if(rows, [](const auto& m) { return is_noise_message(m); });
  if (apps.size() >= 2)
    std::erase_if(rows, [&](const auto& m) {
      return std::none_of(apps.begin(), apps.end(), [&](const auto& a) { return text::ascii_iequal(a, m.app_name); });
    });
  if (rows.size() > 6) rows.resize(6);
  if (rows.empty())
    return reply_of("prose", apps.empty() ? std::string("I haven't seen any new messages.")
                                          : fmt::format("I haven't seen any messages from {} yet.",
                                                        joined_apps(apps, " or ")));
  std::vector<MessageLine> messages;
  for (const auto& m : rows) messages.push_back({m.sender ? *m.sender : m.title, m.app_name, m.text});
  // One app named: the answer's opening names the place already.
  const auto lines = message_lines(messages, apps.size() == 1);
  const std::string body = fmt::format("{}", fmt::join(lines, ". "));
  if (apps.empty()) return reply_of("prose", fmt::format("Here's the latest. {}", body));
  return reply_of("prose", fmt::format("Latest from {}: {}", joined_apps(apps, " and "), body));
}

ChatReply loop_detail_answer(const storage::Storage& db, const IntentRecord& record) {
  if (!record.task_ref) return reply_of("chat", "Which task do you want to know about?");
  const auto words = kept_words(*record.task_ref, is_task_match_word);
  std::optional<storage::Task> best;
  size_t best_score = 0;
  for (auto& t : storage::list_tasks(db)) {
    if (t.status != "open") continue;
    const size_t score = words_contained(t.description, words);
    // Equal scores: the later loop wins.
    if (score > 0 && score >= best_score) {
      best_score = score;
      best = std::move(t);
    }
  }
  if (!best)
    return reply_of("chat", fmt::format("I couldn't find an open task matching {}.", in_quotes(*record.task_ref)));
  std::vector<std::string> parts;
  parts.push_back(fmt::format("{}, from {}", in_quotes(best->description), best->source_app_name));
  if (best->contact) parts.push_back(fmt::format("with {}", *best->contact));
  if (best->deadline_label) parts.push_back(fmt::format("due {}", *best->deadline_label));
  const std::string snippet = text::trim(clean_snippet(best->source_snippet));
  if (snippet.size() > 14) parts.push_back(fmt::format("it came from: {}", in_quotes(cut_marked(snippet, 140))));
  std::string answer = fmt::format("{}.", fmt::join(parts, ", "));
  if (std::string record_line = track_record(db, *best); !record_line.empty()) answer += " " + record_line;
  return reply_of("chat", std::move(answer));
}

ChatReply route_forget_mail(const storage::Storage& db, const IntentRecord& record) {
  const std::string target = text::trim(record.task_ref.value_or(""));
  if (target.empty()) return reply_of("chat", "Which sender do you mean?");
  const int64_t n = storage::forget_mail_sender(db, target).value_or(0);
  vlog::info("route", "action: forget_mail target={} dismissed={}", vlog::content(text::quoted(target)), n);
  if (n == 0) return reply_of("chat", fmt::format("Got it -- I'll stop surfacing mail from {}.", target));
  return reply_of("chat", fmt::format("Got it -- I'll stop surfacing mail from {}. Dismissed {} existing item{}.",
                                      target, n, n == 1 ? "" : "s"));
}

// ---- Spoken loop actions ----

std::optional<int64_t> local_time_at(const std::tm& local, int hour) {
  std::optional<int64_t> earliest;
  // Both readings of the clock time are tried; only those that read back as
  // the same clock time exist.
  for (int dst : {0, 1}) {
    std::tm want = local;
    want.tm_hour = hour;
    want.tm_min = 0;
    want.tm_sec = 0;
    want.tm_isdst = dst;
    std::tm probe = want;
    const time_t t = mktime(&probe);
    if (t == static_cast<time_t>(-1)) continue;
    std::tm back{};
    if (!localtime_r(&t, &back) || !same_clock(back, want)) continue;
    const int64_t ms = static_cast<int64_t>(t) * 1000;
    if (!earliest || ms < *earliest) earliest = ms;
  }
  return earliest;
}

std::optional<std::tm> add_local_days(const std::tm& local, int64_t seconds) {
  // Calendar arithmetic on the clock fields, free of the zone's offsets.
  std::tm civil = local;
  civil.tm_isdst = 0;
  const time_t base = timegm(&civil);
  if (base == static_cast<time_t>(-1)) return std::nullopt;
  time_t later = 0;
  if (__builtin_add_overflow(base, seconds, &later)) return std::nullopt;
  std::tm out{};
  if (!gmtime_r(&later, &out)) return std::nullopt;
  out.tm_isdst = -1;
  return out;
}

SnoozeChoice snooze_from_question(std::string_view lower, int64_t now_ms) {
  constexpr int64_t kHour = 3'600'000;
  const std::tm now = local_tm(now_ms);
  auto at_day = [&](int days, int hour) -> std::optional<int64_t> {
    auto day = add_local_days(now, static_cast<int64_t>(days) * 86'400);
    return day ? local_time_at(*day, hour) : std::nullopt;
  };
  auto has = [&](std::string_view w) { return lower.find(w) != std::string_view::npos; };
  const auto pair = number_with_unit(lower);
  std::optional<int64_t> until;
  // The open label cases follow the time that was chosen.
  std::optional<std::string> own_label;
  if (has("next week")) {
    until = at_day(7, 9);
  } else if (has("tomorrow")) {
    until = at_day(1, 9);
  } else if (has("tonight") || has("this evening")) {
    if (now.tm_hour < 20) {
      until = at_day(0, 20);
    } else {
      until = at_day(1, 9);
      own_label = "till tomorrow morning";
    }
  } else if (has("an hour") || has("one hour")) {
    until = now_ms + kHour;
  } else if (has("two hours") || has("2 hours")) {
    until = now_ms + 2 * kHour;
  } else if (has("three hours") || has("3 hours")) {
    until = now_ms + 3 * kHour;
  } else if (pair) {
    const auto& [n, unit] = *pair;
    const int64_t step = unit == "hour" ? kHour : unit == "minute" ? 60'000 : unit == "day" ? 24 * kHour : 168 * kHour;
    until = now_ms + n * step;
    own_label = fmt::format("for {} {}{}", n, unit, n == 1 ? "" : "s");
  } else if (auto day = std::find_if(kDayOrder.begin(), kDayOrder.end(), has); day != kDayOrder.end()) {
    const int target = static_cast<int>(std::find(kDayNames.begin(), kDayNames.end(), *day) - kDayNames.begin());
    int ahead = (target - now.tm_wday + 7) % 7;
    until = at_day(ahead == 0 ? 7 : ahead, 9);
  } else if (has("weekend")) {
    const int ahead = (6 - now.tm_wday + 7) % 7;
    until = at_day(ahead == 0 ? 1 : ahead, 10);
    own_label = "till the weekend";
  }
  SnoozeChoice c;
  c.until = until.value_or(now_ms + 3 * kHour);
  if (auto day = std::find_if(kDayOrder.begin(), kDayOrder.end(), has); day != kDayOrder.end()) {
    std::string name(*day);
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    c.label = fmt::format("till {} morning", name);
  } else if (has("tomorrow")) {
    c.label = "till tomorrow morning";
  } else if (has("next week")) {
    c.label = "till next week";
  } else if (own_label && until) {
    c.label = *own_label;
  } else if (has("tonight") || has("evening")) {
    c.label = "till this evening";
  } else {
    c.label = "for a few hours";
  }
  return c;
}

ChatReply act_on_loops(const storage::Storage& db, std::string_view action, const std::vector<Choice>& chosen,
                       std::string_view question, std::string_view chat_id) {
  std::vector<UndoEntry> undo;
  for (const auto& [id, description] : chosen) undo.push_back({std::string(action), id, description});
  remember_last_action(chat_id, std::move(undo));
  if (action == "snooze") {
    const SnoozeChoice when = snooze_from_question(text::to_lower(question), vclock::get().now_ms());
    for (const auto& c : chosen) {
      storage::snooze_task(db, c.first, when.until);
      vlog::info("route", "action: snoozed {}", text::quoted(c.first));
    }
    return reply_of("chat", fmt::format("Snoozed {} {}.", quoted_list(chosen, " and "), when.label));
  }
  for (const auto& c : chosen) {
    storage::update_task_status(db, c.first, "done");
    vlog::info("route", "action: marked {} done", text::quoted(c.first));
  }
  if (chosen.size() == 1) {
    const std::string name = in_quotes(chosen[0].second);
    switch (next_wording()) {
      case 0: return reply_of("chat", fmt::format("Done -- {} is off your plate.", name));
      case 1: return reply_of("chat", fmt::format("Marked it. {} is closed.", name));
      default: return reply_of("chat", fmt::format("{} -- done.", name));
    }
  }
  return reply_of("chat", fmt::format("Done -- {} are all closed.", quoted_list(chosen, " and ")));
}

ChatReply spoken_loop_action(const storage::Storage& db, const IntentRecord& record, std::string_view question,
                             std::string_view chat_id) {
  const std::string action = record.action.value_or("done");
  const std::string lower = text::to_lower(question);
  {
    std::vector<Choice> picked;
    {
      std::lock_guard lock(g_pending_mutex);
      if (auto it = g_pending.find(chat_id); it != g_pending.end()) {
        const auto& pending = it->second;
        if (asks_for_all(lower)) {
          picked = pending;
        } else {
          constexpr std::array<std::array<std::string_view, 3>, 4> kPositions = {{{"first", "1st", "former"},
                                                                                  {"second", "2nd", "latter"},
                                                                                  {"third", "3rd", ""},
                                                                                  {"fourth", "4th", ""}}};
          bool positional = false;
          for (size_t i = 0; i < kPositions.size() && !positional; ++i) {
            for (auto w : kPositions[i]) {
              if (w.empty() || lower.find(w) == std::string::npos) continue;
              positional = true;
              if (i < pending.size()) picked.push_back(pending[i]);
              break;
            }
          }
          if (!positional && pending.size() == 1 &&
              mentions_any(lower, {"yes", "yeah", "yep", "correct", "right", "that one", "this one"}))
            picked = pending;
        }
        if (!picked.empty()) g_pending.erase(it);
      }
    }
    if (!picked.empty()) return act_on_loops(db, action, picked, question, chat_id);
  }
  if (!record.task_ref) return reply_of("chat", "Which task do you mean?");
  if (action == "add") {
    const std::string description = text::trim(*record.task_ref);
    if (description.size() <= 2) return reply_of("chat", "What should the task say?");
    storage::NewTask n;
    n.description = description;
    n.source_app_name = "Voice";
    n.source_snippet = "added by voice";
    n.confidence = "high";
    n.reasoning = "Added by the user, spoken to Nimbo directly.";
    const storage::Task added = storage::insert_task_at(db, n);
    vlog::info("route", "action: added task {}", vlog::content(text::quoted(description)));
    remember_last_action(chat_id, {{"add", added.id, description}});
    const std::string name = in_quotes(description);
    switch (next_wording()) {
      case 0: return reply_of("chat", fmt::format("Added -- {} is on the list.", name));
      case 1: return reply_of("chat", fmt::format("Got it. {} -- noted.", name));
      default: return reply_of("chat", fmt::format("On the list: {}.", name));
    }
  }
  const auto words = kept_words(*record.task_ref, is_task_match_word);
  if (words.empty()) return reply_of("chat", "Which task do you mean? Say a word or two from it.");
  std::vector<std::pair<size_t, Choice>> scored;
  for (const auto& t : storage::list_tasks(db)) {
    if (t.status != "open") continue;
    if (size_t score = words_contained(t.description, words); score > 0)
      scored.push_back({score, {t.id, t.description}});
  }
  if (scored.empty())
    return reply_of("chat", fmt::format("I couldn't find an open task matching {}.", in_quotes(*record.task_ref)));
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  const size_t best = scored[0].first;
  if (best == words.size() && (scored.size() == 1 || scored[1].first < best))
    return act_on_loops(db, action, {scored[0].second}, question, chat_id);
  auto make_pending = [&](std::vector<Choice> choices) {
    std::lock_guard lock(g_pending_mutex);
    g_pending[std::string(chat_id)] = std::move(choices);
  };
  if (scored.size() == 1) {
    if (best > 1) return act_on_loops(db, action, {scored[0].second}, question, chat_id);
    make_pending({scored[0].second});
    return reply_of("chat", fmt::format("Did you mean {}?", in_quotes(scored[0].second.second)));
  }
  if (asks_for_all(lower) && scored.size() < 7) {
    std::vector<Choice> all;
    for (const auto& s : scored) all.push_back(s.second);
    return act_on_loops(db, action, all, question, chat_id);
  }
  std::vector<Choice> two = {scored[0].second, scored[1].second};
  make_pending(two);
  return reply_of("chat", fmt::format("Which one -- {}?", quoted_list(two, " or ")));
}

void reset_loop_actions_for_tests() {
  {
    std::lock_guard lock(g_pending_mutex);
    g_pending.clear();
  }
  g_reply_counter = 0;
}

// ---- Spoken summary ----

std::optional<TaskSummary> task_summary_for_voice(const storage::Storage& db, std::string_view question) {
  std::vector<storage::Task> tasks = storage::list_tasks(db);
  const int64_t now = vclock::get().now_ms();
  const std::string lower = text::to_lower(question);
  const auto all_words = text::alnum_words(lower);
  const std::set<std::string> words(all_words.begin(), all_words.end());
  auto has_word = [&](std::initializer_list<std::string_view> list) {
    return std::any_of(list.begin(), list.end(), [&](std::string_view w) { return words.contains(std::string(w)); });
  };
  const bool asks = mentions_any(lower, {"on my plate", "open loops", "open loop", "what do i need to do",
                                         "what do i owe", "what am i supposed to do", "anything i'm missing",
                                         "anything i m missing", "what have i been ignoring", "to-do", "todo",
                                         "to do list"}) ||
                    has_word({"task", "tasks", "overdue", "deadline", "deadlines"});
  const bool about_one_or_change =
      mentions_any(lower, {"which app", "what app", "from which", "from where", "where is it", "where's it", "when is",
                           "when's", "who is it", "who's it", "which one is", "what's the deadline", "tell me about",
                           "details of", "detail of", "more about"}) ||
      has_word({"done", "complete", "completed", "finish", "finished", "mark", "snooze", "resolve", "add", "create",
                "remind"});
  if (!asks || about_one_or_change) return std::nullopt;

  static const std::set<std::string_view> kNotNames = {"the",  "for",  "are",  "and",  "you",  "task",
                                                       "from", "have", "what", "been", "also", "tell",
                                                       "they", "told", "tasks", "listed"};
  std::vector<std::string> person_words;
  for (const auto& w : words)
    if (w.size() >= 3 && !kNotNames.contains(w)) person_words.push_back(w);
  auto names_person = [&](std::string_view label) {
    return std::any_of(person_words.begin(), person_words.end(),
                       [&](const auto& w) { return resolution::same_person(label, w); });
  };
  auto who_of = [](const storage::Task& t) {
    return fmt::format("{} {}", t.contact.value_or(""), t.source_window_title.value_or(""));
  };

  std::optional<std::string> app;
  for (const auto& t : tasks) {
    const std::string a = text::to_lower(t.source_app_name);
    if (!a.empty() && lower.find(a) != std::string::npos) {
      app = a;
      break;
    }
  }
  bool person = false;
  if (!app && !person_words.empty())
    for (const auto& t : tasks) {
      for (const auto& run : text::alnum_words(text::to_lower(who_of(t))))
        if (run.size() >= 3 && names_person(run)) person = true;
      if (person) break;
    }
  if (app) {
    vlog::info("voice", "task summary scoped to app {}", *app);
    std::erase_if(tasks, [&](const storage::Task& t) { return !text::ascii_iequal(t.source_app_name, *app); });
  } else if (person) {
    vlog::info("voice", "task summary scoped to person from query");
    std::erase_if(tasks, [&](const storage::Task& t) { return !names_person(who_of(t)); });
  }
  return summarise_tasks(tasks, now);
}

}  // namespace commands
