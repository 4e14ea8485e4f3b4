#include "commands/onboarding.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/autostart_state.h"
#include "commands/signup_source.h"
#include "commands/shell_hooks.h"
#include "core/startup_mark.h"
#include "core/log.h"
#include "core/person_names.h"
#include "core/shell_services.h"
#include "core/text.h"
#include "memory/profile.h"
#include "memory/persona.h"
#include "models/backend.h"
#include "models/features.h"
#include "models/openai.h"
#include "storage/instructions/instructions.h"
#include "storage/meetings/meetings.h"
#include "storage/storage.h"

namespace commands {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAboutMe = "about_me";
constexpr std::string_view kWorkLine = "What I do: ";
constexpr std::string_view kDaysLine = "My days are mostly ";
constexpr std::string_view kHelpLine = "What I want Quillet's help with most: ";
constexpr std::string_view kMoreLine = "Something I told Quillet when I set it up: ";
constexpr std::array<std::string_view, 4> kOnboardingLines = {kWorkLine, kDaysLine, kHelpLine, kMoreLine};

using Phrases = std::array<std::pair<std::string_view, std::string_view>, 8>;

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kDays = {{
    {"mix", "a mix of meetings, messages and focused work"},
    {"focus", "focused, heads-down work"},
    {"meetings", "meetings"},
    {"messages", "messages and chats"},
}};

constexpr Phrases kHelp = {{
    {"notes", "taking notes"},
    {"planning", "planning my day"},
    {"writing", "writing documents and decks"},
    {"replies", "replying to messages and mail"},
    {"recall", "finding past work and conversations"},
    {"promises", "keeping track of what I promised and what I'm owed"},
    {"people", "remembering people and what we discussed"},
    {"meetings", "meetings"},
}};

constexpr std::array<std::string_view, 10> kSignupSources = {
    "x", "other", "reddit", "friend", "search", "youtube", "linkedin", "instagram", "newsletter", "product_hunt"};

template <class Table>
std::optional<std::string_view> lookup(const Table& table, std::string_view key) {
  for (const auto& [k, v] : table)
    if (k == key) return v;
  return std::nullopt;
}

// A JSON string form of outside text for log lines: quoted, with quotes
// and backslashes escaped.
std::string log_quoted(std::string_view s) { return jsonx::dump(json(std::string(s))); }

std::string setting(const storage::Storage& db, std::string_view key) {
  return db.get_string_setting(key).value_or("");
}

// The sign-up detail as the back end may receive it: letters and digits of
// any script, spaces and a few punctuation marks.
std::string clean_signup_detail(std::string_view detail) {
  return text::trim(person_names::keep_plain_text(squash(detail, 60)));
}

}  // namespace

Result<AboutYou> AboutYou::read_record(const json& v) {
  auto r = TRY(RecordReader::open(v, record_name, fields));
  AboutYou a;
  a.name = TRY(r.field_or<std::string>("name", ""));
  a.work = TRY(r.field_or<std::string>("work", ""));
  a.days = TRY(r.field_or<std::string>("days", ""));
  a.style = TRY(r.field_or<std::string>("style", ""));
  a.help = TRY(r.field_or<std::vector<std::string>>("help", {}));
  a.more = TRY(r.field_or<std::string>("more", ""));
  return a;
}

jsonx::ordered_json briefing_schedule_json(const BriefingSchedule& s) {
  jsonx::ordered_json j;
  j["enabled"] = s.enabled;
  j["hour"] = s.hour;
  return j;
}

jsonx::ordered_json instruction_json(const storage::Instruction& i) {
  jsonx::ordered_json j;
  j["id"] = i.id;
  j["kind"] = i.kind;
  j["text"] = i.text;
  j["created_at"] = i.created_at;
  return j;
}

std::string squash(std::string_view text, size_t limit) {
  return text::first_chars(fmt::format("{}", fmt::join(text::split_white(text), " ")), limit);
}

