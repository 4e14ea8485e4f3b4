// Memory sharing commands over a real database: the export policy, the
// socket switch and its status, the known tools and their configuration
// files, and the export preview.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <future>
#include <thread>

#include "tests/support/scoped_env.h"
#include "commands/mcp.h"
#include "connectors/mcp_clients.h"
#include "assistant/mcp_socket.h"
#include "core/clock.h"
#include "platform/processes.h"
#include "storage/loops/loops.h"
#include "tests/commands/command_fixture.h"
#include "tests/support/temp_home.h"
#include "tests/support/user_lock.h"

namespace {

namespace fs = std::filesystem;
using command_test::json;
using testsupport::slurp;
using testsupport::write_file;

class McpCommands : public command_test::CommandFixture {
 protected:
  McpCommands() {
    // Nothing of this machine's own tools may leak into the client list.
    path.set((home.root() / "bin").c_str());
    data_dirs.set((home.root() / "system").c_str());
    commands::register_mcp(reg);
  }
  testsupport::ScopedEnv path{"PATH"}, data_dirs{"XDG_DATA_DIRS"};
  ~McpCommands() override { mcp_socket::stop(app); }

  std::optional<std::string> setting(const char* key) { return db->get_string_setting(key); }
  fs::path sock() { return home.root() / ".local/share/Quillet/mcp.sock"; }
  fs::path claude_config() { return home.root() / ".config/Claude/claude_desktop_config.json"; }
  fs::path cursor_config() { return home.root() / ".cursor/mcp.json"; }
  json client(const json& list, const std::string& id) {
    for (const auto& c : list["clients"])
      if (c["id"] == id) return c;
    ADD_FAILURE() << "no client " << id;
    return {};
  }

  testsupport::TempHome home;
};

// Runs `f` on its own thread. A read left waiting on one of the pipes is
// let go by opening the pipe's other end, so the test fails, not hangs.
template <class F>
auto without_waiting_on(const std::vector<fs::path>& pipes, F f) {
  auto done = std::async(std::launch::async, std::move(f));
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "waited on a pipe put in a settings file's place";
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
      for (const auto& p : pipes)
        if (int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) ::close(fd);
  }
  return done.get();
}

TEST_F(McpCommands, ExportPolicyIsOneOfThreeExactWords) {
  EXPECT_EQ(ok("get_export_policy"), "standard") << "fresh install";
  struct Case {
    const char* sent;
    const char* stored;
  } cases[] = {
      {"minimal", "minimal"}, {"full", "full"},         {"standard", "standard"}, {"FULL", "standard"},
      {"Minimal", "standard"}, {" full", "standard"}, {"", "standard"},         {"everything", "standard"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ok("set_export_policy", json{{"policy", c.sent}}.dump()), nullptr);
    EXPECT_EQ(setting("export_policy"), c.stored) << c.sent;
    EXPECT_EQ(ok("get_export_policy"), c.stored) << c.sent;
  }
  // A row written by other means is read by the same rule.
  db->set_string_setting("export_policy", "Full");
  EXPECT_EQ(ok("get_export_policy"), "standard");
  EXPECT_EQ(ok("get_mcp_status")["policy"], "standard");
  EXPECT_EQ(ok("preview_export")["policy"], "standard");
  db->set_string_setting("export_policy", "FULL");
  EXPECT_EQ(ok("get_mcp_status")["policy"], "standard");
  EXPECT_NE(rejected("set_export_policy", "{}").find("policy"), std::string::npos);
}

TEST_F(McpCommands, StatusRecordOnAFreshInstall) {
  json s = ok("get_mcp_status");
  // Parsed back into a sorted map: compare the reply text for the order.
  const std::string text = call("get_mcp_status").text;
  EXPECT_LT(text.find("\"running\""), text.find("\"socket_path\""));
  EXPECT_LT(text.find("\"socket_path\""), text.find("\"policy\""));
  EXPECT_LT(text.find("\"policy\""), text.find("\"relay_path\""));
  EXPECT_EQ(s["running"], false);
  EXPECT_EQ(s["socket_path"], sock().string());
  EXPECT_EQ(s["policy"], "standard");
  EXPECT_EQ(s["relay_path"], (fs::read_symlink("/proc/self/exe").parent_path() / "vellory-mcp").string());
}

