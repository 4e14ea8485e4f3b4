// The video editor's connection, status and agent calls against the SDK's
// server standing in for the editor, with the token in the test keyring
// (these tests share the keyring item, so they live with the other
// program tests, one at a time).
#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/keychain.h"
#include "core/log.h"
#include "platform/keyring.h"
#include "storage/tasks_fixture.h"
#include "support/temp_home.h"
#include "tests/writing/edits_fake.h"
#include "writing/clips_known.h"
#include "writing/edits.h"
#include "writing/edits_agents.h"
#include "writing/edits_mcp.h"

namespace {

using nlohmann::json;
using edits_test::EditorFake;
namespace fs = std::filesystem;

constexpr const char* kSixteen = "0123456789abcdef";

std::optional<std::string> stored() {
  auto item = keyring::lookup(keychain::kService, edits::kTokenItem);
  return item ? *item : std::nullopt;
}

class EditsConnection : public tasks_test::LoopStoreTest {
 protected:
  EditsConnection() {
    edits::disconnect();
    setenv("TZ", "UTC", 1);
    tzset();
  }
  ~EditsConnection() override {
    edits::disconnect();
    endpoints::set(saved);
  }
  // Nothing listens at the editor's address.
  void nobody_home() {
    testsupport::LoopbackServer gone_soon;
    auto t = endpoints::get();
    t.edits_mcp = gone_soon.base_url() + "/mcp";
    endpoints::set(t);
  }
  void clip(const std::string& relative, int64_t mtime_s) {
    const fs::path p = edits::clips_dir() / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "not a movie";
    struct utimbuf t {static_cast<time_t>(mtime_s), static_cast<time_t>(mtime_s)};
    utime(p.c_str(), &t);
  }
  json agent(std::string_view tool, const json& args = json::object()) {
    return json::parse(edits::agent_call(s, tool, args));
  }
  testsupport::TempHome home;
  endpoints::Table saved = endpoints::get();
};

TEST_F(EditsConnection, ConnectChecksTheTokenStoresItTrimmedAndDropsARefusedOne) {
  EditorFake fake({"--json"}, kSixteen);
  NEED_EDITOR_FAKE(fake);
  fake.use();
  auto short_one = edits::connect("  0123456789abcde \n");
  ASSERT_FALSE(short_one);
  EXPECT_EQ(short_one.error(), "That doesn't look like Edits' access token. Copy it from Edits > Settings > Automation.");
  EXPECT_FALSE(stored());

  vlog::Capture log;
  auto done = edits::connect(std::string("\t") + kSixteen + "\n");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(edits::to_json(*done).dump(), R"({"screen":"{\"screen\":\"home\",\"project\":null}"})");
  EXPECT_EQ(stored(), kSixteen);
  EXPECT_TRUE(fs::is_directory(edits::clips_dir()));
  EXPECT_TRUE(fs::is_directory(edits::exports_dir()));
  EXPECT_EQ(log.text().find(kSixteen), std::string::npos);
  EXPECT_NE(log.text().find("[edits] connected\n"), std::string::npos);
  // Nothing reached the editor before the form was checked.
  EXPECT_EQ(fake.seen(3).size(), 3u);

  auto wrong = edits::connect("fedcba9876543210");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "Edits refused the access token. Paste the current one from Edits' settings.");
  EXPECT_FALSE(stored()) << "the refused token replaced the good one and was deleted";

  nobody_home();
  auto closed = edits::connect(kSixteen);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(),
            "Edits isn't running, or its automation server is off. Open Edits, switch on Enable Automation Server, "
            "and try again.");
  EXPECT_FALSE(stored());
}

TEST_F(EditsConnection, WithoutATokenNothingReachesTheEditor) {
  EditorFake fake({"--json"}, kSixteen);
  NEED_EDITOR_FAKE(fake);
  fake.use();
  EXPECT_EQ(edits::call("appState", json::object()).error(), "Edits isn't connected.");
  EXPECT_EQ(edits::list_tools().error(), "Edits isn't connected.");
  EXPECT_EQ(edits::tool_lines().error(), "Edits isn't connected.");
  EXPECT_EQ(agent("__tools"), json({{"error", "Edits is not connected on this computer."}}));
  EXPECT_EQ(edits::status_line(s),
            "Edits: not connected on this computer (Settings > Connections > Edits), so no video editing.");
  const auto status = edits::to_json(edits::status(s));
  EXPECT_EQ(status["connected"], false);
  EXPECT_EQ(status["running"], true) << "the port answers";
  EXPECT_EQ(status["server"], false);
  for (const char* k : {"screen", "tools", "trouble"}) EXPECT_TRUE(status[k].is_null()) << k;
  EXPECT_TRUE(fs::is_directory(edits::clips_dir()));
  EXPECT_TRUE(fs::is_directory(edits::exports_dir()));
  EXPECT_EQ(status["clips_dir"], edits::clips_dir().string());
  EXPECT_EQ(fake.seen(0).size(), 0u);
}

