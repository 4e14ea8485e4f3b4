// The explanation pipeline against a model on loopback: a plan becomes
// "look-render" and the sentences "look-seg" one by one, the explanation
// is kept in the chat library with its record, a newer question silences
// the worker of the older one, a scene the page reports failed is acted on
// at once, and every payload sent to the look page keeps its key order.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "app/headless_shell.h"
#include "look/look.h"
#include "core/clock.h"
#include "core/json.h"
#include "models/backend.h"
#include "platform/image.h"
#include "core/log.h"
#include "core/accounts.h"
#include "storage/sessions/sessions.h"
#include "storage/storage.h"
#include "tests/storage/storage_fixture.h"
#include "support/loopback_models.h"
#include "support/loopback_server.h"
#include "support/temp_home.h"
#include "voice/conversation_memory.h"

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

class LookPipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    vclock::install(&clock);
    // Waits move the clock; the real millisecond lets the loopback model
    // answer in between.
    look::set_pause([this](int64_t ms) {
      {
        std::lock_guard l(m);
        paused[std::this_thread::get_id()] += ms;
      }
      clock.advance_ms(ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    app.set_event_sink([this](const std::string& name, const std::string& payload) {
      std::lock_guard l(m);
      if (name.starts_with("look-")) sent.emplace_back(name, payload);
      cv.notify_all();
    });
    db = std::make_shared<storage::Storage>(storage::Storage::open_at(dir.path() / "vellory.db", storage_test::test_key()));
    app.registry().manage(db);
    setenv("OPENAI_API_KEY", "sk-test", 1);
    testsupport::point_models_at(server);
    for (const char* e : {"look-render", "look-seg", "look-mode", "chats-changed"})
      app.listen(e, [this, e](const json& p) {
        std::lock_guard l(m);
        events.push_back({e, p});
        cv.notify_all();
      });
    auto& s = look::state();
    look::set_mode(app);
    s.circled_area.set(std::nullopt);
    s.explanation_title.set(std::nullopt);
    agent::LAST_USER_LINE_AT.set(std::nullopt);
  }
  void TearDown() override {
    // Look tasks still running hold the app, this clock and the models' address.
    look::set_mode(app);
    look::settle();
    testsupport::restore_models();
    unsetenv("OPENAI_API_KEY");
    look::set_pause(nullptr);
    vclock::install(nullptr);
  }
  // Waits (bounded in real time) until an event matches.
  template <class F>
  bool wait_event(F match) {
    std::unique_lock l(m);
    return cv.wait_for(l, std::chrono::seconds(20), [&] {
      for (const auto& [n, p] : events)
        if (match(n, p)) return true;
      return false;
    });
  }
  std::vector<std::pair<std::string, json>> look_events() {
    std::lock_guard l(m);
    std::vector<std::pair<std::string, json>> out;
    for (const auto& e : events)
      if (e.first != "look-mode" || e.second.value("mode", "") != "idle") out.push_back(e);
    return out;
  }
  static json plan(const std::string& title, std::vector<std::string> says) {
    json segs = json::array();
    for (auto& s : says) segs.push_back({{"say", s}, {"show", json::array()}, {"marks", json::array()}});
    return {{"title", title},
            {"card", {{"title", title}, {"items", {{{"id", "t1"}, {"kind", "text"}, {"text", "hi"}}}}}},
            {"segments", segs}};
  }
  static testsupport::Reply model_says(const json& content) {
    return testsupport::Reply::json(200, testsupport::chat_reply(content.dump()));
  }

  // Milliseconds the calling thread has waited through the look pause so
  // far: the waits of one worker, apart from every other look thread's.
  int64_t paused_here() {
    std::lock_guard l(m);
    return paused[std::this_thread::get_id()];
  }

  testsupport::TempHome home;
  storage_test::TempDir dir;
  vclock::ManualClock clock;
  shell::HeadlessApp app;
  std::shared_ptr<storage::Storage> db;
  testsupport::LoopbackServer server;
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::string, json>> events;
  std::map<std::thread::id, int64_t> paused;
  std::vector<std::pair<std::string, std::string>> sent;  // to the pages, as written
};

TEST_F(LookPipeline, APlanIsDrawnThenSaidSentenceBySentenceAndKept) {
  const json p = plan("How a cache works", {"A cache keeps what you used lately.", "", "So the next read is fast."});
  server.enqueue_for("look_picture_brief", model_says({{"picture", ""}}));
  server.enqueue_for("look_explain", model_says(p));
  look::show_how_it_works(app, "Show me how a cache works");
  ASSERT_TRUE(wait_event([](auto& n, auto&) { return n == "chats-changed"; })) << look_events().size();

  auto seen = look_events();
  std::vector<std::string> names;
  for (auto& [n, payload] : seen) names.push_back(n == "look-mode" ? "look-mode:" + payload.value("mode", "") : n);
  EXPECT_EQ(names, (std::vector<std::string>{"look-mode:thinking", "look-render", "look-seg", "look-seg", "look-seg",
                                             "look-seg", "chats-changed"}));
  EXPECT_EQ(seen[1].second["plan"], p);
  EXPECT_EQ(seen[1].second["region"]["topic"], true);
  EXPECT_EQ(seen[2].second, (json{{"i", 0}, {"say", "A cache keeps what you used lately."}}));
  EXPECT_EQ(seen[3].second, (json{{"i", 1}, {"say", ""}}));
  EXPECT_EQ(seen[4].second, (json{{"i", 2}, {"say", "So the next read is fast."}}));
  EXPECT_EQ(seen[5].second, (json{{"i", 3}, {"done", true}}));

  // Kept in the library: a chat session and the record, no picture for a topic.
  auto sessions = storage::list_sessions(*db, 10);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].title, "How a cache works");
  auto turns = storage::get_session_turns(*db, sessions[0].id);
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[0].text, "Show me how a cache works");
  EXPECT_EQ(turns[1].text, "A cache keeps what you used lately. So the next read is fast.");
  const fs::path looks = accounts::data_dir() / "looks";
  std::ifstream rec(looks / (sessions[0].id + ".json"));
  const json record = json::parse(rec, nullptr, false);
  EXPECT_EQ(record, (json{{"plan", p}, {"app", ""}, {"question", "Show me how a cache works"}}));
  EXPECT_FALSE(fs::exists(looks / (sessions[0].id + ".jpg")));
}

