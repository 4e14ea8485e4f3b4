// The real program over its loopback transport: the ready-item commands put
// an item off for an hour (twice), dismiss a done item, and turn a wish of
// ten minutes into an hour.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/child.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"

namespace {

using namespace testapp;
using nlohmann::json;

TEST(ReadyProgram, PutOffAndDismissThroughTheCommands) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  const fs::path data = home.root() / ".local/share/Quillet";
  std::string later, done;
  {
    auto db = storage::Storage::open();
    storage::NewReadyItem n;
    n.kind = "nudge";
    n.title = "A nudge to Ann";
    n.why = "Ann said so.";
    n.source = "slack";
    n.ref_key = "nudge:a";
    later = storage::insert_ready(db, n, 1).value_or("");
    n.ref_key = "nudge:b";
    done = storage::insert_ready(db, n, 1).value_or("");
    storage::set_ready_state(db, done, storage::ReadyState::Done, 1);
  }
  testsupport::LoopbackServer backend;
  Child child({"--headless"}, backend_env(backend));
  const auto port = static_cast<uint16_t>(std::stoi(child.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
  child.wait_for(R"(\+\d+ ms setup ends)");
  std::string token;
  std::ifstream(data / "headless.token") >> token;
  auto invoke = [&](const std::string& name, const json& args) {
    Response r = request(port, http::verb::post, "/invoke/" + name,
                         {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}}, args.dump());
    EXPECT_EQ(r.status, 200) << name << ": " << r.body;
    return json::parse(r.body);
  };
  auto now_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  EXPECT_EQ(invoke("ready_later", {{"id", later}}), true);
  EXPECT_EQ(invoke("ready_later", {{"id", later}}), true);
  // Ten minutes ahead becomes an hour.
  const int64_t t1 = now_ms();
  EXPECT_EQ(invoke("ready_later_until", {{"id", later}, {"until", t1 + 600'000}}), true);
  // A done item is dismissed; putting it off then changes nothing.
  EXPECT_EQ(invoke("ready_dismiss", {{"id", done}}), true);
  EXPECT_EQ(invoke("ready_later", {{"id", done}}), false);
  EXPECT_EQ(child.stop(SIGTERM), 0);
  // The store is read once the program has let go of it.
  auto db = storage::Storage::open();
  auto item = storage::ready_by_key(db, "nudge:a");
  ASSERT_TRUE(item && item->later_until);
  EXPECT_GE(*item->later_until, t1 + 3'600'000);
  EXPECT_LE(*item->later_until, now_ms() + 3'600'000);
  EXPECT_EQ(storage::ready_by_key(db, "nudge:b")->state, storage::ReadyState::Dismissed);
}

}  // namespace
