// Updates through the real program and its main window in headless
// Chromium: a loopback manifest offers a newer release whose source archive
// is signed by the minisign program; Settings' check fetches and verifies
// it, the banner shows in Settings and Today, and its button hands the
// updates folder to the desktop's opener (xdg-open). Nothing is unpacked or run.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "tests/app/child.h"
#include "tests/app/page_driver.h"
#include "tests/app/xvfb.h"
#include "tests/support/minisign_signer.h"

namespace {

using namespace testapp;
using nlohmann::json;

TEST(UpdaterProgram, ASignedReleaseIsFetchedVerifiedAndShown) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  if (!have("chromium") || !have("node") || !have("minisign")) GTEST_SKIP() << "chromium, node or minisign missing";
  ASSERT_TRUE(fs::exists(kNodeDir + "/node_modules/playwright-core")) << "run scripts/test.sh";
  testsupport::TempHome home;
  testapp::past_first_run();
  testsupport::MinisignSigner signer(home.root());
  const fs::path archive = home.root() / "quillet-9.0.0.tar.gz";
  std::ofstream(archive, std::ios::binary) << "the source of the next release";
  const std::string sig = signer.sign(archive, false, "file:quillet-9.0.0.tar.gz version:9.0.0");

  testsupport::LoopbackServer backend{std::chrono::seconds(240)};
  backend.route("/dl/quillet-9.0.0.tar.gz", std::nullopt, testsupport::Reply::with(200, "the source of the next release"));
  backend.route("/v1/updates/latest.json", std::nullopt,
                testsupport::Reply::json(200, json{{"version", "v9.0.0"},
                                                   {"notes", "Better answers"},
                                                   {"pub_date", "2026-12-01T10:00:00Z"},
                                                   {"platforms",
                                                    {{"linux-source",
                                                      {{"url", backend.base_url() + "/dl/quillet-9.0.0.tar.gz"},
                                                       {"signature", base64::encode(sig)}}}}}}
                                                     .dump()));
  const fs::path addresses = home.root() / "endpoints.json";
  std::ofstream(addresses) << json{{"update_manifest", backend.base_url() + "/v1/updates/latest.json"},
                                   {"update_public_key", signer.key_config()}}
                                  .dump();
  // The desktop's opener is a stand-in that notes what it was given.
  const fs::path opened = home.root() / "opened.log";
  const fs::path bin = home.root() / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + opened.string() + "'\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // The child takes the first PATH of its environment: set ours.
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  Child app({"--headless"}, {"NIMBO_PROXY_URL=" + backend.base_url(), "QUILLET_ENDPOINTS=" + addresses.string()});
  ::setenv("PATH", path.c_str(), 1);
  PageDriver page(home, app);
  auto seen = page.run_driver("drive_updates.mjs");
  EXPECT_FALSE(seen.contains("error")) << seen.dump(2) << app.output();
  EXPECT_EQ(seen["problems"], json::array()) << seen.dump(2);
  EXPECT_EQ(seen["settings_banner"], "Quillet 9.0.0 is downloaded and its signature checked.");
  EXPECT_EQ(seen["today_banner"], "Quillet 9.0.0 is downloaded and its signature checked.");
  const fs::path updates = home.root() / ".local/share/Quillet/updates";
  EXPECT_TRUE(fs::exists(updates / "quillet-9.0.0.tar.gz"));
  app.wait_for_text("[updater] 9.0.0 is in " + updates.string() + "; build it with the README's command");
  // The opener runs on its own; its note may still be on its way.
  std::string line;
  for (int i = 0; i < 500 && line.empty(); ++i) {
    std::getline(std::ifstream(opened), line);
    if (line.empty()) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(line, updates.string());
  EXPECT_EQ(app.stop(SIGTERM), 0);
}

}  // namespace