TEST_F(LookPipeline, RepliesNestedTooDeepAreNotRead) {
  // Copying a value this deep would overflow the stack.
  const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
  const std::string scene = R"({"title":"How a fan turns","segments":[{"say":"The hub turns."}],)"
                            R"("scene":"kit.part('hub', new THREE.Mesh());","model":{"title":"Fan",)"
                            R"("parts":[{"name":"hub","id":"hub","shape":"cylinder"}]}})";
  auto says = [](const std::string& text) { return testsupport::Reply::json(200, testsupport::chat_reply(text)); };
  server.enqueue_for("look_picture_brief", model_says({{"picture", ""}}));
  server.enqueue_for("look_explain", says(scene));
  server.enqueue_for("look_pins", says(R"({"pins":)" + deep + "}"));
  auto pins = look::place_pins("jpeg", {{"the door", "the red door"}});
  ASSERT_EQ(pins.size(), 1u);
  EXPECT_EQ(pins[0], (json{{"label", "the door"}}));
  server.enqueue_for("look_picture_brief", says(R"({"picture":"a red door in a white wall, seen from the street","x":)" +
                                                deep + "}"));
  EXPECT_FALSE(look::picture_brief("what does the door look like"));
}

TEST_F(LookPipeline, ANewerQuestionSilencesTheOlderWorker) {
  vlog::Capture log;
  server.enqueue_for("look_picture_brief", model_says({{"picture", ""}}));
  server.enqueue_for("look_picture_brief", model_says({{"picture", ""}}));
  // The first plan waits at the gate until the second explanation is said.
  auto held = model_says(plan("Old answer", {"This is the old one."}));
  held.steps.insert(held.steps.begin(), testsupport::Reply::Step{testsupport::Reply::Step::Kind::Gate});
  server.enqueue_for("look_explain", std::move(held));
  server.enqueue_for("look_explain", model_says(plan("New answer", {"This is the new one."})));
  look::show_how_it_works(app, "How does a lock work");
  ASSERT_TRUE(server.wait_for_requests(2));
  // The user asks something else while the first plan is worked out.
  clock.advance_ms(2'000);
  agent::LAST_USER_LINE_AT.set(clock.now_ms());
  EXPECT_TRUE(look::answer_look(app, "What about a key").starts_with("Working it out now"));
  ASSERT_TRUE(wait_event([](auto& n, auto&) { return n == "chats-changed"; }));
  server.open_gate();
  // The old worker wakes to a reply and says nothing of it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (log.text().find("replaced or closed while it was worked out") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_NE(log.text().find("replaced or closed while it was worked out"), std::string::npos) << log.text();
  for (auto& [n, p] : look_events()) {
    if (n == "look-render") { EXPECT_EQ(p["plan"]["title"], "New answer"); }
    if (n == "look-seg" && p.contains("say")) { EXPECT_EQ(p["say"], "This is the new one."); }
  }
  auto sessions = storage::list_sessions(*db, 10);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].title, "New answer");
}