TEST_F(McpCommands, SharingSwitchOpensAndClosesThePrivateSocket) {
  EXPECT_EQ(ok("set_mcp_enabled", R"({"enabled": false})"), nullptr) << "off while off";
  EXPECT_EQ(setting("mcp_enabled"), "false");

  EXPECT_EQ(ok("set_mcp_enabled", R"({"enabled": true})"), nullptr);
  EXPECT_EQ(setting("mcp_enabled"), "true");
  EXPECT_EQ(ok("get_mcp_status")["running"], true);
  struct stat st {};
  ASSERT_EQ(lstat(sock().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(stat(sock().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "the data folder is private";

  EXPECT_EQ(ok("set_mcp_enabled", R"({"enabled": true})"), nullptr) << "a second start keeps the one listener";
  EXPECT_EQ(ok("set_mcp_enabled", R"({"enabled": false})"), nullptr);
  EXPECT_EQ(setting("mcp_enabled"), "false");
  EXPECT_EQ(ok("get_mcp_status")["running"], false);
  EXPECT_FALSE(fs::exists(fs::symlink_status(sock())));
}

TEST_F(McpCommands, AFailedStartRejectsAndKeepsTheSettingAndTheFileInTheWay) {
  db->set_string_setting("mcp_enabled", "false");
  write_file(sock(), "not a socket");
  const std::string why = rejected("set_mcp_enabled", R"({"enabled": true})");
  EXPECT_EQ(why.rfind("could not open the socket at " + sock().string() + ": ", 0), 0u) << why;
  EXPECT_EQ(setting("mcp_enabled"), "false");
  EXPECT_EQ(ok("get_mcp_status")["running"], false);
  EXPECT_EQ(slurp(sock()), "not a socket") << "a file that is not our socket is never deleted";
}

TEST_F(McpCommands, ClientListReadsTheToolsFilesAndStamps) {
  // Cursor is installed as a desktop entry and holds the entry; Claude Code
  // is a program in ~/.local/bin; Claude is neither installed nor connected.
  write_file(home.root() / ".local/share/applications/cursor.desktop",
             "[Desktop Entry]\nType=Application\nName=Cursor\nExec=/opt/cursor/cursor %F\n");
  write_file(home.root() / ".local/bin/claude", "#!/bin/sh\n");
  write_file(cursor_config(), R"({"mcpServers": {"quillet": {"args": [], "command": "/x/vellory-mcp"}}})");
  write_file(home.root() / ".claude.json", R"({"mcpServers": {"quillet": {}}, "numStartups": 3})");
  db->set_string_setting("mcp_seen_claude_code", "500");
  db->set_string_setting("mcp_added_claude_code", "500");
  db->set_string_setting("mcp_seen_claude", "900");

  json list = ok("mcp_clients");
  ASSERT_EQ(list["clients"].size(), 3u);
  EXPECT_EQ(list["clients"][0]["id"], "claude");
  EXPECT_EQ(list["clients"][1]["id"], "cursor");
  EXPECT_EQ(list["clients"][2]["id"], "claude_code");
  EXPECT_EQ(client(list, "claude"), (json{{"id", "claude"},
                                          {"name", "Claude"},
                                          {"installed", false},
                                          {"connected", false},
                                          {"state", "off"},
                                          {"seen_at", 900},
                                          {"can_reopen", true},
                                          {"after", "Quit and reopen Claude, then ask it about your week."}}));
  json cursor = client(list, "cursor");
  EXPECT_EQ(cursor["installed"], true);
  EXPECT_EQ(cursor["connected"], true);
  EXPECT_EQ(cursor["state"], "added") << "connected but never heard from";
  EXPECT_EQ(cursor["seen_at"], nullptr);
  EXPECT_EQ(cursor["after"], "Reopen Cursor, then ask its agent about your work.");
  json code = client(list, "claude_code");
  EXPECT_EQ(code["installed"], true);
  EXPECT_EQ(code["state"], "connected");
  EXPECT_EQ(code["can_reopen"], false);
  EXPECT_EQ(code["after"], "Start a new Claude Code conversation, then ask it.");

  const std::string relay = fs::read_symlink("/proc/self/exe").parent_path().string() + "/vellory-mcp";
  EXPECT_EQ(list["snippet"], "{\n  \"mcpServers\": {\n    \"quillet\": {\n      \"args\": [],\n      \"command\": \"" +
                                 relay + "\"\n    }\n  }\n}");
  const std::string text = call("mcp_clients").text;
  const char* order[] = {"\"id\"", "\"name\"", "\"installed\"", "\"connected\"", "\"state\"", "\"seen_at\"",
                         "\"can_reopen\"", "\"after\""};
  for (size_t i = 1; i < std::size(order); ++i) EXPECT_LT(text.find(order[i - 1]), text.find(order[i])) << order[i];
}

// Claude Code is looked for where its installers put it, never on PATH:
// a "claude" found there may be any program of that name.
TEST_F(McpCommands, ClaudeCodeIsFoundInItsInstallFoldersOnly) {
  struct Case {
    const char* where;
    bool found;
  } cases[] = {{".local/bin/claude", true}, {".claude/local/claude", true}, {"bin/claude", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    const fs::path tool = home.root() / c.where;
    write_file(tool, "#!/bin/sh\n");
    fs::permissions(tool, fs::perms::owner_all);
    EXPECT_EQ(client(ok("mcp_clients"), "claude_code")["installed"], c.found);
    if (!c.found) {
      EXPECT_EQ(rejected("disconnect_mcp_client", R"({"id": "claude_code"})"),
                "Claude Code isn't installed on this computer.");
    }
    fs::remove(tool);
  }
}

TEST_F(McpCommands, StateFollowsTheSeenAndAddedStamps) {
  write_file(claude_config(), R"({"mcpServers": {"quillet": {"args": [], "command": "/x"}}})");
  struct Case {
    const char* seen;  // nullptr: no row
    const char* added;
    const char* state;
    json seen_at;
  } cases[] = {
      {"100", "100", "connected", 100}, {"100", "101", "added", 100},  {"100", nullptr, "connected", 100},
      {nullptr, "5", "added", nullptr}, {"0", nullptr, "added", nullptr}, {"-4", nullptr, "added", nullptr},
      {"+7", "-2", "connected", 7},    {"soon", nullptr, "added", nullptr},
  };
  for (const auto& c : cases) {
    db->set_string_setting("mcp_seen_claude", c.seen ? c.seen : "");
    db->set_string_setting("mcp_added_claude", c.added ? c.added : "");
    json row = client(ok("mcp_clients"), "claude");
    EXPECT_EQ(row["state"], c.state) << (c.seen ? c.seen : "-") << " / " << (c.added ? c.added : "-");
    EXPECT_EQ(row["seen_at"], c.seen_at) << (c.seen ? c.seen : "-");
  }
}

TEST_F(McpCommands, CursorEntryWithASpaceIsPointedAtTheProgramAndOtherServersStay) {
  write_file(cursor_config(),
             R"({"mcpServers": {"other": {"command": "/usr/bin/other", "env": {"TOKEN": "t"}},)"
             R"( "quillet": {"args": [], "command": "/opt/My Apps/vellory-mcp"}}, "theme": "dark"})");
  chmod(cursor_config().c_str(), 0600);
  ok("mcp_clients");
  json after = json::parse(slurp(cursor_config()));
  const std::string relay = fs::read_symlink("/proc/self/exe").parent_path().string() + "/vellory-mcp";
  EXPECT_EQ(after["mcpServers"]["quillet"], (json{{"args", json::array()}, {"command", relay}}));
  EXPECT_EQ(after["mcpServers"]["other"], (json{{"command", "/usr/bin/other"}, {"env", {{"TOKEN", "t"}}}}));
  EXPECT_EQ(after["theme"], "dark");
  struct stat st {};
  ASSERT_EQ(stat(cursor_config().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "a rewrite keeps the file's permissions";
  EXPECT_TRUE(fs::exists(home.root() / ".cursor/mcp.json.before-quillet"));
  EXPECT_FALSE(fs::exists(home.root() / ".cursor/mcp.quillet-tmp"));
}

TEST_F(McpCommands, DisconnectRemovesOnlyTheEntry) {
  write_file(claude_config(), R"({"globalShortcut": "Ctrl+Space", "mcpServers": {"files": {"command": "/bin/files"},)"
                              R"( "quillet": {"args": [], "command": "/x"}}})");
  EXPECT_EQ(ok("disconnect_mcp_client", R"({"id": "claude"})"), nullptr);
  EXPECT_EQ(json::parse(slurp(claude_config())),
            (json{{"globalShortcut", "Ctrl+Space"}, {"mcpServers", {{"files", {{"command", "/bin/files"}}}}}}));
  EXPECT_FALSE(fs::exists(claude_config().parent_path() / "claude_desktop_config.quillet-tmp"));

  // No file: nothing to do, and nothing is created.
  EXPECT_EQ(ok("disconnect_mcp_client", R"({"id": "cursor"})"), nullptr);
  EXPECT_FALSE(fs::exists(cursor_config()));

  // A file that is not JSON is left as it is, and the user is told.
  write_file(cursor_config(), "{\"mcpServers\": {\"quillet\": {}},");
  EXPECT_EQ(rejected("disconnect_mcp_client", R"({"id": "cursor"})"),
            cursor_config().string() + " isn't valid JSON, so Quillet left it alone. Fix or remove it, then try again.");
  EXPECT_EQ(slurp(cursor_config()), "{\"mcpServers\": {\"quillet\": {}},");
  // A key written twice would lose one of its values on rewriting.
  write_file(cursor_config(), R"({"mcpServers": {"quillet": {}}, "a": 1, "a": 2})");
  EXPECT_NE(rejected("disconnect_mcp_client", R"({"id": "cursor"})").find("isn't valid JSON"), std::string::npos);

  EXPECT_EQ(rejected("disconnect_mcp_client", R"({"id": "zed"})"), "zed isn't an app Quillet can connect to.");
}

TEST_F(McpCommands, DisconnectClaudeCodeRunsItsOwnCommandLine) {
  EXPECT_EQ(rejected("disconnect_mcp_client", R"({"id": "claude_code"})"),
            "Claude Code isn't installed on this computer.");

  const fs::path tool = home.root() / ".local/bin/claude";
  const fs::path args = home.root() / "args.txt";
  auto install = [&](const std::string& body) {
    write_file(tool, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + args.string() + "'\n" + body);
    fs::permissions(tool, fs::perms::owner_all);
  };
  install("exit 0\n");
  EXPECT_EQ(ok("disconnect_mcp_client", R"({"id": "claude_code"})"), nullptr);
  EXPECT_EQ(slurp(args), "mcp|remove|--scope|user|quillet|");

  install("echo '  no such server  ' >&2\nexit 1\n");
  EXPECT_EQ(ok("disconnect_mcp_client", R"({"id": "claude_code"})"), nullptr) << "a failure with the entry gone";
  write_file(home.root() / ".claude.json", R"({"mcpServers": {"quillet": {"command": "/x"}}})");
  EXPECT_EQ(rejected("disconnect_mcp_client", R"({"id": "claude_code"})"), "Claude Code said: no such server");

  write_file(tool, "not a program");
  fs::permissions(tool, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(rejected("disconnect_mcp_client", R"({"id": "claude_code"})").rfind("Couldn't run Claude Code: ", 0), 0u);
}

TEST_F(McpCommands, AFailedClaudeCodeRemoveSucceedsOnlyWhenItsStateFileShowsTheEntryGone) {
  const fs::path tool = home.root() / ".local/bin/claude";
  write_file(tool, "#!/bin/sh\necho 'no such server' >&2\nexit 1\n");
  fs::permissions(tool, fs::perms::owner_all);
  const fs::path state = home.root() / ".claude.json";
  enum class Kind { text, none, loop, pipe };
  struct Case {
    const char* name;
    Kind kind;
    const char* text;
    bool succeeds;
  } cases[] = {
      {"entry present", Kind::text, R"({"mcpServers": {"quillet": {"command": "/x"}}})", false},
      {"entry absent", Kind::text, R"({"mcpServers": {"files": {}}})", true},
      {"no file", Kind::none, "", true},
      {"a key written twice", Kind::text, R"({"mcpServers": {"files": {}}, "a": 1, "a": 2})", false},
      {"a link to itself, unreadable even by root", Kind::loop, "", false},
      {"a pipe", Kind::pipe, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(state);
    if (c.kind == Kind::text) write_file(state, c.text);
    if (c.kind == Kind::loop) fs::create_symlink(state, state);
    if (c.kind == Kind::pipe) {
      ASSERT_EQ(::mkfifo(state.c_str(), 0600), 0);
    }
    const Result<void> r = without_waiting_on({state}, [] { return mcp_clients::disconnect("claude_code"); });
    if (c.succeeds) {
      EXPECT_TRUE(r) << r.error();
    } else {
      EXPECT_EQ(r ? std::string("succeeded") : r.error(), "Claude Code said: no such server");
    }
  }
}

TEST_F(McpCommands, APipeInAToolsFilePlaceReadsAsUnreadable) {
  const std::vector<fs::path> pipes = {claude_config(), cursor_config(), home.root() / ".claude.json"};
  for (const auto& p : pipes) {
    fs::create_directories(p.parent_path());
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
  }
  const json list = without_waiting_on(pipes, [&] { return ok("mcp_clients"); });
  ASSERT_EQ(list["clients"].size(), 3u);
  for (const auto& c : list["clients"]) EXPECT_EQ(c["state"], "off") << c["id"];
  EXPECT_EQ(without_waiting_on(pipes, [&] { return rejected("disconnect_mcp_client", R"({"id": "cursor"})"); }),
            "Couldn't read " + cursor_config().string() + ": not a regular file");
}

TEST_F(McpCommands, PreviewListsTenOpenLoopsUnderThePolicy) {
  // The newest loop is done: it comes first in the listing and is skipped.
  std::string done;
  for (int i = 0; i < 26; ++i) {
    storage::NewTask t;
    t.at = 1'700'000'000'000 + i;
    t.description = fmt::format("Send the deck number {} to ann{}@example.com", i, i);
    t.source_app_name = "Mail";
    t.source_snippet = "snippet";
    t.confidence = "high";
    auto made = storage::insert_task_at(*db, t);
    if (i == 25) {
      storage::update_task_status(*db, made.id, "done");
      done = made.id;
    }
  }
  json p = ok("preview_export");
  ASSERT_EQ(p["tasks"].size(), 10u);
  EXPECT_EQ(p["people"], json::array());
  EXPECT_EQ(p["mail"], json::array());
  EXPECT_EQ(p["tasks"][0]["created_at"], 1'700'000'000'024);
  for (const auto& row : p["tasks"]) {
    EXPECT_NE(row["id"], done);
    EXPECT_EQ(row["status"], "open");
    EXPECT_EQ(row["app"], "Mail");
    EXPECT_EQ(row["contact"], nullptr);
    EXPECT_EQ(row["deadline"], nullptr);
    EXPECT_NE(row["description"].get<std::string>().find("to [email]"), std::string::npos) << row;
  }
  const std::string text = call("preview_export").text;
  EXPECT_LT(text.find("\"policy\""), text.find("\"tasks\""));
  EXPECT_LT(text.find("\"tasks\""), text.find("\"people\""));
  EXPECT_LT(text.find("\"people\""), text.find("\"mail\""));

  ok("set_export_policy", R"({"policy": "minimal"})");
  p = ok("preview_export");
  EXPECT_EQ(p["policy"], "minimal");
  EXPECT_EQ(p["tasks"][0]["description"], "[withheld]");
}

TEST_F(McpCommands, ConnectWritesEachToolsEntryAndStampsIt) {
  EXPECT_EQ(rejected("connect_mcp_client", R"({"id": "claude"})"),
            "This copy of Quillet is missing the helper other apps use. Reinstall Quillet from https://quillet.app.");
  EXPECT_FALSE(setting("mcp_enabled")) << "nothing is switched on for a missing program";

  const fs::path relay = home.root() / "Quillet App/vellory-mcp";
  write_file(relay, "");
  const auto connect = [&](const char* id) { return commands::connect_mcp_client_body(app, *db, id, relay.string()); };
  ASSERT_TRUE(connect("claude"));
  EXPECT_EQ(setting("mcp_enabled"), "true");
  EXPECT_TRUE(mcp_socket::running());
  EXPECT_TRUE(setting("mcp_added_claude"));
  EXPECT_EQ(json::parse(slurp(claude_config())),
            json({{"mcpServers", {{"quillet", {{"args", json::array()}, {"command", relay.string()}}}}}}))
      << "Claude keeps the path with its space";
  EXPECT_FALSE(fs::exists(claude_config().parent_path() / "claude_desktop_config.json.before-quillet"));

  write_file(cursor_config(), R"({"mcpServers": "broken", "theme": "dark"})");
  ASSERT_TRUE(connect("cursor"));
  const std::string backup = (home.root() / ".cursor/mcp.json.before-quillet").string();
  EXPECT_EQ(slurp(backup), R"({"mcpServers": "broken", "theme": "dark"})");
  const json cursor = json::parse(slurp(cursor_config()));
  EXPECT_EQ(cursor["theme"], "dark");
  EXPECT_EQ(cursor["mcpServers"]["quillet"]["command"], (home.root() / ".quillet/vellory-mcp").string())
      << "Cursor gets the link without a space";
  EXPECT_EQ(fs::read_symlink(home.root() / ".quillet/vellory-mcp"), relay);
  ASSERT_TRUE(connect("cursor"));
  EXPECT_EQ(slurp(backup), R"({"mcpServers": "broken", "theme": "dark"})") << "the backup is made once";

  write_file(claude_config(), " \n\t");
  ASSERT_TRUE(connect("claude")) << "white space reads as an empty file";
  write_file(claude_config(), "[1, 2]");
  auto refused = connect("claude");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), claude_config().string() + " isn't a settings object, so Quillet left it alone.");
  EXPECT_EQ(slurp(claude_config()), "[1, 2]");
  EXPECT_EQ(connect("zed").error(), "zed isn't an app Quillet can connect to.");
}

TEST_F(McpCommands, ConnectClaudeCodeRunsItsOwnCommandLine) {
  const fs::path relay = home.root() / "app/vellory-mcp";
  write_file(relay, "");
  EXPECT_EQ(commands::connect_mcp_client_body(app, *db, "claude_code", relay.string()).error(),
            "Claude Code isn't installed on this computer.");
  const fs::path tool = home.root() / ".local/bin/claude";
  const fs::path calls = home.root() / "calls.txt";
  auto install = [&](const std::string& body) {
    write_file(tool, "#!/bin/sh\nprintf '%s|' \"$@\" >> '" + calls.string() + "'\necho >> '" + calls.string() +
                         "'\n" + body);
    fs::permissions(tool, fs::perms::owner_all);
    fs::remove(calls);
  };
  install("exit 0\n");
  ASSERT_TRUE(commands::connect_mcp_client_body(app, *db, "claude_code", relay.string()));
  EXPECT_EQ(slurp(calls), "mcp|remove|--scope|user|quillet|\nmcp|add|--scope|user|quillet|--|" + relay.string() + "|\n");
  EXPECT_TRUE(setting("mcp_added_claude_code"));

  install("[ \"$2\" = add ] && { echo ' already exists ' >&2; exit 1; }\nexit 0\n");
  EXPECT_EQ(mcp_clients::connect("claude_code", relay.string()).error(), "Claude Code said: already exists");
}

// A desktop tool that is only a script: its process is named "cursor" and
// it notes the environment it was started with. The test looks at all of
// this user's "cursor" processes, so two test runs of one user (two
// checkouts side by side) take turns through a lock of that user.
class McpReopen : public McpCommands {
 protected:
  McpReopen() {
    const fs::path bin = home.root() / "tools/cursor";
    write_file(bin, "#!/bin/sh\n/usr/bin/env > '" + (home.root() / "env.txt").string() + "'\n" + kLinger);
    fs::permissions(bin, fs::perms::owner_all);
    write_file(home.root() / ".local/share/applications/cursor.desktop",
               "[Desktop Entry]\nType=Application\nName=Cursor\nExec=" + bin.string() + " %F\n");
    waits.clock = &clock;
    // Each wait moves the clock and lets real time pass for the processes.
    waits.sleep = [this](int64_t ms) {
      clock.advance_ms(ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
  }
  ~McpReopen() override {
    for (const auto& p : processes::own_named({"cursor"})) kill(p.pid, SIGKILL);
    // The next run waits for these to be gone, not only killed.
    for (int i = 0; i < 100 && !processes::own_named({"cursor"}).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The tool's processes once it has settled: the script forks a moment
  // for each command it runs, and each fork carries its name until exec.
  static std::vector<processes::Process> settled() {
    auto found = processes::own_named({"cursor"});
    for (int i = 0; i < 100 && found.size() != 1; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      found = processes::own_named({"cursor"});
    }
    return found;
  }
  // The tool stays up a minute, on output of its own: a child holding the
  // test's output open would keep the test program from ending until then.
  static constexpr const char* kLinger = "/bin/sleep 60 </dev/null >/dev/null 2>&1\n";
  testsupport::UserLock turn{"cursor-test"};
  vclock::ManualClock clock;
  mcp_clients::Waits waits;
};

// One test: every case looks at all of this user's "cursor" processes, so
// two such tests running at once would see each other's.
TEST_F(McpReopen, ReopensAToolWithoutTheNodeSwitchAndLeavesOneThatWillNotQuit) {
  EXPECT_EQ(mcp_clients::reopen("claude_code", waits).error(), "That one has no window to reopen.");
  setenv("ELECTRON_RUN_AS_NODE", "1", 1);
  EXPECT_FALSE(mcp_clients::is_running("Cursor"));
  auto opened = mcp_clients::reopen("cursor", waits);
  ASSERT_TRUE(opened) << "not running: opened at once: " << opened.error();
  auto first = settled();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(mcp_clients::is_running("Cursor"));
  EXPECT_EQ(slurp(home.root() / "env.txt").find("ELECTRON_RUN_AS_NODE"), std::string::npos);
  unsetenv("ELECTRON_RUN_AS_NODE");

  ASSERT_TRUE(mcp_clients::reopen("cursor", waits));
  auto second = settled();
  ASSERT_EQ(second.size(), 1u) << "the old one was quit";
  EXPECT_NE(second[0].pid, first[0].pid);

  // The next one ignores SIGTERM, as a tool asking about unsaved work does.
  write_file(home.root() / "tools/cursor", std::string("#!/bin/sh\ntrap '' TERM\n") + kLinger);
  ASSERT_TRUE(mcp_clients::reopen("cursor", waits));
  const int64_t before = clock.mono_ns();
  EXPECT_EQ(mcp_clients::reopen("cursor", waits).error(),
            "Cursor is still open. It may be asking about unsaved work. Quit it yourself, then open it again.");
  EXPECT_GE(clock.mono_ns() - before, 30'000'000'000LL) << "it waited 30 s on the given clock";
  EXPECT_TRUE(mcp_clients::is_running("Cursor"));
}

}  // namespace
