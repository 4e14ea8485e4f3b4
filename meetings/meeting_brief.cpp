// The meeting-brief pass: its one-time repairs, the choice of the meeting,
// the web lookups of its people, the message and where it is placed, kept
// and announced; and the small text rules the message and its chat use.
#include "meetings/meeting_brief.h"

#include <atomic>
#include <ctime>
#include <exception>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/app.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/notch.h"
#include "core/text.h"
#include "core/unfenced.h"
#include "meetings/assist.h"
#include "meetings/dossier.h"
#include "meetings/meeting_prep.h"
#include "meetings/prep_research.h"
#include "memory/person_card/person_card.h"
#include "memory/vector_store.h"
#include "models/openai.h"
#include "relay/mail.h"
#include "storage/google/google.h"
#include "storage/jobs/jobs.h"
#include "storage/loops/loops.h"
#include "storage/meetings/meetings.h"
#include "storage/notes/notes.h"
#include "storage/people/people.h"
#include "storage/sessions/sessions.h"
#include "storage/storage.h"

namespace meeting_brief {

const std::string_view kBriefPrompt =
    "You are Nimbo, the user's personal AI on their computer. Unasked, you write ONE short message about a meeting "
    "they have, the way a sharp chief of staff who knows the user's work would. In this order: (1) who and when, "
    "e.g. 'You have a call with <name> today at <time> (<app>).' (2) Who they are, in one or two lines, from the "
    "research and how memory knows them (say it plainly when the research matches their handle, email domain or "
    "company; if it could not tell which person this is, say so). (3) Where you two connected and what they said "
    "they want, from WHERE YOU CONNECTED, quoting their own words when short. (4) What their company does and what "
    "the call is likely about, from the research and their own messages. Join it to the user's work ONLY through a "
    "concrete link the material shows (the user uses, evaluates or asked about their product; the thread names a "
    "topic the user works on); never bring up the user's unrelated projects, fundraising, pitch or other products "
    "when the meeting gives no link to them (owner, 2026-10-22: a brief before a call with a company's founder once "
    "came out as advice about investors and a pitch deck, which the meeting had nothing to do with). (5) One line "
    "of advice fitted to the user's own stance (something they said or decided), only when the material shows it. "
    "(6) What to have ready, when their memory holds it (a deck, a link, a doc they worked on lately). Do not end "
    "with an offer to make something (a prep sheet, questions, a draft): this message sits on the meeting's prep "
    "page, which already holds the prep, and offers come with their own buttons there (owner, 2026-10-22: there "
    "was no button for it). When WHERE YOU CONNECTED says not found, say in one line that you could not find where "
    "they talked and ask where, instead of guessing why the call is happening. Refer to other people by name, never "
    "by he or she. Plain text, short lines, no headings, under 170 words. Never invent a fact, a title, a company "
    "or a stance.";

const std::string_view kPersonSearchPrompt =
    "You find out who a person is before a meeting with them, from the public web. Start from how the user's memory "
    "knows them: when an X handle or a LinkedIn profile is given, open that profile first (its bio usually names "
    "their role and company); when a company domain is given, check that site and search the name with the "
    "company. That is how you know it is the right person. Report only what the pages say, short lines: who they "
    "are (role, company), what the company does (stage, size, customers if stated), anything notable from the last "
    "12 months (launches, funding, posts, talks), and two or three things worth raising with them. Give each fact "
    "as the page states it. If several people share this name and nothing given tells which one this is, say so "
    "plainly and do not guess.";

namespace {

constexpr std::string_view kTag = "meeting-brief";
constexpr int64_t kWeekMs = 604'800'000;
constexpr int64_t kTwoWeeksMs = 1'209'600'000;
constexpr int64_t kEarlyMs = 300'000;
constexpr int64_t kAheadMs = 57'600'000;
constexpr int64_t kSoonMs = 10'800'000;
constexpr int64_t kMonthMs = 2'592'000'000;
// Person research written before this instant came from an older search
// and is never reused.
constexpr int64_t kResearchReusableFrom = 1'792'139'400'000;
constexpr size_t kMaxAttendees = 3;

std::atomic<bool> g_running{false};

std::mutex& hooks_mutex() {
  static std::mutex m;
  return m;
}
Hooks& hooks() {
  static Hooks h;
  return h;
}

// Settings writes may throw; a failed write is dropped like every other
// write of this pass.
void put_setting(const storage::Storage& store, std::string_view key, std::string_view value) {
  try {
    store.set_string_setting(key, value);
  } catch (const std::exception&) {
  }
}
void put_int(const storage::Storage& store, std::string_view key, int64_t value) {
  try {
    store.set_int_setting(key, value);
  } catch (const std::exception&) {
  }
}

jsonx::json object_setting(const storage::Storage& store, std::string_view key) {
  auto parsed = jsonx::parse_strict(store.get_string_setting(key).value_or(""));
  if (!parsed || !parsed->is_object()) return jsonx::json::object();
  return *parsed;
}

bool local_tm(int64_t epoch_ms, std::tm& out) {
  const time_t t = static_cast<time_t>(epoch_ms / 1000);
  return localtime_r(&t, &out) != nullptr;
}

bool same_day(const std::tm& a, const std::tm& b) { return a.tm_year == b.tm_year && a.tm_yday == b.tm_yday; }

std::string lower_trim(std::string_view s) { return text::to_lower(text::trim(s)); }

// The loop has no person of its own: no contact, or one its description
// already holds (a booking service's name).
bool contact_is_placeholder(const storage::Task& loop) {
  if (!loop.contact) return true;
  return text::to_lower(loop.description).find(lower_trim(*loop.contact)) != std::string::npos;
}

std::string person_key_for(const storage::Storage& store, std::string_view name) {
  if (auto id = storage::find_person_by_name(store, name)) return *id;
  return "name:" + text::to_lower(name);
}

struct LookedUp {
  Attendee attendee;
  person_dossier::Dossier dossier;
  std::optional<std::string> web;
};

std::optional<std::string> web_research_for(const storage::Storage& store, const storage::Task& loop,
                                            const Attendee& attendee, const person_dossier::Dossier& dossier,
                                            int64_t now) {
  const std::string key = attendee.email ? *attendee.email : "name:" + text::to_lower(attendee.name);
  if (auto row = storage::person_research(store, key);
      row && row->researched_at >= kResearchReusableFrom && now - row->researched_at < kMonthMs)
    return research_text(row->summary, row->sources);
  std::string memory = memory_says(store, attendee.name);
  if (memory.empty()) memory = "nothing yet";
  const std::string user = fmt::format(
      "Meeting: {}\nWhat the user's own memory already says about them (use it to find the right person; do not "
      "repeat it): {}\n\nHOW THE USER'S MEMORY KNOWS THEM:\n{}",
      loop.description, memory, text::first_chars(person_dossier::render(dossier), 3500));
  std::optional<std::string> domain = attendee.email ? company_domain(*attendee.email) : std::nullopt;
  const std::string query = text::trim(fmt::format("\"{}\" {}", attendee.name, domain.value_or("")));
  auto found = meeting_assist::web_results("meeting_research", "medium", kPersonSearchPrompt, user, query);
  if (!found) {
    vlog::info(kTag, "web search for {}: {}", vlog::content(attendee.name), found.error());
    return std::nullopt;
  }
  const std::string trimmed = text::trim(found->text);
  if (trimmed.empty()) return std::nullopt;
  const std::string summary = text::first_chars(trimmed, 2500);
  std::vector<storage::ResearchSource> sources;
  for (const auto& s : found->sources) sources.emplace_back(s.title, s.url);
  std::optional<std::string_view> email;
  if (attendee.email) email = *attendee.email;
  storage::save_person_research(store, key, attendee.name, email, summary, sources, now);
  return research_text(summary, sources);
}

std::string material(const storage::Storage& store, const storage::Task& loop, int64_t start,
                     const std::optional<prep_research::MeetingResearch>& research,
                     const std::vector<LookedUp>& people, int64_t now) {
  std::string out = fmt::format("READER: {}\nMEETING: {}\nWHEN: {}\n", store.get_string_setting("user_name").value_or(""),
                                loop.description, when_words(start));
  const std::string reader = reader_context(store, now);
  if (research && !text::trim(research->text).empty()) {
    out += fmt::format("\nRESEARCH (what Nimbo found out before writing, every fact with its source; this leads):\n{}\n",
                       research->text);
    out += fmt::format("\nWHO THE READER IS:\n{}\n", text::first_chars(reader, 1200));
  } else {
    out += fmt::format("\n{}\n", reader);
  }
  if (auto link = call_link(fmt::format("{} {}", loop.description, loop.source_snippet)); !link.empty())
    out += fmt::format("LINK: {}\n", link);
  for (const auto& p : people) {
    out += fmt::format("\n{}", person_dossier::render(p.dossier));
    if (auto memory = memory_says(store, p.attendee.name); !memory.empty())
      out += fmt::format("WHAT MEMORY SAYS:\n{}\n", memory);
    if (auto card = person_card::card_block(store, p.attendee.name); !card.empty())
      out += card + "(Say he or she only as THEIR CARD's pronoun says; otherwise use their name.)\n";
    out += fmt::format("WEB RESEARCH:\n{}\n", p.web.value_or("(none found)"));
  }
  if (!text::trim(loop.source_snippet).empty())
    out += fmt::format("\nWHERE THE MEETING CAME FROM:\n{}\n", text::first_chars(loop.source_snippet, 600));
  return out;
}

// The chat the brief goes into, and whether it was made for it.
std::optional<std::pair<std::string, bool>> choose_chat(const storage::Storage& store, const storage::Task& loop,
                                                        int64_t start, const std::optional<std::string>& name,
                                                        bool told, const jsonx::json& chats, int64_t now) {
  if (told) {
    auto it = chats.find(loop.id);
    if (it != chats.end() && it->is_string() && storage::session_has_turns(store, it->get<std::string>()))
      return std::pair{it->get<std::string>(), false};
  }
  auto titled = [&](std::optional<std::string_view> who) -> std::optional<std::string> {
    auto id = storage::newest_session_titled(store, chat_title(start, loop.description, who));
    if (id && storage::session_has_turns(store, *id)) return id;
    return std::nullopt;
  };
  if (auto id = titled(std::nullopt)) return std::pair{*id, false};
  if (name)
    if (auto id = titled(*name)) return std::pair{*id, false};
  auto id = storage::open_session(store, "Quillet", "chat", now);
  if (!id) return std::nullopt;
  storage::close_session(store, *id, now);
  std::optional<std::string_view> who;
  if (name) who = *name;
  storage::update_session_title(store, *id, chat_title(start, loop.description, who));
  return std::pair{*id, true};
}

// Writes the message of one meeting, places, keeps and announces it.
Result<void> brief_meeting(shell::App& app, const storage::Storage& store, const vector_store::VectorStore& vectors,
                           const storage::Task& chosen, int64_t start, jsonx::json& told_map, int64_t now) {
  auto research = prep_research::research_meeting(store, vectors, chosen, now);
  if (research && contact_is_placeholder(chosen) && !research->people.empty()) {
    const auto& first = research->people.front();
    storage::set_task_contact_and_kind(store, chosen.id, first.name, "meeting");
    if (first.email)
      storage::add_person_identity(store, person_key_for(store, first.name), "email", *first.email, "research", now);
  }
  storage::Task loop = chosen;
  if (auto again = storage::get_task(store, chosen.id))
    loop = std::move(*again);
  else if (auto gcal = storage::gcal_task(store, chosen.id))
    loop = std::move(*gcal);

  std::vector<LookedUp> people;
  for (auto& attendee : attendees_for(store, loop)) {
    if (people.size() == kMaxAttendees) break;
    auto dossier = person_dossier::build(store, loop, attendee, now);
    auto web = web_research_for(store, loop, attendee, dossier, now);
    people.push_back({std::move(attendee), std::move(dossier), std::move(web)});
  }

  auto reply = openai::chat_text(kBriefPrompt, material(store, loop, start, research, people, now), "meeting_brief");
  if (!reply) return fail("could not write the message: {}", reply.error());
  // No message, no chat: an empty reply must not open one that shows "{}".
  const auto said = jsonx::answer_text(*reply);
  if (!said) return fail("the message for {} came back empty", loop.id);
  const std::string& message = *said;

  const int64_t at = vclock::get().now_ms();
  const bool told = told_map.contains(loop.id);
  told_map[loop.id] = at;
  put_setting(store, "meeting_briefs_told", jsonx::dump(told_map));
  std::optional<std::string> name;
  if (loop.contact && !text::trim(*loop.contact).empty()) name = text::trim(*loop.contact);
  jsonx::json chats = object_setting(store, "meeting_brief_chats");
  auto chat = choose_chat(store, loop, start, name, told, chats, at);
  if (!chat) return fail("could not open a chat for the brief of {}", loop.id);
  const auto& [chat_id, fresh] = *chat;
  storage::insert_session_turn(store, chat_id, "nimbo", message);
  for (auto it = chats.begin(); it != chats.end();) {
    if (!it->is_string() || !storage::session_has_turns(store, it->get<std::string>()))
      it = chats.erase(it);
    else
      ++it;
  }
  chats[loop.id] = chat_id;
  put_setting(store, "meeting_brief_chats", jsonx::dump(chats));
  vlog::info(kTag, "brief written into {} chat {}", fresh ? "a new" : "its existing", chat_id);
  (void)app.emit("chats-changed");
  storage::save_meeting_brief(store, loop.id, message, chat_id, at);
  (void)app.emit("meeting-briefs-changed");
  if (fresh) {
    Hooks h;
    {
      std::lock_guard lock(hooks_mutex());
      h = hooks();
    }
    std::optional<std::string_view> who;
    if (name) who = *name;
    if (h.offer_call_brief) h.offer_call_brief(app, store, loop.id, who, start, chat_id);
  }
  const std::string words = when_words(start);
  const std::string title = name ? fmt::format("Your call with {} {}", *name, words)
                                 : fmt::format("{} {}", text::first_chars(loop.description, 50), words);
  notch::info_for_prep(
      [&app](std::string_view event, const std::string& payload) { (void)app.emit_text(event, payload); },
      title, "Who they are and what to raise. Tap to read.", loop.id);
  meeting_helper::rebuild_prep_after_brief(app, loop.id);
  size_t with_web = 0;
  for (const auto& p : people) with_web += p.web ? 1 : 0;
  vlog::raw(fmt::format("[meeting-brief] told about \"{}\" ({} people looked up)",
                        vlog::content(text::first_chars(loop.description, 60)), with_web));
  return {};
}

}  // namespace

void set_hooks(Hooks h) {
  std::lock_guard lock(hooks_mutex());
  hooks() = std::move(h);
}

void tick(shell::App& app) {
  auto store = app.registry().try_state<storage::Storage>();
  if (!store || store->get_int_setting("meeting_briefs", 1) == 0) return;
  // Without the vector store the pass could not research; nothing starts.
  if (!app.registry().try_state<vector_store::VectorStore>()) return;
  if (g_running.exchange(true)) return;
  shell::App* a = &app;
  try {
    std::thread([a] {
      struct Clear {
        ~Clear() { g_running.store(false); }
      } clear;
      try {
        if (auto done = run_tick(*a); !done) vlog::info(kTag, "{}", done.error());
      } catch (const std::exception& e) {
        vlog::info(kTag, "the pass stopped: {}", e.what());
      }
    }).detach();
  } catch (const std::exception& e) {
    // Only this pass is lost: the housekeeping loop goes on with its other
    // duties, and the next pass tries again.
    vlog::info(kTag, "failed to spawn thread: {}", e.what());
    g_running.store(false);
  }
}

bool busy() { return g_running.load(); }

Result<void> run_tick(shell::App& app) {
  auto store_p = app.registry().try_state<storage::Storage>();
  auto vectors_p = app.registry().try_state<vector_store::VectorStore>();
  if (!store_p || !vectors_p) return fail("the memory is not open yet");
  const auto& store = *store_p;
  const auto& vectors = *vectors_p;
  const int64_t now = vclock::get().now_ms();

  jsonx::json told = object_setting(store, "meeting_briefs_told");
  for (auto it = told.begin(); it != told.end();) {
    if (!it->is_number_integer() || now - it->get<int64_t>() >= kWeekMs)
      it = told.erase(it);
    else
      ++it;
  }

  if (store.get_int_setting("meeting_brief_version", 1) <= 10) {
    for (const auto& entry : storage::upcoming_meeting_tasks(store)) storage::delete_meeting_brief(store, entry.task.id);
    put_int(store, "meeting_brief_version", 11);
  }
  if (mail::restore_moved_meetings(store)) (void)app.emit("tasks-changed");
  prep_research::research_ahead(app, store, vectors, now);
  if (judge_bookings(store, now)) (void)app.emit("tasks-changed");

  if (store.get_int_setting("dm_page_reparse_version", 0) <= 0) {
    put_int(store, "dm_page_reparse_version", 1);
    int64_t queued = 0;
    for (int64_t id : storage::dm_page_event_ids(store, now - kTwoWeeksMs)) {
      storage::enqueue_job(store, "structure_event", jsonx::json{{"event_id", id}});
      ++queued;
    }
    vlog::info(kTag, "{} chat page capture(s) queued to be parsed again", queued);
    if (queued > 0) return {};
  }
  if (store.get_int_setting("meeting_prep_version", 1) <= 5) put_int(store, "meeting_prep_version", 6);

  const auto upcoming = storage::upcoming_meeting_tasks(store);
  for (const auto& entry : upcoming) {
    auto brief = storage::meeting_brief_kept(store, entry.task.id);
    if (!brief) continue;
    auto prep = storage::meeting_prep_for_task(store, entry.task.id);
    if (!prep || prep->updated_at < brief->created_at) meeting_helper::rebuild_prep_after_brief(app, entry.task.id);
  }

  std::tm local{};
  const bool after_hours = local_tm(now, local) && local.tm_hour >= store.get_int_setting("briefing_hour", 8);
  for (const auto& entry : upcoming) {
    const auto& loop = entry.task;
    if (!loop.deadline_ts) continue;
    const int64_t start = *loop.deadline_ts;
    if (start < now - kEarlyMs || start > now + kAheadMs) continue;
    if (storage::meeting_brief_kept(store, loop.id)) continue;
    if (start > now + kSoonMs && !after_hours) continue;
    return brief_meeting(app, store, vectors, loop, start, told, now);
  }
  return {};
}

std::string when_words(int64_t epoch_ms) {
  const std::string time = storage::english_label(epoch_ms, "%-I:%M %p");
  std::tm day{}, today{};
  if (time.empty() || !local_tm(epoch_ms, day) || !local_tm(vclock::get().now_ms(), today)) return {};
  if (same_day(day, today)) return fmt::format("today at {}", time);
  std::tm next = today;
  next.tm_mday += 1;
  next.tm_hour = 12;
  next.tm_isdst = -1;
  const time_t next_t = mktime(&next);
  std::tm tomorrow{};
  if (next_t != static_cast<time_t>(-1) && localtime_r(&next_t, &tomorrow) && same_day(day, tomorrow))
    return fmt::format("tomorrow at {}", time);
  return fmt::format("on {} at {}", storage::english_label(epoch_ms, "%a %-d %b"), time);
}

std::string chat_title(int64_t epoch_ms, std::string_view description, std::optional<std::string_view> name) {
  if (name) return fmt::format("{} with {}", storage::english_label(epoch_ms, "%-I:%M %p"), *name);
  return text::trim(text::first_chars(description, 60));
}

std::string memory_says(const storage::Storage& store, std::string_view name) {
  auto id = storage::find_person_by_name(store, name);
  if (!id) return {};
  std::string out = storage::people_context_for(store, *id).value_or("");
  const std::string shown = storage::person_display_name(store, *id).value_or(std::string(name));
  if (auto line = storage::gcontact_line(store, shown)) out += "\n" + *line;
  return text::first_chars(out, 900);
}

std::string research_text(std::string_view summary, const std::vector<storage::ResearchSource>& sources) {
  if (sources.empty()) return std::string(summary);
  std::string urls;
  for (size_t i = 0; i < sources.size() && i < 5; ++i) urls += (i ? " ; " : "") + sources[i].second;
  return fmt::format("{}\nSources: {}", summary, urls);
}

std::string call_link(std::string_view text) {
  static constexpr std::string_view kPrefixes[] = {"https://meet.google.com/", "https://zoom.us/",
                                                   "https://teams.microsoft.com/"};
  for (const auto& word : text::split_white(text)) {
    bool link = word.find(".zoom.us/j/") != std::string::npos;
    for (auto prefix : kPrefixes) link = link || word.starts_with(prefix);
    if (!link) continue;
    std::string_view w = word;
    while (!w.empty() && (w.back() == ')' || w.back() == ',')) w.remove_suffix(1);
    return std::string(w);
  }
  if (auto code = storage::meet_code_in_text(text)) return fmt::format("meet.google.com/{}", *code);
  return {};
}

}  // namespace meeting_brief
