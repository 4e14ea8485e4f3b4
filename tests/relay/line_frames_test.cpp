// The relay's frames through a real loopback socket: which requests are
// answered and with what, the limits of the answers, the notices that store
// the line's task, frames handed on, answers that leave out of order with
// their own ids; and the plain-text form of an answer and the coding
// sentence.
#include <atomic>
#include <future>
#include <map>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "models/features_access.h"
#include "relay/line_frames.h"
#include "support/temp_home.h"
#include "support/ws_server.h"
#include "tests/relay/line_fixture.h"

namespace {

using namespace line_test;
using nlohmann::json;

// Never read: the answer sources here ignore the index.
const int kNoIndex = 0;
std::shared_ptr<const vector_store::VectorStore> fake_index() {
  return std::shared_ptr<const vector_store::VectorStore>(std::shared_ptr<void>{},
                                                          reinterpret_cast<const vector_store::VectorStore*>(&kNoIndex));
}

struct LineFrames : LineBench {
  testsupport::WsServer server{"t", 0ms, "/v1/line/socket"};
  std::mutex seen_mutex;
  std::vector<std::string> seen;  // what the hooks were handed
  std::atomic<bool> index_open{true};

  LineFrames() {
    point_at("http://127.0.0.1:" + std::to_string(server.port()));
    backend::set_session_token("t");
    line::set_hooks(hooks());
    features::set_access_hooks({.google = [] { return std::optional<features::GoogleLink>(); },
                                .coding = [](const storage::Storage&) { return std::string("Coding: sentence."); }});
    line::start(app);
    EXPECT_TRUE(server.wait_for([](const auto& f) { return !f.empty(); }));
    EXPECT_TRUE(eventually([] { return line::socket_open(); }));
  }
  ~LineFrames() override { features::set_access_hooks({}); }

  void note(std::string s) {
    std::lock_guard lock(seen_mutex);
    seen.push_back(std::move(s));
  }
  std::vector<std::string> handed() {
    std::lock_guard lock(seen_mutex);
    return seen;
  }

  line::Hooks hooks() {
    line::Hooks h;
    h.vectors = [this](shell::App&) { return index_open ? fake_index() : nullptr; };
    h.ask = [](const storage::Storage&, const vector_store::VectorStore&, const std::string& q,
               int64_t) -> Result<std::string> {
      if (q == "fail") return fail("the model is away");
      if (q == "long") return std::string(2000, 'w');
      return "## Plan\n- **" + q + "**";
    };
    h.tidy_markdown = [](std::string_view md) { return std::string(md) + "\n\ntidied"; };
    h.recall = [](const storage::Storage&, const vector_store::VectorStore&, const std::string& q) {
      return q + std::string(7000, 'r');
    };
    h.read_memory = [](const storage::Storage&, const std::string& ref) { return "read " + ref; };
    h.google = [this](const storage::Storage&, const vector_store::VectorStore&, const std::string& app,
                      const json& args) {
      note("google " + app + " " + args.dump());
      return std::string(13000, 'g');
    };
    h.edits = [](const storage::Storage&, const std::string& tool, const json& args) {
      return "edits " + tool + " " + args.dump();
    };
    h.connector = [](const storage::Storage&, const json& ask) { return ask.value("say", std::string("?")); };
    h.mail_code = [](const storage::Storage&, const std::string& site, int64_t since) -> std::optional<std::string> {
      if (site == "none") return std::nullopt;
      return site + ":" + std::to_string(since);
    };
    h.agents_on_frame = [this](shell::App&, const json& f) { note("agent " + f.dump()); };
    h.agents_pull_events = [this](shell::App&) { note("agent events"); };
    h.coding_on_frame = [this](shell::App&, const json& f) { note("coding " + f.value("type", "")); };
    h.browser_open = [this](shell::App&, const std::string& id) { note("open " + id); };
    h.browser_close = [this](const std::string& id) { note("close " + id); };
    return h;
  }

  // The answers received so far, by id.
  std::map<std::string, std::vector<std::string>> answers() {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& f : server.frames()) {
      auto j = json::parse(f.text, nullptr, false);
      if (j.value("type", "") == "answer") out[j["id"]].push_back(j["text"]);
    }
    return out;
  }
  bool wait_answers(size_t n) {
    return server.wait_for([n](const auto& frames) {
      size_t k = 0;
      for (const auto& f : frames) k += f.text.find(R"("type":"answer")") != std::string::npos;
      return k >= n;
    });
  }
};

