#pragma once
// Watches: numbers of the user's own work that an agent reads every morning.
// The list lives in the settings row `watches_v1`; the card the main window
// shows lists the ids in `watches_card`. Every read-change-write of the list
// goes through `change` (one lock), so the scheduler, its background tasks
// and the commands never drop each other's changes.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "review/briefing_line.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
struct PageVisit;
}  // namespace storage

namespace watches {

using ordered_json = nlohmann::ordered_json;

// The latest numbers of one watch.
struct Reading {
  int64_t at = 0;
  std::vector<std::pair<std::string, std::string>> numbers;  // (name, value)
  std::string text;
};

struct Watch {
  std::string id;
  std::string label;
  std::string source;
  std::string url;
  std::string read;
  std::string why;
  bool enabled = false;
  int64_t created_at = 0;
  int64_t picked_at = 0;
  std::optional<std::string> routine_id;
  std::optional<std::string> no_routine;
  std::optional<Reading> last;
  std::optional<std::string> trouble;
  bool suggested = false;
  bool yours = false;
};

struct CardEntry {
  Watch watch;
  std::optional<std::string> reading;
  std::optional<std::string> when;
  std::optional<std::string> trouble;
  bool signin = false;
  std::optional<std::string> next;
};

ordered_json to_json(const Reading& r);
ordered_json to_json(const Watch& w);
ordered_json to_json(const CardEntry& e);

// ---- The stored list and its bookkeeping ----

// The stored watches in stored order; empty when missing or unreadable.
std::vector<Watch> list(const storage::Storage& db);
// Writes the list whole. Callers that read it first go through `change`.
void save(const storage::Storage& db, const std::vector<Watch>& list);
// Under the list lock: reads the list, lets `edit` change it, saves it and
// answers what was saved. `edit` may write other watch settings too (the
// card, the declined pages); it runs no network call.
std::vector<Watch> change(const storage::Storage& db, const std::function<void(std::vector<Watch>&)>& edit);
// The page addresses the user declined.
std::vector<std::string> declined(const storage::Storage& db);
// The routine ids the app has made and not yet seen deleted.
std::vector<std::string> known_routines(const storage::Storage& db);
// Remembers the routine of every given watch that has one, in list order,
// and then the extra ids (routines made for a watch that went meanwhile,
// so the next sync deletes them).
void remember_routines(const storage::Storage& db, const std::vector<Watch>& list,
                       const std::vector<std::string>& extra = {});
// Writes the declined page addresses whole.
void write_declined(const storage::Storage& db, const std::vector<std::string>& urls);
// Appends ids to `watches_card`.
void add_to_card(const storage::Storage& db, const std::vector<std::string>& ids);

// ---- Page addresses ----

// The host for comparing pages by site: after "://", cut at "/", leading
// "www." removed (case-sensitive), lower-cased; the port stays.
std::string page_host(std::string_view url);
// The site as the pick and the brief name it; none without a scheme or a
// dotted host.
std::optional<std::string> site_key(std::string_view url);
// "instagram", "x", "stripe", "product" or "site".
std::string source_for_url(std::string_view url);
// The instruction of a watch's morning routine.
std::string routine_goal(const Watch& w);
// The IANA name of the local time zone from /etc/localtime under `root`
// ("" is the real root); "UTC" when it is no link into a zoneinfo folder.
std::string iana_tz(const std::string& root = "");
// The brief hour `briefing_hour` (default 8) held to 5..12.
int64_t brief_hour(const storage::Storage& db);
// "HH:30" of the hour before the brief.
std::string daily_at(const storage::Storage& db);

// ---- The pick ----

struct SiteHabit {
  std::string site;
  std::vector<std::string> titles;
  std::vector<std::string> pages;
  uint64_t days = 0;
  uint64_t opens = 0;
};
// The sites of the page events, sensitive pages left out, best first.
std::vector<SiteHabit> habits_from(const std::vector<storage::PageVisit>& pages);
// What the model reads to pick: sites, posts, working time and the watches
// in place; empty when there is nothing.
std::string pick_material(const storage::Storage& db, int64_t now_ms);
// One pick: the ids of the watches it added, or the gateway's sentence.
Result<std::vector<std::string>> pick(const storage::Storage& db, int64_t now_ms);

// ---- Routines and readings ----

// Turns one routine run into the watch's reading, or its trouble.
void apply_run(Watch& w, std::string_view state, std::string_view text, int64_t at);
// Keeps one back-end routine per enabled watch, one sync at a time; a
// second one waits for the first.
Result<void> sync_routines(shell::App& app);
// Reads back the routines' results of the last 26 hours; `day` is the local
// day key written to `watches_fetched_day` when a reading came.
void fetch_results(shell::App& app, const std::string& day);
// The watches' step of the housekeeping pass: the one-time reset, the
// readings fetch before the brief, the daily pick and the hourly sync.
void tick(shell::App& app, const storage::Storage& db, int64_t now_ms);

// How tick starts its background work; tests record it instead.
struct TickTasks {
  std::function<void(shell::App&, std::string day)> fetch;
  std::function<void(shell::App&, bool emit)> sync;  // emit "watches-changed" at its end
};
void set_tick_tasks_for_tests(TickTasks tasks);
// The fetch window: from 15 minutes before the brief hour (held to 5..12)
// to 120 minutes after it.
bool in_fetch_window(int64_t brief_hour, int minute_of_day);

// ---- The brief and the card ----

// One line per enabled watch with a reading of the last 30 hours.
std::vector<BriefingLine> briefing_lines(const storage::Storage& db, int64_t now_ms);

// "Read today at 7:32 am on this computer", or with "%-d %b" for another day;
// empty when the time has no local form.
std::string read_line(int64_t at_ms, int64_t now_ms);

// What the card needs besides the watch, prepared once per card.
struct CardContext {
  std::vector<std::string> ids;  // the watches to show
  int64_t now_ms = 0;
  bool check_past = false;        // today's check time has passed
  std::string next_check;         // "First check tomorrow at ..."
};
std::optional<CardEntry> card_entry(const Watch& w, const CardContext& ctx);
// The rows of the enabled or suggested watches the context shows, in order.
std::vector<CardEntry> card_rows(const std::vector<Watch>& watches, const CardContext& ctx);

// The card entries in watch-list order.
std::vector<CardEntry> card(const storage::Storage& db);

// ---- The commands ----

// Each answers the stored list after its change, the sync run and
// "watches-changed" emitted.
Result<std::vector<Watch>> add_watch(shell::App& app, std::string_view url, std::string_view read);
std::vector<Watch> decline_watch(shell::App& app, const std::string& id);
std::vector<Watch> set_watch_enabled(shell::App& app, const std::string& id, bool on);
// Asks the Morning report agent to have the user sign in on the watch's
// page; answers the agent's id, whose chat the caller shows.
Result<std::string> watch_signin(shell::App& app, const std::string& id);

}  // namespace watches
