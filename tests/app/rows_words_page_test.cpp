// The pages in headless Chromium against the real program
// (tests/node/drive_rows_words.mjs), with the mouse and a model that
// answers nothing ("{}") wherever it is not asked for a preparation: a
// click opens a loop, a mail and an episode; an invite's two attendees are
// both listed for the meeting; the pre-meeting notes card is headed by the
// meeting's title; no page shows "{}", a meeting id or a name the windows
// do not use; and the first run reads a present microphone and recogniser
// as allowed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/db_lock.h"
#include "core/timeref.h"
#include "memory/vector_store.h"
#include "storage/episodes/episodes.h"
#include "storage/events/events.h"
#include "storage/google/google.h"
#include "storage/jobs/jobs.h"
#include "storage/loops/loops.h"
#include "storage/mail/mail.h"
#include "storage/research/research.h"
#include "storage/sessions/sessions.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "support/loopback_models.h"
#include "support/private_pulse.h"
#include "support/user_lock.h"
#include "tests/app/child.h"
#include "tests/app/xvfb.h"

namespace {

using namespace testapp;
using json = nlohmann::json;
using testsupport::Reply;

const std::string kNodeDir = std::string(QUILLET_TESTS_DIR) + "/node";

#define NEED_DRIVER()                                                                                              \
  do {                                                                                                             \
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";    \
    if (!have("chromium") || !have("node")) GTEST_SKIP() << "chromium and node come from scripts/deps.sh";          \
    ASSERT_TRUE(std::filesystem::exists(kNodeDir + "/node_modules/playwright-core")) << "run scripts/test.sh";      \
  } while (0)

constexpr const char* kPrep = R"({"agenda": "", "thin": false, "questions": [],
  "predictions": [{"point": "The launch date", "why": "The invite is about it.", "source": "Launch review", "say": null}],
  "last_time": null})";

json drive(uint16_t port, const testsupport::TempHome& home, const std::string& scenario) {
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  auto [status, out] = shell_output("cd '" + kNodeDir + "' && timeout 280 node drive_rows_words.mjs '" + base + "' '" +
                                    token_of(home) + "' " + scenario);
  EXPECT_EQ(status, 0) << out;
  try {
    return json::parse(out.substr(out.find("{\"problems\"")));
  } catch (const std::exception&) {
    ADD_FAILURE() << out;
    return json::object();
  }
}

// A model that prepares meetings and answers everything else with an empty
// object, the way an answer that came back empty reads.
void answer_nothing(testsupport::LoopbackServer& model) {
  model.set_responder([](const testsupport::RecordedRequest& req) -> std::optional<Reply> {
    if (req.target.starts_with("/v1/embeddings")) return testsupport::one_unit_vector(vector_store::kWidth);
    const std::string purpose = req.header("x-nimbo-purpose").value_or("");
    return Reply::json(200, testsupport::chat_reply(purpose == "meeting_prep" ? kPrep : "{}"));
  });
}

