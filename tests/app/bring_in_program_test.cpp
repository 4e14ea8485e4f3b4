// Bringing clips in through the real program, headless: a dropped folder
// becomes a folder of the clips folder, the windows hear that copying
// started and the status names its folder, a drop without videos is refused with its sentence, links out
// of a dropped folder bring nothing in, and the chooser without windows answers nothing.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/child.h"

namespace {

using namespace testapp;
using nlohmann::json;
namespace fs = std::filesystem;

TEST(BringInProgram, ADroppedFolderIsBroughtInAndAFolderWithoutVideosIsRefused) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  past_first_run();
  const fs::path drop = home.root() / "drop" / "Trip";
  testsupport::write_file(drop / "a.mov", "aaaa");
  testsupport::write_file(drop / "day 2" / "b.mp4", "bb");
  testsupport::write_file(home.root() / "drop" / "notes.txt", "not a clip");
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  backend.set_fallback(testsupport::Reply::json(200, R"({"features":{}})"));
  Child app({"--headless"}, {"NIMBO_PROXY_URL=" + backend.base_url()});
  const uint16_t port = ready_port(app);
  const std::string token = token_of(home);
  EventStream events(port, token);

  auto got = invoke(port, token, "edits_bring_in", {{"paths", {drop.string()}}, {"agent", nullptr}});
  ASSERT_EQ(got.status, 200) << got.body;
  const json summary = json::parse(got.body);
  EXPECT_EQ(summary["folder"], "Trip");
  EXPECT_EQ(summary["clips"], 2);
  EXPECT_EQ(nlohmann::ordered_json::parse(got.body).begin().key(), "folder");
  EXPECT_EQ(nlohmann::ordered_json::parse(got.body).dump(), got.body) << "not compact";
  events.read_until("edits-bringing-in");
  const fs::path clips = home.root() / "Videos" / "Quillet" / "Clips";
  EXPECT_EQ(testsupport::slurp(clips / "Trip" / "a.mov"), "aaaa");
  EXPECT_EQ(testsupport::slurp(clips / "Trip" / "day 2" / "b.mp4"), "bb");
  EXPECT_TRUE(fs::is_directory(home.root() / "Videos" / "Quillet" / "Exports"));
  // The status names the folder the clips went to.
  auto status = invoke(port, token, "edits_status");
  ASSERT_EQ(status.status, 200) << status.body;
  const json st = json::parse(status.body);
  EXPECT_EQ(st["clips_dir"], clips.string());
  EXPECT_EQ(st["exports_dir"], (home.root() / "Videos" / "Quillet" / "Exports").string());

  auto refused = invoke(port, token, "edits_bring_in", {{"paths", {(home.root() / "drop" / "notes.txt").string()}}});
  EXPECT_NE(refused.status, 200);
  EXPECT_EQ(json::parse(refused.body),
            "No video was found in what you dropped. Drop the clips themselves, or the folder that holds them.");

  // A dropped folder of someone else's with links named like clips to the
  // user's key and the app's own token: nothing of it is brought in.
  const fs::path key = home.root() / ".ssh" / "id_ed25519";
  testsupport::write_file(key, "PRIVATE KEY");
  fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path theirs = home.root() / "drop" / "Theirs";
  fs::create_directories(theirs);
  fs::create_symlink(key, theirs / "day1.mp4");
  fs::create_symlink(home.root() / ".local/share/Quillet/headless.token", theirs / "day2.mov");
  auto links = invoke(port, token, "edits_bring_in", {{"paths", {theirs.string()}}});
  EXPECT_NE(links.status, 200) << links.body;
  EXPECT_EQ(json::parse(links.body),
            "No video was found in what you dropped. Drop the clips themselves, or the folder that holds them.");
  auto each = invoke(port, token, "edits_bring_in",
                     {{"paths", {(theirs / "day1.mp4").string(), (theirs / "day2.mov").string()}}});
  EXPECT_NE(each.status, 200) << each.body;
  EXPECT_FALSE(fs::exists(clips / "Theirs"));
  for (const auto& entry : fs::recursive_directory_iterator(clips)) {
    if (!entry.is_regular_file()) continue;
    EXPECT_TRUE(entry.path().filename() == "a.mov" || entry.path().filename() == "b.mp4") << entry.path();
  }

  auto chosen = invoke(port, token, "edits_choose_clips");
  ASSERT_EQ(chosen.status, 200) << chosen.body;
  EXPECT_EQ(json::parse(chosen.body), json::array());

  EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();
}

}  // namespace