TEST_F(EditsConnection, StatusReadsTheScreenAndCountsTheTools) {
  struct Case {
    const char* state;
    json screen;
  } cases[] = {
      {R"({"screen":"editor","clips":3})", "editor"},
      {"The home screen, with three projects and a new one", "The home screen, with three projects and"},
      {R"({"screen":7})", R"({"screen":7})"},
  };
  for (const auto& c : cases) {
    EditorFake fake({"--sse", std::string("--state=") + c.state}, kSixteen);
    NEED_EDITOR_FAKE(fake);
    fake.use();
    ASSERT_TRUE(keychain::set_item(edits::kTokenItem, kSixteen));
    const auto status = edits::to_json(edits::status(s));
    EXPECT_EQ(status["connected"], true);
    EXPECT_EQ(status["server"], true);
    EXPECT_EQ(status["screen"], c.screen) << c.state;
    EXPECT_EQ(status["tools"], 4);
    EXPECT_TRUE(status["trouble"].is_null());
  }
  // A stored token the editor refuses: the trouble, no screen.
  EditorFake other({"--json"}, "another-token-of-mine");
  NEED_EDITOR_FAKE(other);
  other.use();
  const auto refused = edits::to_json(edits::status(s));
  EXPECT_EQ(refused["trouble"], "Edits refused the access token. Paste the current one from Edits' settings.");
  EXPECT_TRUE(refused["screen"].is_null());
  EXPECT_TRUE(refused["tools"].is_null());
}

TEST_F(EditsConnection, AutoOpenIsOnOnlyWhenAbsentOrExactlyOn) {
  EXPECT_TRUE(edits::auto_open(s));
  for (const char* v : {"On", "off", "", "yes"}) {
    s.set_string_setting("edits_auto_open", v);
    EXPECT_FALSE(edits::auto_open(s)) << v;
  }
  edits::set_auto_open(s, true);
  EXPECT_EQ(s.get_string_setting("edits_auto_open"), "on");
  edits::set_auto_open(s, false);
  EXPECT_EQ(s.get_string_setting("edits_auto_open"), "off");
}

TEST_F(EditsConnection, AgentsCallToolsAndBuiltIns) {
  EditorFake fake({"--sse"}, kSixteen);
  NEED_EDITOR_FAKE(fake);
  fake.use();
  ASSERT_TRUE(keychain::set_item(edits::kTokenItem, kSixteen));

  vlog::Capture log;
  EXPECT_EQ(edits::agent_call(s, "trim", json{{"start", 1}, {"end", 2}}),
            R"({"is_error":false,"text":"{\"trimmed\":[1,2]}"})")
      << "pretty JSON comes back compact";
  EXPECT_EQ(agent("cut", json{{"at", 3}})["text"], "cut at 3\nready");
  EXPECT_NE(log.text().find("[edits] cut "), std::string::npos);
  EXPECT_NE(log.text().find(" -> ok: "), std::string::npos) << log.text();

  struct Pictures {
    int count, size;
    size_t kept;
  } pictures[] = {{7, 100, 6}, {2, 2'000'000, 1}, {1, 2'500'000, 0}};
  for (const auto& p : pictures) {
    const json a = agent("frames", json{{"count", p.count}, {"size", p.size}});
    ASSERT_TRUE(a.contains("images")) << p.count;
    EXPECT_EQ(a["images"].size(), p.kept) << p.count << " of " << p.size;
    if (p.kept) { EXPECT_EQ(a["images"][0], json({{"b64", std::string(p.size, 'A')}, {"mime", "image/jpeg"}})); }
  }
  EXPECT_FALSE(agent("cut").contains("images"));

  EXPECT_EQ(agent("__tools")["text"], "appState() \ntrim(end, start) [editor]\ncut(at) \nframes(count, size) [editor]");
  EXPECT_TRUE(agent("__tool", json{{"name", "cut"}})["text"].get<std::string>().starts_with(
      "cut: Cuts at the playhead\nARGUMENTS (JSON schema):\n{\n  \""));
  for (const char* name : {"Cut", "cut "})
    EXPECT_EQ(agent("__tool", json{{"name", name}})["text"],
              std::string("No tool called ") + name +
                  " on this screen. The tools change between the home screen and the editor; list them again.");
  EXPECT_EQ(agent("__learned", json{{"lines", {"Cut it."}}}),
            json({{"error", "lines must be a list of sentences; drop, a list of the tags of old lines they replace."}}));
  auto missing = agent("no_such_tool");
  EXPECT_TRUE(missing.contains("error") || missing.value("is_error", false)) << missing.dump();
}