void seed(const storage::Storage& db) {
  const int64_t now = vclock::get().now_ms();
  storage::NewTask loop;
  loop.description = "Send Ann the launch deck";
  loop.source_app_name = "Slack";
  loop.source_snippet = "Could you send me the launch deck by Friday?";
  loop.confidence = "high";
  storage::insert_task_at(db, loop);

  storage::NewMailItem mail;
  const std::string said = "Priya asks whether the launch moves to May";
  mail.source_event_id =
      storage::insert_event(db, "Mail", std::nullopt, std::nullopt, "ax", said, said, static_cast<int64_t>(said.size()), 0, 0, 0.5)
          .second;
  mail.app_name = "Mail";
  mail.category = "ask";
  mail.sender = "Priya Shah";
  mail.summary = said;
  mail.raw_excerpt = "Hi, does the launch move to May? Priya";
  mail.created_at = now - 3'600'000;
  ASSERT_TRUE(storage::insert_mail_item(db, mail));

  const int64_t today = *timeref::local_day_start(now);
  const std::string episode =
      storage::insert_episode(db, {today + 60'000, today + 1'800'000, "Planning the launch", "work", {}, {"Docs"}, {}, {}}).value();
  {
    auto guard = db_lock::lock(db.db());
    const std::string sql =
        "INSERT INTO sessions (id, title, kind, source_app, started_at, ended_at, status, episode_id) VALUES ('s1', "
        "'Launch plan', 'work', 'Docs', " + std::to_string(today + 60'000) + ", " + std::to_string(today + 1'800'000) +
        ", 'ended', '" + episode + "')";
    ASSERT_TRUE(storage::sql::exec(guard.conn(), sql.c_str()));
  }
  storage::insert_session_turn(db, "s1", "user", "When is the launch?");

  // An invite two hours ahead with two others on it; its research is at
  // hand, so the preparation looks nothing up.
  storage::google::GcalEvent invite;
  invite.id = "launch-review";
  invite.calendar_id = "primary";
  invite.title = "Launch review";
  invite.start_ms = now + 2 * 3'600'000;
  invite.end_ms = invite.start_ms + 1'800'000;
  invite.attendees =
      "Ann Lee <ann@acme.test> (accepted)\nPriya Shah <priya@acme.test> (accepted)\nMe <me@home.test> (accepted) (self)";
  storage::upsert_gcal_event(db, invite);
  storage::save_person_research(db, "meeting3:gcal:" + invite.id, "meeting", std::nullopt, "{}", {}, now);

  // Background jobs queued for tomorrow, so Settings lists them waiting.
  storage::enqueue_job(db, "reconcile_world", json::object(), now + 86'400'000);
  storage::enqueue_job(db, "build_episodes", json::object(), now + 86'400'000);
}

TEST(RowsAndWordsPage, ClicksOpenRowsMeetingsNameEveryoneAndNoPageShowsAnIdOrAnEmptyAnswer) {
  NEED_DRIVER();
  testsupport::TempHome home;
  past_first_run();
  {
    auto db = storage::Storage::open();
    seed(db);
  }
  testsupport::LoopbackServer model{std::chrono::seconds(280)};
  answer_nothing(model);
  testsupport::LoopbackServer backend{std::chrono::seconds(280)};
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));
  Child app({"--headless"}, {"NIMBO_OPENAI_URL=" + model.base_url(), "OPENAI_API_KEY=sk-rows",
                             "NIMBO_PROXY_URL=" + backend.base_url()});
  const json seen = drive(ready_port(app), home, "rows");
  // A drive that stopped part way has nothing more to judge.
  ASSERT_FALSE(seen.contains("error")) << seen.dump(2) << app.output();
  EXPECT_EQ(seen["problems"], json::array()) << seen.dump(2);

  // What a screen reader is given on each view with rows, read from the
  // accessibility tree: the switch puts the focus on the first row, named
  // by what the row is, and says the view with that row; each of the row's
  // buttons says which row it acts on.
  struct Heard {
    const char* view;
    const char* title;
    const char* row;     // in the row's name
    const char* button;  // one of its buttons, whole; none where the row has none
  } heard[] = {
      {"loops", "Loops", "Send Ann the launch deck", "Done: Send Ann the launch deck"},
      {"mail", "Inbox", "Priya Shah: Priya asks whether the launch moves to May",
       "Keep: Priya asks whether the launch moves to May"},
      {"day", "Your day", "Planning the launch", nullptr},
      {"meetings", "Meetings", "Launch review", nullptr},
  };
  for (const auto& h : heard) {
    const json& v = seen["heard"][h.view];
    const std::string focused = v.value("focused", "");
    EXPECT_TRUE(focused.find("article \"") != std::string::npos && focused.find(h.row) != std::string::npos)
        << h.view << ": the focus is on " << focused;
    ASSERT_TRUE(v["rows"].is_array() && !v["rows"].empty()) << h.view << v.dump(2);
    EXPECT_NE(v["rows"][0].get<std::string>().find(h.row), std::string::npos) << h.view << v.dump(2);
    // Every button of the list names the row it is on.
    for (const auto& b : v["buttons"]) EXPECT_NE(b.get<std::string>().find(": "), std::string::npos) << h.view << ": " << b;
    if (h.button) {
      EXPECT_NE(std::find(v["buttons"].begin(), v["buttons"].end(), json(h.button)), v["buttons"].end())
          << h.view << v.dump(2);
    }
    bool said = false;
    for (const auto& line : v["said"]) {
      const std::string t = line.get<std::string>();
      said = said || (t.starts_with(std::string(h.title) + ": ") && t.find(h.row) != std::string::npos);
    }
    EXPECT_TRUE(said) << h.view << v.dump(2);
    // A place is named once (a list is not named again after the section
    // its heading names), and in the words as written, not the capitals
    // the heading is drawn in.
    std::set<std::string> named;
    for (const auto& p : v["places"]) {
      const std::string place = p.get<std::string>();
      const std::string name = place.substr(place.find(' ') + 1);
      EXPECT_TRUE(std::any_of(name.begin(), name.end(), [](unsigned char c) { return std::islower(c); }))
          << h.view << ": " << place;
      if (!place.starts_with("heading ")) {
        EXPECT_TRUE(named.insert(name).second) << h.view << ": named twice: " << place;
      }
    }
    EXPECT_FALSE(named.empty()) << h.view << v.dump(2);
  }

  // A click opens what Enter opens, and a second click puts it away.
  EXPECT_EQ(seen["loopOpen"], true) << seen.dump(2);
  EXPECT_EQ(seen["loopQuote"], "Could you send me the launch deck by Friday?") << seen.dump(2);
  EXPECT_EQ(seen["loopFocused"], true) << seen.dump(2);
  EXPECT_EQ(seen["loopClosed"], true) << seen.dump(2);
  EXPECT_EQ(seen["loopSpace"], true) << seen.dump(2);
  EXPECT_EQ(seen["mailOpen"], true) << seen.dump(2);
  EXPECT_EQ(seen["mailText"], "Hi, does the launch move to May? Priya") << seen.dump(2);
  EXPECT_EQ(seen["turns"], json({"You: When is the launch?"})) << seen.dump(2);
  EXPECT_EQ(seen["turnsStayOpen"], true) << seen.dump(2);

  // The invite's people, both of them, and the card under the meeting's title.
  EXPECT_EQ(seen["meetingTitle"], "Launch review") << seen.dump(2);
  EXPECT_EQ(seen["people"], "Ann Lee, Priya Shah") << seen.dump(2);
  EXPECT_EQ(seen["stickyHeadline"], "Launch review") << seen.dump(2);
  if (seen.value("stickyItems", 0) > 0) {
    EXPECT_EQ(seen["stickyIntro"], "") << seen.dump(2);
  }

  // The chip asked of a model that said nothing shows no empty answer.
  EXPECT_NE(seen.value("chipAnswer", ""), "") << seen.dump(2);
  EXPECT_EQ(seen.value("chipAnswer", "").find("{}"), std::string::npos) << seen.dump(2);
  EXPECT_GE(seen.value("pagesRead", 0), 10) << seen.dump(2);
  EXPECT_EQ(seen["forbidden"], json::array()) << seen.dump(2);
  // The jobs by what they do, waiting.
  EXPECT_NE(std::find(seen["jobs"].begin(), seen["jobs"].end(), json({"Tidying what Nimbo knows", "Waiting"})),
            seen["jobs"].end()) << seen.dump(2);
  for (const auto& shot : seen.value("screens", json::array()))
    EXPECT_TRUE(std::filesystem::exists(shot.get<std::string>())) << shot;
  EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();
}

TEST(RowsAndWordsPage, TheFirstRunReadsAPresentMicrophoneAndRecogniserAsAllowed) {
  NEED_DRIVER();
  // The recogniser's check loads the on-device model: one test at a time.
  const auto turn = testsupport::speech_turn();
  testsupport::TempHome home;
  testsupport::PrivatePulse pulse;
  ASSERT_TRUE(pulse.ready());
  // A source that is no speaker's monitor: a microphone as the desktop has one.
  auto [loaded, out] = shell_output("PULSE_SERVER='" + pulse.server() +
                                    "' pactl load-module module-remap-source master=micbus.monitor source_name=mic");
  ASSERT_EQ(loaded, 0) << out;
  Child app({"--headless"});
  const json seen = drive(ready_port(app), home, "permissions");
  EXPECT_FALSE(seen.contains("error")) << seen.dump(2) << app.output();
  EXPECT_EQ(seen["problems"], json::array()) << seen.dump(2);
  EXPECT_EQ(seen["states"]["Microphone"], "Allowed") << seen.dump(2) << app.output();
  EXPECT_EQ(seen["states"]["Speech recognition"], "Allowed") << seen.dump(2) << app.output();
  EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();
}

}  // namespace