// The page's report that a scene failed ends the wait for it at once: the
// worker goes on to speak over the parts model, and the review puts the
// first scene back when its better one fails. Measured in the waits of the
// thread that emits the scene, apart from every other look thread's.
TEST_F(LookPipeline, AFailedSceneIsActedOnAtOnce) {
  vlog::Capture log;
  const std::string code = "kit.part('hub', new THREE.Mesh(new THREE.CylinderGeometry(1, 1, 0.4), kit.metal()));";
  const std::string better = code + "\n// the blades, swept and evenly spaced round the hub: " + std::string(200, '.');
  const json p = {{"title", "How a fan turns"},
                  {"model", {{"title", "Fan"}, {"parts", {{{"id", "hub"}, {"name", "hub"}, {"shape", "cylinder"}}}}}},
                  {"scene", code},
                  {"segments", {{{"say", "The hub turns the blades."}}}}};
  for (int i = 0; i < 2; ++i) {
    server.enqueue_for("look_picture_brief", model_says({{"picture", ""}}));
    server.enqueue_for("look_explain", model_says(p));
  }
  server.enqueue_for("look_scene_review", model_says({{"good", false}, {"problems", {"flat"}}, {"scene", better}}));

  struct Seen {
    int scenes = 0;
    int64_t scene_at = -1, spoke_at = -1, better_at = -1, back_at = -1;
    std::string back;
  };
  auto seen = std::make_shared<Seen>();
  const int64_t on_scene = app.listen("look-scene", [&, seen](const json& payload) {
    if (!payload.contains("code")) return;
    const int n = ++seen->scenes;
    if (n == 1) {
      seen->scene_at = paused_here();
      look::scene_status(false, "THREE is not defined");
    } else if (n == 2) {
      look::scene_snapshot("data:image/jpeg;base64,AAAA", code);
      look::scene_status(true, "");
    } else if (n == 3) {
      seen->better_at = paused_here();
      look::scene_status(false, "kit.blades is not a function");
    } else if (n == 4) {
      seen->back_at = paused_here();
      seen->back = payload["code"];
    }
  });
  const int64_t on_seg = app.listen("look-seg", [&, seen](const json&) {
    if (seen->spoke_at < 0) seen->spoke_at = paused_here();
  });

  look::show_how_it_works(app, "How does a fan turn");
  ASSERT_TRUE(wait_event([](auto& n, auto&) { return n == "chats-changed"; }));
  EXPECT_NE(log.text().find("[look] scene failed: THREE is not defined\n"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("scene not drawn, parts model instead"), std::string::npos) << log.text();
  ASSERT_GE(seen->spoke_at, 0);
  EXPECT_LT(seen->spoke_at - seen->scene_at, 1'000) << "the worker spoke without waiting out its 14 s";

  {
    std::lock_guard l(m);
    events.clear();
  }
  look::set_mode(app);
  look::state().circled_area.set(std::nullopt);
  look::show_how_it_works(app, "And how do the blades push the air");
  ASSERT_TRUE(wait_event([](auto& n, auto&) { return n == "chats-changed"; }));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (seen->back_at < 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  app.unlisten_for_tests(on_scene);
  app.unlisten_for_tests(on_seg);
  ASSERT_EQ(seen->scenes, 4) << log.text();
  EXPECT_NE(log.text().find("[look] scene drawn\n"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("the better scene did not draw; the first one is back"), std::string::npos);
  EXPECT_EQ(seen->back, code);
  EXPECT_LT(seen->back_at - seen->better_at, 1'000) << "the review put the first scene back without waiting 16 s";
}

// Reads `text` with its keys in the order they were written.
std::vector<std::string> keys_of(const jsonx::ordered_json& o) {
  std::vector<std::string> out;
  if (o.is_object())
    for (const auto& [k, v] : o.items()) out.push_back(k);
  return out;
}

// Every payload the look page is sent, of every form the pipeline reaches
// here (a refused capture, a circle, its board with a made picture and real
// references, a stage with a pinned picture, a scene), keeps the order its
// keys are written in; the plan keeps the model's own order, in the page's
// event and in the library's record.
TEST_F(LookPipeline, EveryLookPayloadKeepsItsKeyOrder) {
  using Keys = std::vector<std::string>;
  backend::set_session_token(std::string("tok"));
  image::Rgb noise{320, 200, std::string(320 * 200 * 3, '\0')};
  for (size_t i = 0; i < noise.pixels.size(); ++i) noise.pixels[i] = static_cast<char>((i * 7919) % 251);
  const std::string jpeg = *image::jpeg_scaled(noise, 1600, 75);
  // Plans written with their keys out of alphabetical order.
  const std::string board = R"({"title":"Sales by region","segments":[{"say":"EMEA sells most.","show":["t1"],)"
                            R"("marks":[{"kind":"circle","box":[1,2,3,4]}]}],"card":{"title":"Sales","subtitle":"Q3",)"
                            R"("items":[{"kind":"text","id":"t1","text":"EMEA leads"}]},)"
                            R"("looks_like":{"search":"bar chart","picture":"a bar chart printed on paper","page":""}})";
  const std::string stage = R"({"title":"The first car","stage":{"pictures":[{"id":"p1","era":"1886",)"
                            R"("caption":"The motor carriage","picture":"a three-wheeled motor carriage on cobbles"}]},)"
                            R"("segments":[{"say":"It had three wheels.","picture":"p1",)"
                            R"("pins":[{"label":"front wheel","find":"the single wheel at the front"}]}]})";
  const std::string scene = R"({"title":"How a fan turns","segments":[{"say":"The hub turns."}],)"
                            R"("scene":"kit.part('hub', new THREE.Mesh());","model":{"title":"Fan",)"
                            R"("parts":[{"name":"hub","id":"hub","shape":"cylinder"}]}})";
  auto says = [](const std::string& text) { return testsupport::Reply::json(200, testsupport::chat_reply(text)); };
  server.enqueue_for("look_explain", says(board));
  server.enqueue_for("look_picture_brief", model_says({{"picture", ""}}));
  server.enqueue_for("look_explain", says(stage));
  server.enqueue_for("look_picture_brief", model_says({{"picture", ""}}));
  server.enqueue_for("look_explain", says(scene));
  server.enqueue_for("look_pins", model_says({{"pins", {{{"label", "front wheel"}, {"x", 0.3}, {"y", 0.6}}}}}));
  for (int i = 0; i < 2; ++i)
    server.enqueue_for("piece_image",
                       testsupport::Reply::json(200, json{{"url", server.base_url() + "/made.jpg"}, {"id", "m1"}}.dump()));
  server.route("/made.jpg", std::nullopt, testsupport::Reply::with(200, jpeg, {{"Content-Type", "image/jpeg"}}));
  server.route("/relay/v1/images/search", std::nullopt,
               testsupport::Reply::json(200, R"({"images":[{"url":"https://pictures.example/chart.jpg","width":900,)"
                                             R"("height":600,"credit":"A chart"}]})"));
  server.route("/relay/v1/images/fetch", std::nullopt,
               testsupport::Reply::with(200, jpeg + std::string(30'000, '\0'), {{"Content-Type", "image/jpeg"}}));
  auto wait_sent = [&](const std::string& name, const std::string& part) {
    std::unique_lock l(m);
    return cv.wait_for(l, std::chrono::seconds(20), [&] {
      for (const auto& [n, p] : sent)
        if (n == name && p.find(part) != std::string::npos) return true;
      return false;
    });
  };

  // The pointer's path while circling, a capture refused and one taken.
  look::set_pointer_source([] { return std::optional<std::pair<double, double>>({50, 60}); });
  look::state().circling.store(true);
  look::follow_cursor(app);
  ASSERT_TRUE(wait_sent("look-path", "{"));
  look::state().circling.store(false);
  look::set_shooter_for_tests([](double, double, double, double) -> Result<look::Shot> { return fail("no picture"); });
  EXPECT_FALSE(look::capture_area(app, 40, 40, 320, 200));
  look::set_shooter_for_tests([&](double, double, double, double) -> Result<look::Shot> { return look::Shot{jpeg, 320, 200}; });
  ASSERT_EQ(look::capture_area(app, 40, 40, 320, 200), "the screen");

  look::answer_look(app, "Which region sells most");
  ASSERT_TRUE(wait_event([](auto& n, auto&) { return n == "chats-changed"; }));
  ASSERT_TRUE(wait_sent("look-picture", "\"src\""));
  ASSERT_TRUE(wait_sent("look-refs", "\"refs\""));
  auto sessions = storage::list_sessions(*db, 10);
  ASSERT_EQ(sessions.size(), 1u);
  auto record = jsonx::parse_strict_ordered(testsupport::slurp(accounts::data_dir() / "looks" / (sessions[0].id + ".json")));
  ASSERT_TRUE(record);
  EXPECT_EQ(keys_of(*record), (Keys{"plan", "app", "question"}));
  EXPECT_EQ(jsonx::dump((*record)["plan"]), jsonx::dump(*jsonx::parse_strict_ordered(board)));

  {
    std::lock_guard l(m);
    events.clear();
  }
  look::set_mode(app);
  look::state().circled_area.set(std::nullopt);
  look::show_how_it_works(app, "Show me the first car");
  ASSERT_TRUE(wait_event([](auto& n, auto&) { return n == "chats-changed"; }));
  ASSERT_TRUE(wait_sent("look-stage-picture", "\"src\""));

  // A 3D scene, drawn.
  const int64_t drawn = app.listen("look-scene", [](const json& payload) {
    if (payload.contains("code")) look::scene_status(true, "");
  });
  {
    std::lock_guard l(m);
    events.clear();
  }
  look::set_mode(app);
  look::state().circled_area.set(std::nullopt);
  look::show_how_it_works(app, "How does a fan turn");
  ASSERT_TRUE(wait_event([](auto& n, auto&) { return n == "chats-changed"; }));
  app.unlisten_for_tests(drawn);
  look::set_shooter_for_tests(nullptr);
  look::set_pointer_source(nullptr);
  backend::set_session_token(std::nullopt);

  // The key orders each form may have, by event, and of the objects inside.
  const std::map<std::string, std::vector<Keys>> top = {
      {"look-path", {{"x", "y"}}},
      {"look-mode", {{"mode"}, {"mode", "text"}, {"mode", "region"}, {"mode", "region", "topic"}}},
      {"look-render", {{"plan", "region"}}},
      {"look-seg", {{"i", "say"}, {"i", "done"}}},
      {"look-scene", {{"building"}, {"title", "code", "assets", "backdrop"}}},
      {"look-stage", {{"title", "timeline", "pictures", "steps"}}},
      {"look-stage-picture", {{"id", "src", "pins"}, {"id", "failed"}}},
      {"look-picture", {{"making"}, {"src", "caption"}}},
      {"look-refs", {{"refs"}}},
  };
  const std::map<std::string, std::vector<Keys>> inner = {
      {"look-mode/region", {{"x", "y", "w", "h"}}},
      {"look-render/region", {{"x", "y", "w", "h", "img_w", "img_h", "topic"}}},
      {"look-stage/pictures", {{"id", "era", "caption"}}},
      {"look-stage/steps", {{"picture", "pins"}}},
      {"look-stage-picture/pins", {{"label", "x", "y"}, {"label"}}},
      {"look-refs/refs", {{"src", "credit"}}},
  };
  auto allowed = [](const std::vector<Keys>& forms, const Keys& k) {
    return std::find(forms.begin(), forms.end(), k) != forms.end();
  };
  std::set<std::string> forms;
  std::vector<std::pair<std::string, std::string>> all;
  {
    std::lock_guard l(m);
    all = sent;
  }
  for (const auto& [name, text] : all) {
    SCOPED_TRACE(name + " " + text.substr(0, 200));
    auto payload = jsonx::parse_strict_ordered(text);
    ASSERT_TRUE(payload);
    ASSERT_TRUE(top.contains(name));
    const Keys k = keys_of(*payload);
    EXPECT_TRUE(allowed(top.at(name), k));
    std::string form = name;
    for (const auto& key : k) form += " " + key;
    forms.insert(form);
    for (const auto& [key, value] : payload->items()) {
      auto it = inner.find(name + "/" + key);
      if (it == inner.end()) continue;
      if (value.is_object()) {
        EXPECT_TRUE(allowed(it->second, keys_of(value))) << key;
      }
      for (const auto& item : value.is_array() ? value : jsonx::ordered_json::array())
        EXPECT_TRUE(allowed(it->second, keys_of(item))) << key;
    }
    if (name == "look-render") {
      const std::string plan = jsonx::dump((*payload)["plan"]);
      EXPECT_TRUE(plan == jsonx::dump(*jsonx::parse_strict_ordered(board)) ||
                  plan == jsonx::dump(*jsonx::parse_strict_ordered(stage)) ||
                  plan == jsonx::dump(*jsonx::parse_strict_ordered(scene)))
          << "the plan as the model wrote it";
    }
  }
  for (const char* form : {"look-path x y", "look-mode mode text", "look-mode mode", "look-mode mode region",
                           "look-mode mode region topic", "look-render plan region", "look-seg i say", "look-seg i done",
                           "look-picture making", "look-picture src caption", "look-refs refs",
                           "look-stage title timeline pictures steps", "look-stage-picture id src pins",
                           "look-scene title code assets backdrop"})
    EXPECT_TRUE(forms.contains(form)) << form;
}

}  // namespace
