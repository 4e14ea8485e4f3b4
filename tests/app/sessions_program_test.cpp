// The real program over its loopback transport: the chat list read from a
// store seeded before the start holds only chats that have turns.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/child.h"
#include "storage/sessions/sessions.h"
#include "storage/storage.h"

namespace {

using namespace testapp;
using nlohmann::json;

TEST(SessionsProgram, TheChatListHoldsOnlyChatsWithTurns) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  const fs::path data = home.root() / ".local/share/Quillet";
  const int64_t t0 = 1'700'000'000'000;
  std::string talked;
  {
    auto db = storage::Storage::open();
    talked = storage::open_session(db, "Quillet", "chat", t0).value_or("");
    storage::update_session_title(db, talked, "Board deck");
    storage::insert_session_turn(db, talked, "user", "What is due?");
    storage::close_session(db, talked, t0 + 60'000);
    auto empty = storage::open_session(db, "Quillet", "chat", t0 + 120'000).value_or("");
    storage::update_session_title(db, empty, "New chat");
    auto voice = storage::open_session(db, "Nimbo Voice", "voice", t0 + 180'000).value_or("");
    storage::insert_session_turn(db, voice, "user", "Read my day");
  }
  testsupport::LoopbackServer backend;
  Child child({"--headless"}, backend_env(backend));
  const auto port = static_cast<uint16_t>(std::stoi(child.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
  child.wait_for(R"(\+\d+ ms setup ends)");
  std::string token;
  std::ifstream(data / "headless.token") >> token;
  Response r = request(port, http::verb::post, "/invoke/list_chats",
                       {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}}, "{}");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body), json::parse(fmt::format(
                                     R"([{{"id":"{}","title":"Board deck","started_at":{},"updated_at":{}}}])", talked,
                                     t0, t0 + 60'000)));
  EXPECT_EQ(child.stop(SIGTERM), 0);
}

}  // namespace
