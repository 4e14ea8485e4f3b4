// The meeting preparation through the real program: a meeting loop two
// hours ahead, the loopback model writing the preparation; the rebuild
// answers and stores it and tells the windows, the meetings ahead list it,
// and points added and dropped by hand change the row without the model;
// and notes started and stopped by hand.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/child.h"
#include "core/clock.h"
#include "memory/vector_store.h"
#include "storage/loops/loops.h"
#include "storage/meetings/meetings.h"
#include "storage/research/research.h"
#include "storage/storage.h"
#include "support/loopback_models.h"

namespace {

using namespace testapp;
using nlohmann::json;
using testsupport::Reply;

constexpr const char* kPrep = R"({"agenda": "Ann wants to agree the Q2 figures before the board meets.",
  "thin": false, "questions": ["What budget do you have in mind?"],
  "predictions": [{"point": "Office move", "why": "Ann asked where the team moves.", "source": "Atlas sync", "say": null}],
  "last_time": null})";

TEST(MeetingPrepProgram, ARebuildIsStoredListedAndEditedByHand) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  const int64_t now = vclock::get().now_ms();
  std::string id;
  {
    auto db = storage::Storage::open();
    storage::NewTask t;
    t.description = "Atlas sync with Ann";
    t.source_app_name = "Mail";
    t.source_snippet = "Atlas sync";
    t.deadline_ts = now + 2 * 3'600'000;
    t.confidence = "high";
    id = storage::insert_task_with_contact_and_kind(db, t, std::string_view("Ann Lee"), "meeting").id;
    // The meeting's research is at hand, so the preparation needs no look-ups.
    storage::save_person_research(db, "meeting3:" + id, "meeting", std::nullopt, "{}", {}, now);
  }
  // The model: the preparation for its purpose, a unit vector for any
  // embedding, an empty object for whatever else start-up asks.
  testsupport::LoopbackServer model{std::chrono::seconds(180)};
  model.set_responder([](const testsupport::RecordedRequest& req) -> std::optional<Reply> {
    if (req.target.starts_with("/v1/embeddings")) return testsupport::one_unit_vector(vector_store::kWidth);
    const std::string purpose = req.header("x-nimbo-purpose").value_or("");
    return Reply::json(200, testsupport::chat_reply(purpose == "meeting_prep" ? kPrep : "{}"));
  });
  testsupport::LoopbackServer backend{std::chrono::seconds(180)};
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));
  Child child({"--headless"}, {"NIMBO_OPENAI_URL=" + model.base_url(), "OPENAI_API_KEY=sk-prep",
                               "NIMBO_PROXY_URL=" + backend.base_url()});
  const auto port = static_cast<uint16_t>(std::stoi(child.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
  child.wait_for(R"(\+\d+ ms setup ends)");
  const std::string token = token_of(home);
  EventStream events(port, token);
  auto prep_requests = [&] {
    size_t n = 0;
    for (const auto& r : model.requests()) n += r.header("x-nimbo-purpose") == "meeting_prep";
    return n;
  };

  Response r = invoke(port, token, "rebuild_meeting_prep", {{"taskId", id}});
  ASSERT_EQ(r.status, 200) << r.body << child.output();
  const json rebuilt = json::parse(r.body);
  EXPECT_EQ(rebuilt["task_id"], id);
  EXPECT_EQ(rebuilt["agenda"], "Ann wants to agree the Q2 figures before the board meets.");
  EXPECT_EQ(rebuilt["questions"], json::parse(R"([{"question":"What budget do you have in mind?","answer":null}])"));
  ASSERT_EQ(rebuilt["predictions"].size(), 1u) << r.body;
  EXPECT_EQ(rebuilt["predictions"][0]["point"], "Office move");
  events.read_until("event: meeting-prep-changed");

  r = invoke(port, token, "upcoming_meetings");
  ASSERT_EQ(r.status, 200) << r.body;
  const json ahead = json::parse(r.body);
  ASSERT_EQ(ahead.size(), 1u) << r.body;
  EXPECT_EQ(ahead[0]["task_id"], id);
  EXPECT_EQ(ahead[0]["description"], "Atlas sync with Ann");
  EXPECT_EQ(ahead[0]["contact"], "Ann Lee");
  // The list reads the stored row.
  EXPECT_EQ(ahead[0]["prep"], rebuilt);
  EXPECT_EQ(r.body.find(R"({"task_id":)"), 1u) << r.body;

  const size_t asked = prep_requests();
  r = invoke(port, token, "add_prediction", {{"taskId", id}, {"point", "  Budget  "}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body)["predictions"][0], json::parse(R"({"point":"Budget","why":"You added this.","source":"you","say":null})"));
  events.read_until_seen("event: meeting-prep-changed", 2);
  r = invoke(port, token, "drop_prediction", {{"taskId", id}, {"index", 1}});
  ASSERT_EQ(r.status, 200) << r.body;
  events.read_until_seen("event: meeting-prep-changed", 3);
  r = invoke(port, token, "drop_prediction", {{"taskId", id}, {"index", -1}});
  EXPECT_EQ(r.status, 422) << r.body;
  EXPECT_EQ(json::parse(r.body), "invalid args `index` for command `drop_prediction`: invalid value: integer `-1`, expected u64");
  EXPECT_EQ(prep_requests(), asked);
  EXPECT_EQ(child.stop(SIGTERM), 0) << child.output();

  auto db = storage::Storage::open();
  auto stored = storage::meeting_prep_for_task(db, id);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->predictions.size(), 1u);
  EXPECT_EQ(stored->predictions[0].point, "Budget");
  EXPECT_EQ(stored->dropped, std::vector<std::string>{"Office move"});
  EXPECT_EQ(stored->agenda, rebuilt["agenda"]);
}

TEST(MeetingPrepProgram, NotesStartedByHandAreKeptUnderCallAndStopByHand) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  {
    auto db = storage::Storage::open();
    db.set_string_setting("proxy_session_token", "test-session");
  }
  testsupport::LoopbackServer backend{std::chrono::seconds(180)};
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));
  // No display and no sound server: nothing is in front, the tap refuses.
  Child child({"--headless"}, {"NIMBO_PROXY_URL=" + backend.base_url(), "DISPLAY=",
                               "PULSE_SERVER=unix:/nonexistent/quillet/native"});
  const auto port = static_cast<uint16_t>(std::stoi(child.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
  child.wait_for(R"(\+\d+ ms setup ends)");
  const std::string token = token_of(home);
  EventStream events(port, token);

  Response r = invoke(port, token, "start_notes_here");
  ASSERT_EQ(r.status, 200) << r.body << child.output();
  EXPECT_EQ(json::parse(r.body),
            "Taking notes in Call, with the helper on. They stop from the notch, or after five minutes of silence.");
  child.wait_for(R"(\[meeting\] notes started by hand in Call)");
  events.read_until(R"({"listening":true,"service":"Call"})");
  r = invoke(port, token, "start_notes_here");
  EXPECT_EQ(json::parse(r.body), "Already taking notes in Call.");
  EXPECT_EQ(json::parse(invoke(port, token, "get_meeting_audio").body)["running"], true);

  r = invoke(port, token, "stop_meeting_notes");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "null");
  events.read_until(R"({"listening":false,"service":null})");
  EXPECT_EQ(json::parse(invoke(port, token, "get_meeting_audio").body)["running"], false);
  EXPECT_EQ(child.stop(SIGTERM), 0) << child.output();
}

}  // namespace