TEST_F(EditsConnection, FoldersForAGoalAndForNone) {
  EditorFake fake({"--json"}, kSixteen);
  NEED_EDITOR_FAKE(fake);
  fake.use();
  ASSERT_TRUE(keychain::set_item(edits::kTokenItem, kSixteen));
  // Eight folders, newest last written; Trip is the oldest.
  clip("Trip/b.mov", 1'700'000'100);
  clip("Trip/a.mov", 1'700'000'000);
  for (int i = 1; i <= 7; ++i) clip("Day " + std::to_string(i) + "/x.mov", 1'700'100'000 + i * 1000);
  clip("loose.mov", 1'700'200'000);

  // Without a clips watch record the goal marks nothing.
  (void)agent("__folders", json{{"goal", "Edit the TRIP video"}});
  EXPECT_FALSE(clips_watch::load_known(s));
  clips_watch::save_known(s, {{"Day 1"}, {}});
  const std::string trip = agent("__folders", json{{"goal", "Edit the TRIP video"}})["text"];
  EXPECT_EQ(clips_watch::load_known(s)->folders, (std::vector<std::string>{"Day 1", "Trip"}));
  const std::string clips = edits::clips_dir().string();
  EXPECT_TRUE(trip.starts_with("CLIPS FOLDER " + clips + " (10): a folder holds one video's clips; a clip's full path "
                               "is this folder plus its path below.\n- in no folder (1 clip, recorded 17 Nov): "
                               "another video's clips, not listed\n"))
      << trip;
  EXPECT_NE(trip.find("\n- folder \"Trip\" (2 clips, recorded 14 Nov), in the order recorded: Trip/a.mov, Trip/b.mov\n"
                      "EXPORTS FOLDER " + edits::exports_dir().string() +
                      "\nHOW THEY MAKE VIDEOS: nothing learned yet; cut by the platform's rules and the skill."),
            std::string::npos)
      << trip;
  EXPECT_NE(trip.find("- folder \"Day 7\" (1 clip, recorded 16 Nov): another video's clips, not listed"),
            std::string::npos);

  const std::string all = agent("__folders")["text"];
  EXPECT_NE(all.find("- folder \"Day 3\" (1 clip, recorded 16 Nov), in the order recorded: Day 3/x.mov"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("- folder \"Day 2\" (1 clip, recorded 16 Nov): another video's clips, not listed"),
            std::string::npos);
  EXPECT_NE(all.find("- folder \"Trip\" (2 clips, recorded 14 Nov): another video's clips, not listed"),
            std::string::npos);
}

TEST_F(EditsConnection, StatusLineNamesEightFoldersAndSaysWhetherItOpens) {
  for (int i = 1; i <= 10; ++i) clip("Folder " + std::to_string(i) + "/x.mov", 1'699'990'000 + i * 1000);
  ASSERT_TRUE(keychain::set_item(edits::kTokenItem, kSixteen));
  nobody_home();
  const std::string line = edits::status_line(s);
  EXPECT_TRUE(line.starts_with("Edits: connected on this computer; the app is closed (it opens by itself when a job "
                               "starts). Video editing jobs run with start_job at edits://reel, edits://long or "
                               "edits://cinematic. FOOTAGE on this computer, newest first, a folder for each video: "
                               "folder \"Folder 10\" (1 clip, recorded 14 Nov); folder \"Folder 9\""))
      << line;
  EXPECT_TRUE(line.ends_with("folder \"Folder 3\" (1 clip, recorded 14 Nov); and 2 older folders.")) << line;
  edits::set_auto_open(s, false);
  EXPECT_NE(edits::status_line(s).find("the app is closed (ask the person to open Edits; it does not open by itself)"),
            std::string::npos);
  EXPECT_EQ(agent("__tools"),
            json({{"error", "Edits is closed, and it is not allowed to open by itself. Ask the person to open Edits."}}));
  edits::set_auto_open(s, true);
  EXPECT_EQ(agent("__tools"), json({{"error", "Edits would not open on this computer. Ask the person to open Edits "
                                              "and switch on its automation server."}}));
}

}  // namespace
