// Posts through the real program on the desktop rig: Chromium shows an X
// page (served on loopback under the site's own name) while the headless
// program captures; after the stop the store holds the post and not its
// advertisement neighbour.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "app/child.h"
#include "core/db_lock.h"
#include "storage/social/social.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "support/own_process.h"
#include "tests/capture/rig.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Reply;

TEST(SocialProgram, AnXPostOnScreenIsStoredAndItsAdIsNot) {
  if (testsupport::ran_in_own_process()) return;
  testsupport::TempHome home;
  rig::Desktop desktop;
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  rig::Keyring keyring{home.root()};
  ASSERT_TRUE(keyring.ready()) << "the rig's keyring never came up";
  testsupport::LoopbackServer backend{std::chrono::seconds(600)}, site{std::chrono::seconds(600)};
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));
  site.set_responder([](const testsupport::RecordedRequest& req) -> std::optional<Reply> {
    if (req.target != "/home") return Reply::with(404, "not here", {{"Content-Type", "text/plain"}});
    std::ifstream in(std::string(QUILLET_TESTS_DIR) + "/capture/fixtures/x_home.html");
    std::stringstream page;
    page << in.rdbuf();
    return Reply::with(200, page.str(), {{"Content-Type", "text/html; charset=utf-8"}});
  });

  auto program = std::make_unique<testapp::Child>(
      std::vector<std::string>{"--headless"},
      std::vector<std::string>{"NIMBO_OPENAI_URL=http://127.0.0.1:9", "OPENAI_API_KEY=sk-rig",
                               "NIMBO_PROXY_URL=" + backend.base_url(), "VELLORY_LOG_CONTENT=0"});
  program->wait_for(R"(\[startup\] \+\d+ ms setup ends)", 120s);

  const auto profile = home.root() / "chromium-profile";
  rig::Child browser;
  ASSERT_TRUE(browser.start({"chromium", "--no-sandbox", "--force-renderer-accessibility", "--no-first-run",
                             "--password-store=basic", "--disable-gpu",
                             fmt::format("--host-resolver-rules=MAP x.com 127.0.0.1:{}", site.port()),
                             "--user-data-dir=" + profile.string(), "http://x.com/home"},
                            false));
  // The reader says nothing per post: the program itself is asked, over
  // its headless transport, for the posts seen on the feed.
  const auto port =
      static_cast<uint16_t>(std::stoi(program->wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
  const std::string token = testapp::token_of(home);
  const bool stored = rig::wait_until(
      [&] {
        auto r = testapp::invoke(port, token, "x_posts", {{"which", "feed"}});
        if (r.status != 200) return false;
        auto posts = nlohmann::json::parse(r.body, nullptr, false);
        return posts.is_array() && !posts.empty();
      },
      180s);
  ASSERT_TRUE(stored) << program->output();
  EXPECT_EQ(program->stop(SIGTERM), 0) << program->output();
  program.reset();
  browser.stop();

  auto db = storage::Storage::open();
  std::vector<std::string> handles;
  {
    auto guard = db_lock::lock(db.db());
    handles = storage::held::column_texts(guard.conn(), "SELECT handle FROM social_posts ORDER BY handle");
  }
  EXPECT_EQ(handles, std::vector<std::string>{"ann"});
  auto posts = storage::posts_by_handle(db, "ann", 10);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].url, "https://x.com/ann/status/1234567");
  EXPECT_EQ(posts[0].platform, "x");
}

}  // namespace