storage::Instruction add_instruction_body(const storage::Storage& db, std::string_view kind, std::string_view text) {
  vlog::info("storage", "add_instruction(kind={}, text={})", log_quoted(kind), vlog::content(log_quoted(text)));
  return storage::add_instruction(db, kind, text);
}

namespace {

// "{inode}-{birth seconds}" of the file, 0 for a birth time the file system
// does not keep; empty when the file cannot be read.
std::string file_identity(const fs::path& file) {
  struct statx st{};
  if (statx(AT_FDCWD, file.c_str(), 0, STATX_INO | STATX_BTIME, &st) != 0) return "";
  const int64_t created = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : 0;
  return fmt::format("{}-{}", st.stx_ino, created);
}

}  // namespace

std::string install_fingerprint(const fs::path& exe) {
  if (exe.empty()) return "";
  for (fs::path dir = exe.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (dir.extension() == ".app") return file_identity(dir / "Contents" / "Info.plist");
    if (dir == dir.parent_path()) break;
  }
  // Not running from an app bundle: no marker. A program file tells nothing
  // about an install, since every update replaces it.
  return "";
}

std::string onboarding_step_for_fingerprint(const storage::Storage& db, std::string_view fingerprint) {
  std::string step = setting(db, "onboarding_step");
  if (fingerprint.empty() || fingerprint == setting(db, "onboarding_install")) return step;
  // Installed afresh over an older data folder: a half-done onboarding
  // would resume signed in to whoever used it before.
  if (!step.empty() || !setting(db, "proxy_session_token").empty()) {
    vlog::raw("[onboarding] a fresh install found an unfinished onboarding -- starting over, signed out");
    db.set_string_setting("onboarding_step", "");
    db.set_string_setting("proxy_session_token", "");
    db.set_string_setting("proxy_session_email", "");
    backend::set_session_token(std::nullopt);
  }
  db.set_string_setting("onboarding_install", fingerprint);
  return "";
}

std::string running_install_fingerprint() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : install_fingerprint(exe);
}

std::string get_onboarding_step_body(const storage::Storage& db) {
  return onboarding_step_for_fingerprint(db, running_install_fingerprint());
}

void set_onboarding_step_body(const storage::Storage& db, std::string_view step) {
  db.set_string_setting("onboarding_step", text::trim(step));
  db.set_string_setting("onboarding_install", running_install_fingerprint());
}

std::string set_intelligence_track_body(const storage::Storage& db, std::string_view track) {
  std::string value = track == "local" ? "local" : "cloud";
  db.set_string_setting("intelligence_track", value);
  vlog::info("onboarding", "intelligence track -> {}", value);
  return value;
}

std::string get_intelligence_track_body(const storage::Storage& db) {
  return setting(db, "intelligence_track") == "local" ? "local" : "cloud";
}

Result<void> store_signup_source(shell::App& app, std::string_view source, const std::optional<std::string>& detail) {
  if (std::find(kSignupSources.begin(), kSignupSources.end(), source) == kSignupSources.end())
    return fail("unknown source {}", source);
  auto db = TRY(app.state<storage::Storage>());
  std::string kept = source == "other" && detail ? clean_signup_detail(*detail) : std::string();
  db->set_string_setting("signup_source", source);
  db->set_string_setting("signup_source_detail", kept);
  db->set_bool_setting("signup_source_sent", false);
  onboarding::send_signup_source(app);
  return {};
}

Result<void> set_signup_source_body(shell::App& app, std::string_view source,
                                    const std::optional<std::string>& detail) {
  return store_signup_source(app, source, detail);
}

