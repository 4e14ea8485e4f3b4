// The clips watch on a fake clock over a real clips folder and a real
// store: the first look only records, a group is told once it has stayed
// the same for 60 s, a growing clip waits again, "later" answers snooze for
// 10, 20, 40 and 80 minutes, and which agent is the video agent.
#include "review/clips_watch.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/clock.h"
#include "core/log.h"
#include "storage/storage.h"
#include "support/temp_home.h"
#include "tests/storage/storage_fixture.h"
#include "writing/edits_bring_in.h"
#include "writing/edits_clips.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int64_t kMin = 60'000;

agents::Agent agent(std::string id, std::string name) {
  agents::Agent a;
  a.id = std::move(id);
  a.name = std::move(name);
  return a;
}

class ClipsWatch : public ::testing::Test {
 protected:
  testsupport::TempHome home;
  storage_test::TempDir dir;
  storage::Storage db = storage::Storage::open_at(dir.path() / "vellory.db", storage_test::test_key());
  fs::path clips = edits::clips_dir();
  vclock::ManualClock clock;
  clips_watch::WatchState state;

  bool connected = true;
  Result<std::vector<agents::Agent>> listed = std::vector<agents::Agent>{agent("a1", "Reels Editor")};
  std::vector<agents::NewAgent> made;
  Result<agents::Agent> make_answer = agent("new", "Reels Editor");
  std::vector<std::pair<std::string, json>> sent;
  std::vector<Result<json>> answers;  // one per send, in order; then {"posted": true}
  int fetches = 0;

  clips_watch::Reach reach() {
    return {.connected = [this] { return connected; },
            .fetch_agents =
                [this] {
                  ++fetches;
                  return listed;
                },
            .create_agent =
                [this](const agents::NewAgent& a) {
                  made.push_back(a);
                  return make_answer;
                },
            .send_event = [this](const std::string& id, const json& event) -> Result<json> {
              sent.emplace_back(id, event);
              if (answers.empty()) return json{{"posted", true}};
              auto a = answers.front();
              answers.erase(answers.begin());
              return a;
            }};
  }
  void put(const std::string& relative, size_t bytes) {
    fs::create_directories((clips / relative).parent_path());
    std::ofstream(clips / relative, std::ios::binary) << std::string(bytes, 'v');
  }
  void look() { clips_watch::look(db, reach(), clock, state); }
  // Looks every 20 s for `ms`.
  void looks_for(int64_t ms) {
    for (int64_t t = 0; t < ms; t += clips_watch::kLookEveryMs) {
      clock.advance_ms(clips_watch::kLookEveryMs);
      look();
    }
  }
  clips_watch::Known known() { return clips_watch::load_known(db).value_or(clips_watch::Known{{"<none>"}, {}}); }
  // Starts the record empty, as a first look on an empty folder does.
  void started() {
    fs::create_directories(clips);
    look();
    ASSERT_TRUE(clips_watch::load_known(db));
  }
};

TEST_F(ClipsWatch, TheFirstLookOnlyRecordsWhatIsThere) {
  put("Trip/a.mov", 10);
  put("Trip/day 1/b.mov", 10);
  put("loose.mp4", 5);
  look();
  EXPECT_EQ(db.get_string_setting("edits_clips_known"), R"({"folders":["Trip"],"loose":["loose.mp4"]})");
  looks_for(5 * kMin);
  EXPECT_EQ(fetches, 0);
  EXPECT_TRUE(sent.empty());
}

TEST_F(ClipsWatch, NothingHappensWhileNotConnectedOrWhileClipsAreBroughtIn) {
  put("Trip/a.mov", 10);
  connected = false;
  look();
  EXPECT_FALSE(db.get_string_setting("edits_clips_known"));
  connected = true;
  edits::BRINGING_IN.fetch_add(1);
  look();
  edits::BRINGING_IN.fetch_sub(1);
  EXPECT_FALSE(db.get_string_setting("edits_clips_known"));
}