TEST_F(LineFrames, RequestsAreAnsweredOnceWithTheirIdsAndLimits) {
  vlog::Capture log;
  struct Case {
    const char* frame;
    const char* id;        // nullptr: no answer
    std::string text;      // expected answer
  };
  const std::vector<Case> cases = {
      {R"({"type":"ask","id":"7","question":"   "})", nullptr, ""},
      {R"({"type":"ask","id":"","question":"hi"})", nullptr, ""},
      {R"({"type":"ask","id":"a1","question":"one"})", "a1", "Plan\n\u2022 one\n\ntidied"},
      {R"({"type":"ask","id":"a2","question":"fail"})", "a2", ""},
      {R"({"type":"ask","id":"a3","question":"long"})", "a3", std::string(1399, 'w') + "\u2026"},
      {R"({"type":"recall","id":"r1","query":"invoice"})", "r1", "invoice" + std::string(5993, 'r')},
      {R"({"type":"recall","id":"r2","query":" \u3000"})", nullptr, ""},
      {R"({"type":"recall_read","id":"rr","ref":"note:4"})", "rr", "read note:4"},
      {R"({"type":"google","id":"g","app":"mail"})", "g", std::string(12000, 'g')},
      {R"({"type":"google","id":"g2","app":""})", nullptr, ""},
      {R"({"type":"edits","id":"e","tool":"cut","args":[1]})", "e", "edits cut [1]"},
      {R"({"type":"connector","id":"c"})", "c", "?"},
      {R"({"type":"mail_code","id":"m1","site":"example","since":-5})", "m1", "example:-5"},
      {R"({"type":"mail_code","id":"m2","site":"example","since":1.5})", "m2", "example:0"},
      {R"({"type":"mail_code","id":"m3","site":"none"})", "m3", ""},
      {R"({"type":"access","id":"x"})", "x",
       "Google: not connected on this computer. Their mail, calendar, contacts and Drive are only in memory, as far "
       "as Quillet saw them on screen. Coding: sentence."},
      {R"({"type":"access"})", nullptr, ""},
      {R"({"type":"Ping"})", nullptr, ""},
      {R"({"type":"ask","id":"d","question":"x","type":"ask"})", nullptr, ""},
      {R"(not json)", nullptr, ""},
  };
  size_t expected = 0;
  for (const auto& c : cases) {
    server.send_text(c.frame);
    if (c.id) ++expected;
  }
  ASSERT_TRUE(wait_answers(expected));
  auto got = answers();
  for (const auto& c : cases) {
    if (!c.id) continue;
    ASSERT_EQ(got[c.id].size(), 1u) << c.frame;
    EXPECT_EQ(got[c.id][0], c.text) << c.frame;
  }
  EXPECT_EQ(got.size(), expected) << "only accepted requests are answered";
  EXPECT_NE(log.text().find("[line] ask failed: the model is away"), std::string::npos) << log.text();
  EXPECT_EQ(handed(), (std::vector<std::string>{"agent events", R"(google mail {})"}));
}

TEST_F(LineFrames, AnAskBeforeTheIndexIsOpenIsAnsweredEmpty) {
  vlog::Capture log;
  index_open = false;
  server.send_text(R"({"type":"ask","id":"q","question":"hello"})");
  ASSERT_TRUE(wait_answers(1));
  EXPECT_EQ(answers()["q"], std::vector<std::string>{""});
  EXPECT_NE(log.text().find("[line] ask failed: ask did not run: "), std::string::npos) << log.text();
}

TEST_F(LineFrames, NoticesStoreTheTaskAnswerPingsAndHandFramesOn) {
  server.send_text(R"({"type":"task","task":{"b":1,"a":[2]}})");
  server.send_text(R"({"type":"task"})");
  server.send_text(R"({"type":"ping"})");
  server.send_text(R"({"type":"agent","x":1})");
  server.send_text(R"({"type":"agent_event"})");
  server.send_text(R"({"type":"code_push","job":"j"})");
  server.send_text(R"({"type":"browser_open","agent_id":5})");
  server.send_text(R"({"type":"browser_open","agent_id":"ag"})");
  server.send_text(R"({"type":"browser_close","agent_id":"ag"})");
  server.send_text(R"({"type":"task","task":null})");
  ASSERT_TRUE(server.wait_for([](const auto& f) {
    for (const auto& x : f)
      if (x.text == R"({"type":"pong"})") return true;
    return false;
  }));
  ASSERT_TRUE(eventually([&] { return db.get_string_setting("line_task") == "null"; }));
  // agent events were also asked for when the socket opened
  EXPECT_EQ(handed(), (std::vector<std::string>{"agent events", R"(agent {"type":"agent","x":1})", "agent events",
                                                "coding code_push", "open ag", "close ag"}));
  std::vector<std::string> task_events;
  for (const auto& e : app.taken_events())
    if (e.starts_with("line-task-changed")) task_events.push_back(e);
  EXPECT_EQ(task_events, (std::vector<std::string>{R"(line-task-changed {"b":1,"a":[2]})", "line-task-changed"}));
}

TEST_F(LineFrames, AnswersLeaveInTheOrderTheyAreReadyWithTheirOwnIds) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto h = hooks();
  h.read_memory = [released](const storage::Storage&, const std::string& ref) {
    if (ref == "slow") released.wait();
    return "got " + ref;
  };
  line::set_hooks(h);
  server.send_text(R"({"type":"recall_read","id":"1","ref":"slow"})");
  server.send_text(R"({"type":"recall_read","id":"2","ref":"fast"})");
  ASSERT_TRUE(wait_answers(1));
  release.set_value();
  ASSERT_TRUE(wait_answers(2));
  std::vector<json> order;
  for (const auto& f : server.frames())
    if (auto j = json::parse(f.text, nullptr, false); j.value("type", "") == "answer") order.push_back(j);
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0], (json{{"type", "answer"}, {"id", "2"}, {"text", "got fast"}}));
  EXPECT_EQ(order[1], (json{{"type", "answer"}, {"id", "1"}, {"text", "got slow"}}));
}

