// The judging of meeting bookings read from mail: the model reads each
// booking with its mail thread and the screens of that thread, and the
// loop becomes an event, is moved, dismissed or names the person met.
#include <exception>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "meetings/dossier.h"
#include "meetings/meeting_brief.h"
#include "models/openai.h"
#include "models/prompt_rules.h"
#include "storage/conversations/conversations.h"
#include "storage/events/events.h"
#include "storage/google/google.h"
#include "storage/loops/loops.h"
#include "storage/meetings/meetings.h"
#include "storage/notes/notes.h"
#include "storage/people/people.h"
#include "storage/research/research.h"
#include "storage/storage.h"

namespace meeting_brief {

const std::string_view kBookingPrompt =
    "You read one booking from the user's mail and say what it is. Respond with a single JSON object: {\"kind\": "
    "\"call\" when it is a call or meeting the user attends with specific people (one to one or a small group: a "
    "chat, a demo, an interview, a founder call), \"event\" when it is an event, gathering, meetup, hackathon, "
    "webinar, conference, launch or party; \"with\": the PERSON the user will meet, by name, as the messages give "
    "it (when the booking says 'the founder' or 'the team', use the name of the person who wrote or signed the "
    "messages in the thread, if any), else the team or company, never the user, null when nobody is named; "
    "\"email\": that person's email address when the messages show it, else null; \"status\": \"on\", \"moved\" "
    "when the text says it was moved or postponed and gives no new time, or \"cancelled\"}. Decide from the "
    "meaning of the text, in any language. Never invent a name.";

namespace {

constexpr std::string_view kJudgedKey = "meeting_bookings_judged_v4";
constexpr size_t kMaxCandidates = 3;

std::vector<std::string> judged_list(const storage::Storage& store) {
  std::vector<std::string> out;
  auto parsed = jsonx::parse_strict(store.get_string_setting(kJudgedKey).value_or(""));
  if (!parsed || !parsed->is_array()) return out;
  for (const auto& id : *parsed)
    if (id.is_string()) out.push_back(id.get<std::string>());
  return out;
}

std::string booking_title(std::string_view description) {
  std::string rest = text::trim(description);
  while (rest.starts_with("Meeting:")) rest = text::trim(std::string_view(rest).substr(8));
  return text::trim(text::first_chars(rest, 60));
}

std::optional<std::string> string_of(const jsonx::json& reply, std::string_view key) {
  return jsonx::string_member(reply, key);
}

}  // namespace

bool judge_bookings(const storage::Storage& store, int64_t now) {
  std::vector<std::string> judged = judged_list(store);
  const std::set<std::string> judged_set(judged.begin(), judged.end());
  std::vector<storage::Task> candidates;
  for (const auto& entry : storage::upcoming_meeting_tasks(store)) {
    const auto& loop = entry.task;
    if (loop.kind != "meeting" || !loop.deadline_ts || *loop.deadline_ts < now || entry.code) continue;
    if (loop.contact &&
        text::to_lower(loop.description).find(text::to_lower(text::trim(*loop.contact))) == std::string::npos)
      continue;
    if (judged_set.contains(loop.id)) continue;
    candidates.push_back(loop);
    if (candidates.size() == kMaxCandidates) break;
  }

  const std::string user_name = store.get_string_setting("user_name").value_or("");
  const std::string system = fmt::format("{}\n\n{}", kBookingPrompt, prompt_rules::kNoDash);
  bool changed = false;
  for (const auto& loop : candidates) {
    const std::string title = booking_title(loop.description);
    const std::string log_name = vlog::content(text::first_chars(loop.description, 40));
    std::vector<std::string> messages;
    for (const auto& m : storage::thread_messages_titled(store, title, 12)) {
      const std::string writer = m.direction == "outgoing" ? user_name : m.sender.value_or("");
      messages.push_back(fmt::format("[{}] {}: {}", storage::english_label(m.ts_utc, "%-d %b"), writer,
                                     text::first_chars(m.text, 400)));
    }
    std::vector<std::string> screens;
    for (const auto& c : storage::captures_titled(store, title, 3))
      screens.push_back(fmt::format("[{}] window \"{}\":\n{}", storage::english_label(c.ts, "%-d %b"),
                                    text::first_chars(c.window_title, 120), text::first_chars(c.content, 2500)));
    const std::string thread = messages.empty() ? "(none)" : fmt::format("{}", fmt::join(messages, "\n"));
    const std::string shown = screens.empty() ? "(none)" : fmt::format("{}", fmt::join(screens, "\n\n"));
    const std::string user = text::first_chars(
        fmt::format("Title: {}\n\nFrom the booking:\n{}\n\nThe email thread with this title ({} messages, newest "
                    "first):\n{}\n\nThe same thread as it was read on screen ({} captures, newest first):\n{}",
                    loop.description, loop.source_snippet, messages.size(), thread, screens.size(), shown),
        10'000);
    auto got = openai::generate_json(system, user, "booking_kind");
    // Left unjudged: a later pass asks again.
    if (!got) continue;
    auto parsed = jsonx::parse_lenient(*got);
    const jsonx::json reply = parsed && parsed->is_object() ? *parsed : jsonx::json::object();
    judged.push_back(loop.id);

    const std::string kind = string_of(reply, "kind").value_or("call");
    const std::string status = string_of(reply, "status").value_or("on");
    std::optional<std::string> with;
    if (auto w = string_of(reply, "with")) {
      std::string trimmed = text::trim(*w);
      if (!trimmed.empty() && !text::ascii_iequal(trimmed, "null")) with = std::move(trimmed);
    }
    if (status == "moved") {
      storage::set_task_deadline(store, loop.id, std::string_view("moved, new date not given"), std::nullopt);
      vlog::info("meeting-brief", "{} read as moved with no new time: date cleared", log_name);
      changed = true;
    } else if (status == "cancelled") {
      storage::update_task_status(store, loop.id, "dismissed");
      vlog::info("meeting-brief", "{} read as cancelled: dismissed", log_name);
      changed = true;
      continue;
    }
    if (kind == "event") {
      storage::set_task_kind(store, loop.id, "event");
      vlog::info("meeting-brief", "{} read as an event, not a call: no prep", log_name);
      changed = true;
      continue;
    }
    if (!with) continue;
    storage::set_task_contact_and_kind(store, loop.id, *with, "meeting");
    // A redaction token or a word like "nobody" is no address.
    if (auto email = string_of(reply, "email"); email && text::trim(*email).find('@') != std::string::npos) {
      const std::string key = storage::find_person_by_name(store, *with).value_or("name:" + text::to_lower(*with));
      storage::add_person_identity(store, key, "email", text::to_lower(text::trim(*email)), "mail", now);
    }
    storage::delete_meeting_brief(store, loop.id);
    vlog::info("meeting-brief", "{} read as a call with someone named ({} message(s), {} screen capture(s) of its thread)",
               log_name, messages.size(), screens.size());
    changed = true;
  }

  keep_existing_loops(store, judged);
  try {
    store.set_string_setting(kJudgedKey, jsonx::dump(jsonx::json(judged)));
  } catch (const std::exception&) {
  }
  return changed;
}

}  // namespace meeting_brief
