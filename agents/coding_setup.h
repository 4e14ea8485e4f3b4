#pragma once
// The coding set-up: where coding agents run (setting `coding_setup`), the
// coding tools as the set-up page lists them with their sign-in state, and
// opening the set-up steps in the main window.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/result.h"

namespace storage {
class Storage;
}
namespace shell {
class App;
}

namespace coding_setup {

// Where coding agents run and how far their set-up got.
struct Setup {
  static constexpr const char* record_name = "Setup";
  static constexpr std::array<std::string_view, 5> fields = {"done", "where", "tool", "cloud", "repos"};
  bool done = false;
  std::string where;  // "mac" or "cloud"; empty while nothing is stored
  std::optional<std::string> tool;
  std::optional<std::string> cloud;
  std::vector<std::string> repos;
  static Result<Setup> read_record(const nlohmann::json& v);
};

jsonx::ordered_json to_json(const Setup& s);
// The stored record; the empty one when nothing readable is stored.
Setup load(const storage::Storage& db);
// Keeps `where` only as "cloud" or "mac", stores the record and returns it.
Setup choose(const storage::Storage& db, Setup setup);

// What a coding tool says about its sign-in.
struct SignIn {
  std::optional<std::string> plan;  // the account kind
  bool signed_in = false;
};

// Asks the tool at `program` ("claude" or "codex" by `id`) whether it is
// signed in, with `path` as its PATH. Answers (none included) are kept 60 s
// per tool; a tool that does not answer within 5 s is ended and gives none.
std::optional<SignIn> sign_in_state(std::string_view id, const std::string& program, const std::string& path);
// Reads a tool's status text and exit code.
SignIn read_sign_in(std::string_view id, std::string_view text, int exit_code);
// Forgets the kept answers (a test starts from none).
void forget_sign_ins_for_tests();

// Shows the main window on the main thread, turns it to today's page and
// asks it for the coding set-up steps with `why`.
Result<void> open_setup(shell::App& app, std::string_view why);

}  // namespace coding_setup

namespace coding {

// One coding command-line tool as the coding page lists it.
struct CliTool {
  std::string id;
  std::string name;
  bool found = false;
  std::optional<std::string> version;
  std::optional<bool> signed_in;
  std::optional<std::string> plan;
  std::optional<std::string> install;
  std::optional<std::string> sign_in;
};
jsonx::ordered_json to_json(const CliTool& t);
// Claude Code, then Codex, each located in the tool folders and asked.
std::vector<CliTool> tool_rows();

}  // namespace coding