Result<std::vector<std::string>> save_about_you_body(const storage::Storage& db, const AboutYou& about) {
  // Two saves at once (a double click) would each remove the old lines and
  // then both add theirs.
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);
  std::string name = squash(about.name, 40);
  if (!name.empty()) (void)notch::set_user_name(db, name);

  // Only the lines onboarding wrote are replaced; about-me lines the user
  // added elsewhere stay.
  for (const auto& ins : storage::list_instructions(db, kAboutMe)) {
    bool ours = std::any_of(kOnboardingLines.begin(), kOnboardingLines.end(),
                            [&](std::string_view start) { return ins.text.starts_with(start); });
    if (ours) storage::remove_instruction(db, ins.id);
  }

  std::vector<std::string> lines;
  if (std::string work = squash(about.work, 160); !work.empty()) lines.push_back(fmt::format("{}{}", kWorkLine, work));
  if (auto days = lookup(kDays, about.days)) lines.push_back(fmt::format("{}{}.", kDaysLine, *days));
  std::vector<std::string_view> helps;
  for (const auto& key : about.help)
    if (auto phrase = lookup(kHelp, key)) helps.push_back(*phrase);
  if (!helps.empty()) lines.push_back(fmt::format("{}{}.", kHelpLine, fmt::join(helps, ", ")));
  if (std::string more = squash(about.more, 400); !more.empty()) lines.push_back(fmt::format("{}{}", kMoreLine, more));
  for (const auto& line : lines) storage::add_instruction(db, kAboutMe, line);

  for (const auto& preset : shell::kPersonaPresets)
    if (preset.key == about.style) {
      db.set_string_setting("nimbo_persona", preset.text);
      persona::set_persona(std::string(preset.text));
    }
  // The profile text is rebuilt from what the user just said.
  db.set_string_setting("profile_generated_at", "0");
  vlog::info("onboarding", "about you saved: {} lines, name {}, style {}", lines.size(), !name.empty(),
             log_quoted(about.style));
  return lines;
}

bool get_launch_at_login_body(shell::App&) { return autostart::registered().value_or(false); }

void frontend_ready_body(std::string_view what) { shell::startup_mark(fmt::format("frontend: {}", what)); }

BriefingSchedule set_briefing_schedule(const storage::Storage& db, bool enabled, int64_t hour) {
  BriefingSchedule s{enabled, std::clamp<int64_t>(hour, 5, 12)};
  db.set_bool_setting("briefing_enabled", s.enabled);
  db.set_int_setting("briefing_hour", s.hour);
  vlog::info("briefing", "schedule: {} from {}:00", s.enabled ? "on" : "off", s.hour);
  return s;
}

BriefingSchedule get_briefing_schedule(const storage::Storage& db) {
  return {db.get_bool_setting("briefing_enabled", false), db.get_int_setting("briefing_hour", 8)};
}

void sign_out(const storage::Storage& db) {
  db.set_string_setting("proxy_session_token", "");
  db.set_string_setting("proxy_session_email", "");
  backend::set_session_token(std::nullopt);
}

namespace {

// The stored profile as the pages read it, or null.
jsonx::ordered_json profile_json(const storage::Storage& db) {
  auto p = profile::current(db);
  if (!p) return nullptr;
  jsonx::ordered_json j;
  j["text"] = p->text;
  j["generated_at"] = p->generated_at;
  return j;
}

}  // namespace

