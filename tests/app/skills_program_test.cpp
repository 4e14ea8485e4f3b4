// Writing skills and the portrait through the real program, headless in a
// temporary home with six of the user's own X posts: a voice skill compiled
// from them (the loopback model answers the skill call), a second compile
// refused while the first runs, the skill listed and read with its front
// matter, an id that names no skill, and a fresh portrait.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "storage/storage.h"
#include "tests/app/child.h"
#include "tests/app/own_posts.h"

namespace {

using namespace testapp;
using json = nlohmann::json;
using testsupport::Reply;

// The data of the first "skills-changed" event in the stream's text.
json skills_changed(const std::string& stream) {
  const std::string mark = "event: skills-changed\ndata: ";
  const size_t at = stream.find(mark);
  if (at == std::string::npos) return nullptr;
  const size_t from = at + mark.size();
  return json::parse(stream.substr(from, stream.find('\n', from) - from), nullptr, false);
}

TEST(SkillsProgram, AVoiceSkillIsCompiledFromOwnPostsListedAndRead) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  {
    auto db = storage::Storage::open();
    db.set_bool_setting("first_run_complete", true);
    seed_own_posts(db, vclock::SystemClock().now_ms());
  }
  testsupport::LoopbackServer model{std::chrono::seconds(120)};
  // Held at the gate so that the second compile meets the first one running.
  model.route("/v1/chat/completions", "skill",
              Reply::json(200, chat_reply(kVoiceSkillReply)).gate_first());
  model.set_fallback(Reply::json(503, R"({"error":{"message":"not scripted"}})"));
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));
  Child child({"--headless"}, {"NIMBO_OPENAI_URL=" + model.base_url(), "OPENAI_API_KEY=sk-skills",
                               "NIMBO_PROXY_URL=" + backend.base_url()});
  const uint16_t port = ready_port(child);
  const std::string token = token_of(home);

  Response portrait = invoke(port, token, "get_portrait");
  EXPECT_EQ(portrait.status, 200);
  EXPECT_EQ(portrait.body, R"({"snapshot":null,"traits":[]})");

  EventStream events(port, token);
  Response first = invoke(port, token, "compile_skill", {{"kind", "voice"}});
  EXPECT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.body, "null");
  Response second = invoke(port, token, "compile_skill", {{"kind", "voice"}, {"source", nullptr}});
  EXPECT_NE(second.status, 200);
  EXPECT_EQ(second.body, R"("That skill is already being compiled.")");
  model.open_gate();
  const std::string& seen = events.read_until("skills-changed", std::chrono::seconds(90));
  EXPECT_EQ(skills_changed(seen), (json{{"id", "voice"}, {"ok", true}, {"version", 1}, {"dropped", 0}})) << seen;

  json listed = json::parse(invoke(port, token, "list_skills").body, nullptr, false);
  ASSERT_TRUE(listed.is_array() && listed.size() == 1) << listed;
  EXPECT_EQ(listed[0]["id"], "voice");
  EXPECT_EQ(listed[0]["kind"], "voice");
  EXPECT_EQ(listed[0]["posts"], 6);
  EXPECT_EQ(listed[0]["compiling"], false);

  json files = json::parse(invoke(port, token, "read_skill", {{"id", "voice"}}).body, nullptr, false);
  ASSERT_TRUE(files.is_object()) << files;
  const std::string md = files.value("skill_md", "");
  EXPECT_TRUE(md.starts_with("---\nname: voice\n")) << md;
  EXPECT_NE(md.find("\nversion: 1\n---\n"), std::string::npos) << md;
  EXPECT_NE(md.find("\n## Voice\n"), std::string::npos) << md;

  Response outside = invoke(port, token, "read_skill", {{"id", "../x"}});
  EXPECT_NE(outside.status, 200);
  EXPECT_EQ(outside.body, R"("There is no skill \"../x\".")");
  EXPECT_EQ(child.stop(SIGTERM), 0) << child.output();

  size_t asked = 0;
  for (const auto& r : model.requests()) asked += r.header("x-nimbo-purpose") == "skill";
  EXPECT_EQ(asked, 1u);
}

}  // namespace
