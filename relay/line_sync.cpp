// The cloud copy of the memory: the six sections, their seals and upload,
// and the switch.
#include "relay/line_sync.h"

#include <atomic>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "core/app.h"
#include "core/clock.h"
#include "core/fatal.h"
#include "core/log.h"
#include "core/scrub.h"
#include "core/text.h"
#include "models/backend.h"
#include "relay/line_key.h"
#include "relay/line_status.h"
#include "storage/loops/loops.h"
#include "storage/meetings/meetings.h"
#include "storage/notes/notes.h"
#include "storage/people/people.h"
#include "storage/procedures/procedures.h"
#include "storage/storage.h"

namespace line {

namespace {

constexpr size_t kSectionChars = 24'000;
constexpr size_t kNoteChars = 1'200;
constexpr size_t kPeople = 300;
constexpr size_t kLoops = 120;
constexpr int64_t kNotesWindowMs = 3'888'000'000;  // 45 days
constexpr size_t kNotesLimit = 60;
constexpr size_t kRefusalChars = 200;

std::atomic<bool> g_syncing{false};
std::function<std::optional<std::string>(const storage::Storage&)> g_profile;

std::string clip(std::string text, size_t n) {
  if (text::char_count(text) <= n) return text;
  return text::first_chars(text, n) + "\n[cut]";
}

// The copy leaves the machine sealed with the line's key, for the user's
// own phone line: every text that came from the memory goes with its
// secrets withheld, and its addresses and numbers as stored, so the line
// can give a contact's e-mail or phone number while the computer is away.
std::string outgoing(std::string_view text) { return scrub::scrub_secrets(text::trim(text)); }

std::string label(int64_t ms) { return storage::local_label(ms, "%Y-%m-%d %H:%M"); }

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  return fmt::format("{}", fmt::join(parts, sep));
}

std::string person_line(const storage::PersonSummary& p) {
  std::string line = p.display_name;
  std::vector<std::string> relations;
  for (const auto& r : p.relations) {
    if (relations.size() == 2) break;
    if (r.confidence != "tentative") relations.push_back(r.value);
  }
  if (!relations.empty()) line += fmt::format(" ({})", joined(relations, ", "));
  std::vector<std::string> facts;
  for (const auto& [type, values] : p.other_facts) {
    if (facts.size() == 3) break;
    if (!values.empty()) facts.push_back(fmt::format("{}: {}", type, values.front().value));
  }
  if (!facts.empty()) line += "; " + joined(facts, "; ");
  if (p.context_blurb)
    if (auto blurb = text::trim(*p.context_blurb); !blurb.empty()) line += ": " + blurb;
  return outgoing(line);
}

std::string loop_line(const storage::Task& t) {
  std::string line = "- " + outgoing(t.description);
  if (t.contact)
    if (auto c = outgoing(*t.contact); !c.empty()) line += " · with " + c;
  const std::string due = t.deadline_label ? outgoing(*t.deadline_label) : std::string();
  if (!due.empty()) line += " · due " + due;
  else if (t.deadline_ts) line += " · due " + label(*t.deadline_ts);
  if (!t.kind.empty() && t.kind != "task") line += " · " + t.kind;
  line += fmt::format(" · from {} · noted {}", t.source_app_name, label(t.created_at));
  return line;
}

std::string note_entry(const storage::RecentNote& n) {
  const std::string people = n.people.empty() ? std::string() : " with " + outgoing(joined(n.people, ", "));
  return fmt::format("### {} ({}{})\n{}", outgoing(n.title), label(n.created_at), people,
                     clip(outgoing(n.body), kNoteChars));
}

std::string procedure_line(const procedural::Procedure& p) {
  std::string line = fmt::format("- {} [{}]", text::trim(p.title), p.kind);
  if (p.person && !text::trim(*p.person).empty()) line += fmt::format(" (with {})", *p.person);
  if (auto body = text::trim(p.body); !body.empty()) line += ": " + body;
  if (!p.steps.empty()) line += " Steps: " + joined(p.steps, " → ");
  return outgoing(line);
}

// The ledger's view of an upload: the sections as sent, before sealing.
http::Egress described(const Snapshot& s) {
  std::string body;
  const std::pair<std::string_view, const std::string*> sections[] = {
      {"Profile", &s.profile}, {"People", &s.people},   {"Open loops", &s.loops},
      {"Meetings", &s.meetings}, {"Notes", &s.notes}, {"Procedures", &s.procedures}};
  for (const auto& [name, text] : sections) {
    if (text->empty()) continue;
    if (!body.empty()) body += "\n\n";
    body += fmt::format("## {}\n{}", name, *text);
  }
  if (body.empty()) body = "An empty copy: what the cloud held is cleared.";
  return backend::shown("line_sync", std::move(body));
}

// The upload body, members in lexical order, each section sealed on its own.
ordered_json upload_body(const Key& key, const Snapshot& s) {
  ordered_json tables;
  tables["loops"] = seal_text(key, s.loops);
  tables["meetings"] = seal_text(key, s.meetings);
  tables["notes"] = seal_text(key, s.notes);
  tables["people"] = seal_text(key, s.people);
  tables["procedures"] = seal_text(key, s.procedures);
  ordered_json body;
  body["profile"] = seal_text(key, s.profile);
  body["tables"] = std::move(tables);
  return body;
}

Result<void> upload(shell::App& app, const std::string& token) {
  Key key = TRY(data_key());
  const auto db = app.state_or_fatal<storage::Storage>();
  // A read that throws (the store failing under it) ends the sync with
  // what went wrong, as a failed read of its own does.
  Result<Snapshot> snap = Unexpected(std::string());
  try {
    snap = snapshot(*db, vclock::get().now_ms());
  } catch (const vfatal::Fatal&) {
    throw;
  } catch (const std::exception& e) {
    snap = Unexpected(fmt::format("could not read memory: {}", e.what()));
  }
  if (!snap) {
    OPENSSL_cleanse(key.data(), key.size());
    return fail(snap.error());
  }
  ordered_json body = upload_body(key, *snap);
  OPENSSL_cleanse(key.data(), key.size());
  auto response = TRY(request("POST", "/v1/line/sync", token, body, described(*snap)));
  if (response.status < 200 || response.status > 299)
    return fail("sync refused ({}): {}", http::status_text(response.status),
                text::first_chars(response.body, kRefusalChars));
  const SyncCounts& c = snap->counts;
  db->set_string_setting("line_cloud_counts", jsonx::dump(to_json(c)));
  db->set_string_setting("line_synced_at", std::to_string(vclock::get().now_ms()));
  vlog::info("line", "synced: profile {} · {} people · {} loops · {} meetings · {} notes · {} procedures", c.profile,
             c.people, c.loops, c.meetings, c.notes, c.procedures);
  (void)app.emit("line-status-changed");
  return {};
}

}  // namespace