void register_onboarding(Registry& r) {
  using Db = std::shared_ptr<storage::Storage>;
  const auto storage = state_param<storage::Storage>("storage");

  r.add(
      "get_profile", Exec::pool, [](Db db) { return profile_json(*db); }, storage);
  // Rewrites the profile at the user's request and answers the stored one,
  // so the page shows the new text and time at once.
  r.add(
      "refresh_profile", Exec::blocking,
      [](shell::App* app) -> Result<jsonx::ordered_json> {
        try {
          auto db = app->registry().try_state<storage::Storage>();
          if (!db) return fail("profile refresh could not run: the memory is not open yet");
          // The page shows the failure: in words, not the model's status and body.
          if (auto done = profile::refresh_now(*db); !done) {
            vlog::info("profile", "refresh failed: {}", done.error());
            return fail("{}", openai::plain(done.error()));
          }
          return profile_json(*db);
        } catch (const std::exception& e) {
          return fail("profile refresh could not run: {}", e.what());
        }
      },
      app_param());
  r.add(
      "add_instruction", Exec::pool,
      [](Db db, std::string kind, std::string text) { return instruction_json(add_instruction_body(*db, kind, text)); },
      storage, arg<std::string>("kind"), arg<std::string>("text"));
  r.add(
      "list_instructions", Exec::pool,
      [](Db db, std::string kind) {
        // A list never fails on a bad database: it comes back empty.
        auto out = jsonx::ordered_json::array();
        try {
          for (const auto& i : storage::list_instructions(*db, kind)) out.push_back(instruction_json(i));
        } catch (const storage::StorageError& e) {
          vlog::info("storage", "list_instructions failed: {}", e.what());
          return jsonx::ordered_json::array();
        }
        return out;
      },
      storage, arg<std::string>("kind"));
  r.add(
      "remove_instruction", Exec::pool,
      [](Db db, std::string id) {
        vlog::info("storage", "remove_instruction(id={})", log_quoted(id));
        storage::remove_instruction(*db, id);
      },
      storage, arg<std::string>("id"));
  r.add(
      "get_onboarding_step", Exec::pool, [](Db db) { return get_onboarding_step_body(*db); }, storage);
  r.add(
      "set_onboarding_step", Exec::main, [](Db db, std::string step) { set_onboarding_step_body(*db, step); },
      storage, arg<std::string>("step"));
  r.add(
      "reset_first_run", Exec::pool,
      [](Db db) {
        db->set_bool_setting("first_run_complete", false);
        db->set_string_setting("onboarding_step", "");
      },
      storage);
  r.add(
      "get_first_run_complete", Exec::pool, [](Db db) { return db->get_bool_setting("first_run_complete", false); },
      storage);
  r.add(
      "set_intelligence_track", Exec::pool,
      [](Db db, std::string track) { return set_intelligence_track_body(*db, track); }, storage,
      arg<std::string>("track"));
  r.add(
      "get_intelligence_track", Exec::pool, [](Db db) { return get_intelligence_track_body(*db); }, storage);
  r.add(
      "set_local_intelligence_interest", Exec::pool,
      [](Db db, bool on) {
        db->set_bool_setting("local_intelligence_interest", on);
        return on;
      },
      storage, arg<bool>("on"));
  r.add(
      "get_local_intelligence_interest", Exec::pool,
      [](Db db) { return db->get_bool_setting("local_intelligence_interest", false); }, storage);
  r.add(
      "set_signup_source", Exec::pool,
      [](shell::App* app, std::string source, std::optional<std::string> detail) {
        return set_signup_source_body(*app, source, detail);
      },
      app_param(), arg<std::string>("source"), arg<std::optional<std::string>>("detail"));
  r.add(
      "save_about_you", Exec::pool, [](Db db, AboutYou about) { return save_about_you_body(*db, about); }, storage,
      arg<AboutYou>("about"));
  r.add(
      "get_features", Exec::pool, [](Db db) { return features::to_json(features::all(*db)); }, storage);
  r.add(
      "refresh_features", Exec::pool,
      [](shell::App* app) -> Result<nlohmann::json> {
        auto db = TRY(app->state<storage::Storage>());
        return features::to_json(features::refresh(*db, shell_hooks().feature_hooks(*app)));
      },
      app_param());
  r.add(
      "get_launch_at_login", Exec::pool, [](shell::App* app) { return get_launch_at_login_body(*app); }, app_param());
  r.add(
      "set_briefing_schedule", Exec::pool,
      [](Db db, bool enabled, int64_t hour) { return briefing_schedule_json(set_briefing_schedule(*db, enabled, hour)); },
      storage, arg<bool>("enabled"), arg<int64_t>("hour"));
  r.add(
      "get_briefing_schedule", Exec::pool, [](Db db) { return briefing_schedule_json(get_briefing_schedule(*db)); },
      storage);
  r.add(
      "frontend_ready", Exec::pool, [](std::string what) { frontend_ready_body(what); }, arg<std::string>("what"));
  r.add(
      "sign_out", Exec::pool, [](Db db) { sign_out(*db); }, storage);
}

}  // namespace commands
