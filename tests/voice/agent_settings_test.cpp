// The Settings message of the agent socket: listen provider choice, the
// listen terms, history, shortened descriptions and the hosted speech.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "assistant/memory_tools.h"
#include "models/backend.h"
#include "storage/people_fixture.h"
#include "storage/sessions/sessions.h"
#include "support/loopback_server.h"
#include "voice/agent_settings.h"

namespace {

using json = nlohmann::json;
using testsupport::Reply;

class AgentSettings : public people_test::PeopleStoreTest {
 protected:
  void SetUp() override {
    people_test::PeopleStoreTest::SetUp();
    backend::reset_for_tests();
    unsetenv("NIMBO_AGENT_LISTEN");
  }
  void TearDown() override {
    agent::set_listen_hooks({});
    backend::reset_for_tests();
    unsetenv("NIMBO_AGENT_LISTEN");
    people_test::PeopleStoreTest::TearDown();
  }
  // A person the user knows: one message in a one-to-one thread.
  void known(const std::string& id, const std::string& name) {
    person(id, name);
    exec(fmt::format("INSERT INTO conversations (id, app_name, thread_key, title, created_at, updated_at, "
                     "last_message_at, is_group, is_business) VALUES ('t{0}', 'WhatsApp', 't{0}', 'x', 0, 0, 0, 0, 0)",
                     id));
    exec(fmt::format("INSERT INTO messages (conversation_id, sender, direction, text, text_hash, ts_utc, mentions_me, "
                     "person_id) VALUES ('t{0}', 'x', 'incoming', 'hi', 'h{0}', {1}, 0, '{0}')",
                     id, people_test::kNow));
  }
  void hints(std::vector<std::string> words) {
    agent::set_listen_hooks({[words](const storage::Storage&, size_t) { return words; }});
  }
};

TEST_F(AgentSettings, ListenProviderFollowsTheVariableExactly) {
  struct Case {
    const char* value;  // nullptr: unset
    const char* model;
  } cases[] = {{nullptr, "flux-general-multi"}, {"Nova", "flux-general-multi"}, {"nova", "nova-3"}, {"", "flux-general-multi"}};
  for (const auto& c : cases) {
    if (c.value) setenv("NIMBO_AGENT_LISTEN", c.value, 1);
    else unsetenv("NIMBO_AGENT_LISTEN");
    json m = agent::settings_message(s);
    const json& provider = m["agent"]["listen"]["provider"];
    EXPECT_EQ(provider["model"], c.model) << (c.value ? c.value : "unset");
    if (std::string(c.model) == "nova-3") {
      EXPECT_EQ(provider["language"], "multi");
      EXPECT_EQ(provider["version"], "v1");
    } else {
      EXPECT_EQ(provider["version"], "v2");
      EXPECT_DOUBLE_EQ(provider["eot_threshold"].get<double>(), 0.9);
      EXPECT_TRUE(provider["eot_timeout_ms"].is_number_unsigned());
      EXPECT_EQ(provider["eot_timeout_ms"], 5000);
      EXPECT_EQ(provider["language_hints"], json({"en", "hi"}));
    }
    EXPECT_EQ(provider["keyterms"][0], "Nimbo");
  }
}

TEST_F(AgentSettings, MessageShapeWithKeysAscendingAndNoEndpointWhenSignedOut) {
  json m = agent::settings_message(s);
  EXPECT_EQ(m["type"], "Settings");
  EXPECT_EQ(m["audio"]["input"], json({{"encoding", "linear16"}, {"sample_rate", 16000}}));
  EXPECT_EQ(m["audio"]["output"], json({{"container", "none"}, {"encoding", "linear16"}, {"sample_rate", 24000}}));
  EXPECT_EQ(m["agent"]["think"]["provider"]["type"], "open_ai");
  EXPECT_FALSE(m["agent"]["think"].contains("endpoint"));
  EXPECT_TRUE(m["agent"]["think"]["functions"].is_array());
  EXPECT_EQ(m["agent"]["speak"]["provider"]["type"], "deepgram");
  std::string text = m.dump();
  EXPECT_LT(text.find("\"agent\""), text.find("\"audio\""));
  EXPECT_LT(text.find("\"audio\""), text.find("\"type\":\"Settings\""));

  backend::set_session_token("tok-1");
  m = agent::settings_message(s);
  EXPECT_EQ(m["agent"]["think"]["endpoint"]["headers"]["authorization"], "Bearer tok-1");
  EXPECT_NE(m["agent"]["think"]["endpoint"]["url"].get<std::string>().find("/v1/agent/think"), std::string::npos);
}

TEST_F(AgentSettings, ListenTermsDeduplicateByLowerCaseAfterTheFixedFour) {
  hints({"hey nimbo", "NIMBO", "Quillet", "Kubernetes", "kubernetes", "Blocked"});
  exec("INSERT INTO vocab (id, kind, text, heard, source, count, apps, state, created_at, last_at) "
       "VALUES ('v1', 'word', 'Zed', '', 'you', 1, '', 'off', 0, 0)");
  known("p1", "  Zed  ");   // switched off: seen
  known("p2", "J");         // one byte
  known("p3", "42");        // no letter
  known("p4", std::string(40, 'a'));
  known("p5", std::string(41, 'b'));
  known("p6", "Ágnes");
  auto terms = agent::listen_terms(s);
  // Only "nimbo" is seen at first, so a hint "Quillet" comes again.
  std::vector<std::string> want{"Nimbo", "Hey Nimbo", "Quillet", "Vellory", "hey nimbo", "Quillet", "Kubernetes", "Blocked"};
  ASSERT_GE(terms.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(terms.begin(), terms.begin() + want.size()), want);
  std::vector<std::string> people(terms.begin() + want.size(), terms.end());
  std::sort(people.begin(), people.end());
  EXPECT_EQ(people, (std::vector<std::string>{std::string(40, 'a'), "Ágnes"}));
}

TEST_F(AgentSettings, ThirtyPeopleStopAtTwentyFour) {
  for (int i = 0; i < 30; ++i) known(fmt::format("p{}", i), fmt::format("Person {}", static_cast<char>('A' + i % 26)) + (i >= 26 ? "x" : ""));
  EXPECT_EQ(agent::listen_terms(s).size(), 24u);
}

TEST_F(AgentSettings, HistoryCarriesTheLastTwentyNonBlankTurns) {
  json base{{"type", "Settings"}, {"agent", json::object()}};
  std::vector<storage::SessionTurn> turns;
  for (int i = 0; i < 25; ++i) {
    turns.push_back({i % 2 ? "nimbo" : "user", fmt::format("line {}", i), 0, {}});
    turns.push_back({"user", "   ", 0, {}});
  }
  json with = agent::settings_with_history(base, turns);
  const json& messages = with["agent"]["context"]["messages"];
  ASSERT_EQ(messages.size(), 20u);
  EXPECT_EQ(messages[0], json({{"type", "History"}, {"role", "assistant"}, {"content", "line 5"}}));
  EXPECT_EQ(messages[19]["content"], "line 24");
  EXPECT_EQ(messages[19]["role"], "user");
  EXPECT_FALSE(base["agent"].contains("context"));

  std::vector<storage::SessionTurn> blank{{"user", "", 0, {}}, {"user", " \n", 0, {}}};
  EXPECT_EQ(agent::settings_with_history(base, blank), base);
}

TEST_F(AgentSettings, LongDescriptionsAreCutToTheirFirstSentence) {
  std::string short_first = std::string(59, 'a') + "." + std::string(140, 'b');
  std::string long_first = std::string(149, 'c') + "!" + std::string(50, 'd');
  std::string untouched = std::string(120, 'e');
  json tools = json::array({{{"description", short_first},
                             {"parameters", {{"properties", {{"x", {{"description", long_first}}}}}}}},
                            {{"description", untouched}}});
  agent::shorten_descriptions(tools);
  EXPECT_EQ(tools[0]["description"], std::string(59, 'a') + ".");
  EXPECT_EQ(tools[0]["parameters"]["properties"]["x"]["description"], std::string(120, 'c'));
  EXPECT_EQ(tools[1]["description"], untouched);
}

TEST_F(AgentSettings, VoiceToolsOfferSharedNamesOnlyWhenAllowed) {
  std::string shared = *memory_tools::tool_name(memory_tools::tool_specs().at(0));
  EXPECT_TRUE(agent::voice_tool_allowed({{"name", "own_voice_tool"}}, {}));
  EXPECT_FALSE(agent::voice_tool_allowed({{"name", shared}}, {}));
  EXPECT_TRUE(agent::voice_tool_allowed({{"name", shared}}, {shared}));
  EXPECT_FALSE(agent::voice_tool_allowed({{"name", "type_into_app"}}, {"type_into_app"}));
  EXPECT_FALSE(agent::voice_tool_allowed({{"name", "look_at_screen"}}, {}));

  // The whole list, against the typed assistant's tools: all but the two
  // tools the voice has its own forms of.
  const json functions = agent::settings_message(s)["agent"]["think"]["functions"];
  ASSERT_EQ(functions.size(), 66u);
  EXPECT_EQ(functions[0]["name"], "get_open_tasks");
  EXPECT_EQ(functions[37]["name"], "search_memory");
  for (const auto& f : functions) EXPECT_TRUE(f["name"] != "type_into_app" && f["name"] != "look_at_screen") << f;
}

TEST_F(AgentSettings, SpeechNeedsSignInAndGoesThroughTheRoute) {
  auto none = agent::synthesize_speech("hello", "aura-2-thalia-en");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "the voice needs sign-in");

  testsupport::LoopbackServer server;
  server.enqueue(Reply::with(200, std::string("\x01\x02", 2)));
  setenv("NIMBO_PROXY_URL", server.base_url().c_str(), 1);
  backend::set_session_token("tok-2");
  auto audio = agent::synthesize_speech("hello", "aura-2-thalia-en");
  unsetenv("NIMBO_PROXY_URL");
  ASSERT_TRUE(audio) << audio.error();
  EXPECT_EQ(*audio, std::string("\x01\x02", 2));
  auto req = server.requests().at(0);
  EXPECT_EQ(req.target, "/v1/speak?model=aura-2-thalia-en&encoding=linear16&sample_rate=24000&container=none");
  EXPECT_EQ(req.header("authorization"), "Bearer tok-2");
  EXPECT_EQ(req.body, R"({"text":"hello"})");
}

}  // namespace