void set_profile_source(std::function<std::optional<std::string>(const storage::Storage&)> source) {
  g_profile = std::move(source);
}

Result<Snapshot> snapshot(const storage::Storage& db, int64_t now_ms) {
  Snapshot s;

  if (auto name = text::trim(notch::user_first_name(db)); !name.empty()) s.profile = fmt::format("Name: {}\n", name);
  if (auto current = g_profile ? g_profile(db) : std::nullopt) {
    const std::string text = outgoing(*current);
    s.profile += text;
    s.counts.profile = !text.empty();
  }
  s.profile = clip(std::move(s.profile), kSectionChars);

  std::vector<std::string> lines;
  for (const auto& p : storage::list_people_you_know(db)) {
    if (lines.size() == kPeople) break;
    lines.push_back(person_line(p));
  }
  s.counts.people = lines.size();
  s.people = clip(joined(lines, "\n"), kSectionChars);

  lines.clear();
  for (const auto& t : storage::list_tasks(db)) {
    if (lines.size() == kLoops) break;
    if (t.status == "open") lines.push_back(loop_line(t));
  }
  s.counts.loops = lines.size();
  s.loops = clip(joined(lines, "\n"), kSectionChars);

  std::vector<std::string> meetings, notes;
  for (const auto& n : storage::recent_notes(db, now_ms - kNotesWindowMs, kNotesLimit))
    (n.kind == "note" ? notes : meetings).push_back(note_entry(n));
  s.counts.meetings = meetings.size();
  s.counts.notes = notes.size();
  s.meetings = clip(joined(meetings, "\n\n"), kSectionChars);
  s.notes = clip(joined(notes, "\n\n"), kSectionChars);

  lines.clear();
  for (const auto& p : storage::active_procedures(db)) lines.push_back(procedure_line(p));
  s.counts.procedures = lines.size();
  s.procedures = clip(joined(lines, "\n"), kSectionChars);
  return s;
}

Result<void> sync(shell::App& app) {
  auto token = backend::session_token();
  if (!token) return fail("not signed in");
  const auto db = app.state_or_fatal<storage::Storage>();
  if (auto cloud = db->get_string_setting("line_cloud"); cloud && *cloud != "true") return {};
  if (g_syncing.exchange(true)) return {};
  auto done = upload(app, *token);
  g_syncing.store(false, std::memory_order_release);
  if (!done) vlog::info("line", "sync failed: {}", done.error());
  return done;
}

Result<void> set_cloud(shell::App& app, bool on) {
  const auto db = app.state_or_fatal<storage::Storage>();
  db->set_string_setting("line_cloud", on ? "true" : "false");
  if (on) return sync(app);
  auto token = backend::session_token();
  if (!token) return {};
  Key key = TRY(data_key());
  ordered_json body = upload_body(key, Snapshot{});
  OPENSSL_cleanse(key.data(), key.size());
  // Shown as cleared only once the back end has dropped its copy.
  auto response = request("POST", "/v1/line/sync", *token, body, described(Snapshot{}));
  if (!response) return fail("the cloud copy could not be cleared: {}", response.error());
  if (response->status < 200 || response->status > 299)
    return fail("the cloud copy could not be cleared: {}", http::status_text(response->status));
  db->set_string_setting("line_cloud_counts", "{}");
  db->set_string_setting("line_synced_at", "");
  return {};
}

}  // namespace line
