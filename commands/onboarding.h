#pragma once
// The first-run and onboarding pages, the user's standing instructions and
// about-you answers, the morning-brief schedule, the feature switches, the
// launch-at-login state and signing out.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/registry.h"
#include "core/json.h"
#include "core/result.h"
#include "storage/instructions/instructions.h"

namespace storage {
class Storage;
struct Instruction;
}  // namespace storage

namespace commands {

// The onboarding answers about the user: an object whose missing keys are
// empty (keys it does not know are skipped), or an array of up to six values
// in field order whose missing last ones are. A value of another type, null
// included, refuses the whole record.
struct AboutYou {
  static constexpr const char* record_name = "AboutYou";
  static constexpr std::string_view fields_[] = {"name", "work", "days", "style", "help", "more"};
  static constexpr std::span<const std::string_view> fields{fields_};
  std::string name;
  std::string work;
  std::string days;
  std::string style;
  std::vector<std::string> help;
  std::string more;
  static Result<AboutYou> read_record(const json& v);
};

struct BriefingSchedule {
  bool enabled = false;
  int64_t hour = 8;
};

// {"enabled", "hour"} in that order.
jsonx::ordered_json briefing_schedule_json(const BriefingSchedule& s);
// {"id", "kind", "text", "created_at"} in that order.
jsonx::ordered_json instruction_json(const storage::Instruction& i);

// The words of `text` joined by single spaces, cut to its first `limit`
// characters.
std::string squash(std::string_view text, size_t limit);

storage::Instruction add_instruction_body(const storage::Storage& db, std::string_view kind, std::string_view text);

// The install fingerprint of the program at `exe`: the inode number and the
// creation time in seconds (0 when unknown) joined by "-", of
// Contents/Info.plist in the nearest enclosing ".app" folder; empty outside
// such a folder or when the file cannot be read.
std::string install_fingerprint(const std::filesystem::path& exe);
// The same for the running program.
std::string running_install_fingerprint();
// The stored onboarding step, or empty after the program was installed
// afresh (the fingerprint differs from the recorded one): then an unfinished
// onboarding and the session are dropped and the new fingerprint recorded.
// An empty fingerprint (no app bundle) returns the step as stored.
std::string onboarding_step_for_fingerprint(const storage::Storage& db, std::string_view fingerprint);
std::string get_onboarding_step_body(const storage::Storage& db);
// Stores the step trimmed, with the running copy's fingerprint.
void set_onboarding_step_body(const storage::Storage& db, std::string_view step);

std::string set_intelligence_track_body(const storage::Storage& db, std::string_view track);
std::string get_intelligence_track_body(const storage::Storage& db);

// Checks and stores where the user heard of the program, then has it sent
// once; "unknown source {}" with nothing stored for a source off the list.
Result<void> store_signup_source(shell::App& app, std::string_view source, const std::optional<std::string>& detail);
Result<void> set_signup_source_body(shell::App& app, std::string_view source,
                                    const std::optional<std::string>& detail);

// Replaces the onboarding's about-me lines with new ones built from the
// answers; the lines stored, in order.
Result<std::vector<std::string>> save_about_you_body(const storage::Storage& db, const AboutYou& about);

bool get_launch_at_login_body(shell::App& app);
void frontend_ready_body(std::string_view what);

BriefingSchedule set_briefing_schedule(const storage::Storage& db, bool enabled, int64_t hour);
BriefingSchedule get_briefing_schedule(const storage::Storage& db);

// Forgets the back-end session, stored and in memory.
void sign_out(const storage::Storage& db);

void register_onboarding(Registry& r);

}  // namespace commands