TEST(LineText, AnswersBecomePlainTextForAMessage) {
  struct Case {
    std::string markdown;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"## Plan\n\n\n- **one** [1]\n* two\n\nsee `x`", "Plan\n\n\u2022 one\n\u2022 two\n\nsee x"},
      {"\n\n  first\r\nsecond  \r\n", "first\nsecond"},
      {"a [x [y] z] b] c", "a  b] c"},
      {"__under__ and *single*", "under and *single*"},
      {"-x\n- \n*", "-x\n-\n*"},
      {std::string(1400, 'e'), std::string(1400, 'e')},
      {std::string(1401, 'e'), std::string(1399, 'e') + "\u2026"},
      {std::string(1401, 'e') + "\u00e9", std::string(1399, 'e') + "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(line::imessage_text(c.markdown), c.text) << c.markdown;
  // Characters, not bytes.
  EXPECT_EQ(text::char_count(line::imessage_text(std::string(3000, 'x'))), 1400u);
  std::string accents;
  for (int i = 0; i < 1400; ++i) accents += "\u00e9";
  EXPECT_EQ(line::imessage_text(accents), accents);
}

TEST(LineText, TheCodingSentenceNamesCloudServiceOrLocalToolsAndFolders) {
  testsupport::TempHome home;
  const auto bin = home.root() / "bin";
  std::filesystem::create_directories(bin / "codex");  // a folder is not a tool
  testsupport::write_file(bin / "claude", "#!/bin/sh\n");
  storage_test::TempDir dir;
  auto db = storage::Storage::open_at(dir / "vellory.db", storage_test::test_key());

  std::optional<line::CodingSetup> setup;
  std::vector<line::CodingFolder> folders;
  line::Hooks h;
  h.coding_setup = [&](const storage::Storage&) { return setup; };
  h.coding_folders = [&](const storage::Storage&) { return folders; };
  h.tool_dirs = [&] { return std::vector<std::string>{(home.root() / "none").string(), bin.string()}; };
  h.uncommitted_count = [](const std::string& path) { return path == "/w/app" ? int64_t{3} : int64_t{0}; };
  line::set_hooks(h);

  EXPECT_TRUE(line::cli_installed("claude"));
  EXPECT_FALSE(line::cli_installed("codex"));
  EXPECT_FALSE(line::cli_installed("../bin/claude"));

  const std::string not_set_up =
      "Coding: not set up on this computer yet. When the person asks for a code change, still start the coding job: "
      "the app shows them how to connect a coding tool first, and nothing runs until they finish. Never tell them to "
      "find a setting.";
  EXPECT_EQ(line::coding_access(db), not_set_up) << "a tool but no folder";

  folders = {{"app", "/w/app"}, {"site", "/w/site"}};
  const std::string local =
      "Coding: Claude Code on this computer, with code; folders you may work in: app (/w/app, 3 file(s) changed and "
      "not committed), site (/w/site). A coding job starts from the folder's last commit: changes not committed are "
      "not in it, so when a folder has some, say so before starting a job that touches the same part.";
  EXPECT_EQ(line::coding_access(db), local);

  setup = line::CodingSetup{"cloud", "cursor", {}};
  EXPECT_EQ(line::coding_access(db), local) << "cloud without repositories reads the local set-up";
  setup = line::CodingSetup{"cloud", "cursor", {"acme/app", "acme/site"}};
  EXPECT_EQ(line::coding_access(db),
            "Cloud coding: Cursor (tool \"cursor\") on these GitHub repositories: acme/app, acme/site. The work comes "
            "back as a pull request the person reviews and merges; Nimbo never merges.");
  setup = line::CodingSetup{"cloud", "other", {"acme/app"}};
  EXPECT_EQ(line::coding_access(db), local);
  line::set_hooks({});
}

TEST(LineText, TheGoogleSentenceFollowsTheConnectionAndTheSwitch) {
  storage_test::TempDir dir;
  auto db = storage::Storage::open_at(dir / "vellory.db", storage_test::test_key());
  EXPECT_EQ(features::google_sentence(db, features::GoogleLink{"a@b.c", {"drive", "gmail"}}),
            "Google: connected as a@b.c (Gmail, Drive), read live with the google tool. Any other Google account is "
            "not connected here; in the browser it may be signed in (authuser).");
  EXPECT_NE(features::google_sentence(db, features::GoogleLink{"a@b.c", {}}).find("(no apps allowed)"),
            std::string::npos);
  db.set_string_setting("admin_features", R"({"google_apps":false})");
  EXPECT_EQ(features::google_sentence(db, features::GoogleLink{"a@b.c", {"gmail"}}),
            "Google: not switched on for this person. Their mail, calendar, contacts and Drive are only in memory.");
}

}  // namespace