TEST_F(ClipsWatch, ANewFolderIsToldOnceItHasSettledForAMinute) {
  started();
  for (auto name : {"Trip/a.mov", "Trip/b.mov", "Trip/sub/c.mov"}) put(name, 100);
  vlog::Capture log;
  look();  // first seen
  looks_for(40'000);
  EXPECT_TRUE(sent.empty()) << "told after 40 s";
  looks_for(20'000);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "a1");
  const json& event = sent[0].second;
  EXPECT_EQ(event["kind"], "clips");
  EXPECT_EQ(event["folder"], "Trip");
  EXPECT_EQ(event["clips"], 3);
  EXPECT_EQ(event["names"], json::array());
  EXPECT_TRUE(event.contains("about") && event.contains("recorded")) << event.dump();
  EXPECT_NE(log.text().find("[clips] 3 new clip(s) in \"Trip\": said"), std::string::npos) << log.text();
  EXPECT_EQ(known().folders, std::vector<std::string>{"Trip"});
  looks_for(5 * kMin);
  EXPECT_EQ(sent.size(), 1u) << "a told folder is told again";
}

TEST_F(ClipsWatch, AGrowingClipRestartsTheWait) {
  started();
  put("Trip/a.mov", 100);
  look();
  looks_for(40'000);
  put("Trip/a.mov", 200);  // still copying
  looks_for(40'000);
  EXPECT_TRUE(sent.empty());
  looks_for(20'000);
  EXPECT_TRUE(sent.empty()) << "told 60 s after the first size, not the last";
  looks_for(20'000);
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(ClipsWatch, LooseClipsFormOneGroupAndAnAnswerOfNeitherIsAlreadySaid) {
  started();
  for (auto name : {"a.mov", "b.mov", "c.mov"}) put(name, 10);
  answers = {json{{"posted", false}, {"later", "yes"}}};  // not the boolean true
  vlog::Capture log;
  look();
  looks_for(kMin);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second["folder"], "");
  auto names = sent[0].second["names"].get<std::vector<std::string>>();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.mov", "b.mov", "c.mov"}));
  EXPECT_NE(log.text().find("[clips] 3 new clip(s): already said"), std::string::npos) << log.text();
  auto loose = known().loose;
  std::sort(loose.begin(), loose.end());
  EXPECT_EQ(loose, names);
}

TEST_F(ClipsWatch, LaterAnswersSnoozeForTenTwentyFortyAndEightyMinutes) {
  started();
  put("Trip/a.mov", 10);
  answers = {json{{"later", true}}, json{{"later", true}}, json{{"later", true}}, json{{"later", true}}};
  look();
  looks_for(kMin);
  ASSERT_EQ(sent.size(), 1u);
  std::vector<int64_t> waits;
  int64_t last_send = clock.now_ms();
  while (sent.size() < 5 && clock.now_ms() - last_send < 400 * kMin) {
    const size_t before = sent.size();
    looks_for(clips_watch::kLookEveryMs);
    if (sent.size() > before) {
      waits.push_back((clock.now_ms() - last_send) / kMin);
      last_send = clock.now_ms();
    }
  }
  EXPECT_EQ(waits, (std::vector<int64_t>{10, 20, 40, 80}));
  EXPECT_EQ(known().folders, std::vector<std::string>{"Trip"}) << "the fifth answer said it";
}

TEST_F(ClipsWatch, ASnoozedGroupThatGoesAwayStartsAgainFromTenMinutes) {
  started();
  put("Trip/a.mov", 10);
  answers = {json{{"later", true}}, json{{"later", true}}, json{{"later", true}}};
  look();
  looks_for(kMin);
  looks_for(10 * kMin);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(state.snoozed["Trip"].next_wait, 40 * kMin);
  fs::remove_all(clips / "Trip");
  look();
  EXPECT_TRUE(state.snoozed.empty());
  EXPECT_TRUE(state.settling.empty());
  put("Trip/a.mov", 10);
  look();
  looks_for(kMin);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(state.snoozed["Trip"].until - clock.now_ms(), 10 * kMin);
}

TEST_F(ClipsWatch, NoAgentsOrNoAgentToMakeSnoozesTheGroup) {
  started();
  put("Trip/a.mov", 10);
  listed = fail("Sign in first.");
  vlog::Capture log;
  look();
  looks_for(kMin);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(state.snoozed["Trip"].until - clock.now_ms(), 10 * kMin);
  EXPECT_EQ(log.text().find("[clips]"), std::string::npos) << log.text();

  listed = std::vector<agents::Agent>{agent("x", "Scout"), agent("y", "reels editor")};
  make_answer = fail("Not signed in.");
  looks_for(10 * kMin);
  EXPECT_NE(log.text().find("[clips] no agent to tell: Not signed in."), std::string::npos) << log.text();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].name, "Reels Editor");
  EXPECT_EQ(made[0].mark, agents::tint_for(2));
  EXPECT_TRUE(made[0].may_google && made[0].may_inbox && made[0].may_memory && !made[0].may_card);
  EXPECT_EQ(state.snoozed["Trip"].next_wait, 40 * kMin);

  make_answer = agent("new", "Reels Editor");
  looks_for(20 * kMin);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "new");
}

TEST_F(ClipsWatch, AFailedSendIsLaterAndAFailingLookDoesNotEndTheThread) {
  started();
  put("Trip/a.mov", 10);
  answers = {Result<json>(fail("unreachable"))};
  vlog::Capture log;
  look();
  looks_for(kMin);
  EXPECT_NE(log.text().find("[clips] 1 new clip(s) in \"Trip\": not now, again later"), std::string::npos)
      << log.text();

  struct Stop {};
  std::vector<int64_t> sleeps;
  int looks = 0;
  auto r = reach();
  r.connected = [&]() -> bool {
    if (++looks == 1) throw std::runtime_error("boom");
    return false;
  };
  EXPECT_THROW(clips_watch::run_looks(db, r, clock,
                                      [&](int64_t ms) {
                                        if (sleeps.size() == 3) throw Stop{};
                                        sleeps.push_back(ms);
                                      }),
               Stop);
  EXPECT_EQ(sleeps, (std::vector<int64_t>{20'000, 20'000, 20'000}));
  EXPECT_EQ(looks, 3);
  EXPECT_NE(log.text().find("[clips] a look failed; carrying on"), std::string::npos) << log.text();
}

// Which agent is the video agent, from the agents' ids and names only.
TEST(ClipsAgent, TheChosenIdThenTheExactNameElseNone) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* what;
    Pairs agents;
    std::string chosen;
    std::optional<size_t> want;
  } cases[] = {
      {"chosen gone, name present", {{"a", "Scout"}, {"b", "Reels Editor"}}, "gone", 1},
      {"chosen present wins over the name", {{"b", "Reels Editor"}, {"c", "Other"}}, "c", 1},
      {"letter case differs", {{"a", "reels editor"}, {"b", "Reels  Editor"}}, "", std::nullopt},
      {"the first of two by name", {{"a", "Reels Editor"}, {"b", "Reels Editor"}}, "", 0},
      {"no agents", {}, "a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(clips_watch::video_agent_index(c.agents, c.chosen), c.want) << c.what;
}

TEST_F(ClipsWatch, IsClipsAgentAnswersNoWhileNotConnectedOrUnlisted) {
  listed = std::vector<agents::Agent>{agent("a", "Reels Editor"), agent("b", "Scout")};
  db.set_string_setting("edits_clips_agent", "b");
  EXPECT_TRUE(clips_watch::is_clips_agent(db, reach(), "b"));
  EXPECT_FALSE(clips_watch::is_clips_agent(db, reach(), "a"));
  connected = false;
  EXPECT_FALSE(clips_watch::is_clips_agent(db, reach(), "b"));
  connected = true;
  listed = fail("Sign in first.");
  EXPECT_FALSE(clips_watch::is_clips_agent(db, reach(), "b"));
}

TEST(ClipsKnown, ReadsOnlyACompleteRecord) {
  struct Case {
    const char* text;
    bool read;
  } cases[] = {
      {R"({"folders":["Trip"],"loose":["a.mov"]})", true},
      {R"({"loose":["a.mov"],"folders":[]})", true},
      {R"({"folders":["Trip"]})", false},
      {R"({"folders":["Trip"],"loose":[1]})", false},
      {R"({"folders":"Trip","loose":[]})", false},
      {R"({"folders":[],"loose":[],"folders":[]})", false},
      {R"([])", false},
      {"not json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(clips_watch::read_known(c.text).has_value(), c.read) << c.text;
  EXPECT_EQ(clips_watch::known_json({{"Trip", "Clips 3 Mar"}, {"a.mov"}}),
            R"({"folders":["Trip","Clips 3 Mar"],"loose":["a.mov"]})");
}

TEST_F(ClipsWatch, RememberAddsOnceAndNeverMakesARecord) {
  clips_watch::remember(db, {"Trip", {}, 1, 1});
  EXPECT_FALSE(db.get_string_setting("edits_clips_known")) << "no record: nothing is made";
  clips_watch::save_known(db, {});
  clips_watch::remember(db, {"Trip", {}, 1, 1});
  clips_watch::remember(db, {"Trip", {}, 1, 1});
  clips_watch::remember(db, {"", {"a.mov", "b.mov"}, 2, 2});
  clips_watch::remember(db, {"", {"b.mov"}, 1, 1});
  EXPECT_EQ(db.get_string_setting("edits_clips_known"), R"({"folders":["Trip"],"loose":["a.mov","b.mov"]})");
}

}  // namespace
