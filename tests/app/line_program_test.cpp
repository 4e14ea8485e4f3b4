// The line through the real program: headless, in a throwaway HOME, against
// a stateful fake of the line's back end (HTTP and the relay socket on one
// port). Linking hands over a wrapped key the fake opens to the key in the
// keyring and a hello arrives; an ask is answered once with its id; a
// changed thread is pulled and opened; the status shows the open socket and
// the cards; an agent's turn reaches its chat; unlinking removes the key and
// closes the socket.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/text.h"
#include "platform/child_process.h"
#include "relay/line_key.h"
#include "storage/storage.h"
#include "support/own_process.h"
#include "tests/app/child.h"
#include "tests/relay/private_keyring.h"

namespace {

using namespace testapp;
using nlohmann::json;

std::string read_key() {
  auto found = child_process::run("secret-tool", {"lookup", "service", "ai.quillet.desktop", "account", "line-data-key"});
  return found ? found->out : std::string();
}

TEST(LineProgram, LinkAskThreadStatusAndUnlink) {
  if (testsupport::ran_in_own_process()) return;
  if (!relay_test::PrivateKeyring::session_bus()) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  // Its own keyring, which the program inherits: other tests create and
  // remove the same data key item.
  relay_test::PrivateKeyring keyring;
  keyring.start();
  testsupport::TempHome home;
  Child fake({std::string(QUILLET_TESTS_DIR) + "/relay/fake_line.py"}, {"FAKE_LINE_TOKEN=test-session"},
             "/usr/bin/python3");
  const std::string port_text = fake.wait_for(R"(PORT (\d+) KEY)");
  const std::string public_key = fake.wait_for(R"(KEY (\S+))");
  const auto fake_port = static_cast<uint16_t>(std::stoi(port_text));
  const auto fake_call = [&](http::verb verb, const std::string& path, const json& body = nullptr) {
    Response r = request(fake_port, verb, path, {{"Content-Type", "application/json"}}, body.is_null() ? "" : body.dump());
    EXPECT_EQ(r.status, 200) << path << ": " << r.body;
    return json::parse(r.body, nullptr, false);
  };
  const auto fake_state = [&] { return fake_call(http::verb::get, "/_state"); };
  // Waits (bounded) for the fake's state to satisfy `done`.
  const auto await_state = [&](const std::function<bool(const json&)>& done) {
    for (int i = 0; i < 3000; ++i) {
      json s = fake_state();
      if (done(s)) return s;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the fake never got there: " << fake_state().dump();
    return json();
  };

  {
    auto db = storage::Storage::open();
    db.set_string_setting("proxy_session_token", "test-session");
    db.set_string_setting("line_backend_key", public_key);
    db.set_string_setting("line_cloud", "false");
  }
  (void)child_process::run("secret-tool", {"clear", "service", "ai.quillet.desktop", "account", "line-data-key"});

  Child app({"--headless"}, {"NIMBO_PROXY_URL=http://127.0.0.1:" + port_text});
  const auto port = static_cast<uint16_t>(std::stoi(app.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
  app.wait_for(R"(\+\d+ ms setup ends)");
  std::string token;
  std::getline(std::ifstream(home.root() / ".local/share/Quillet/headless.token"), token);
  const auto invoke = [&](const std::string& command, const json& body = json::object()) {
    Response r = request(port, http::verb::post, "/invoke/" + command,
                         {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}}, body.dump());
    EXPECT_EQ(r.status, 200) << command << ": " << r.body;
    return json::parse(r.body, nullptr, false);
  };
  // The socket task starts before start-up restores the session, so it
  // first waits its 30 s for one; by then the line is linked.

  // 1. Linking: the wrapped key opens to the keyring's key; a hello arrives.
  json linked = invoke("line_link");
  EXPECT_EQ(linked.value("state", ""), "linked") << linked.dump();
  json s = await_state([](const json& st) {
    for (const auto& f : st["frames"])
      if (json::parse(f.get<std::string>(), nullptr, false).value("type", "") == "hello") return true;
    return false;
  });
  const std::string kept = read_key();
  ASSERT_EQ(kept.size(), 44u) << kept;
  EXPECT_EQ(s["data_key"], kept) << "the wrapped key opens to the key in the keyring";

  // 2. An ask gets one answer with its id, also when the ask fails (the fake
  //    has no model to answer it).
  fake_call(http::verb::post, "/_send",
            {{"text", json{{"type", "ask"}, {"id", "q1"}, {"question", "What did I promise Dana?"}}.dump()}});
  s = await_state([](const json& st) {
    for (const auto& f : st["frames"])
      if (json::parse(f.get<std::string>(), nullptr, false).value("type", "") == "answer") return true;
    return false;
  });
  std::vector<json> answers;
  for (const auto& f : s["frames"])
    if (auto j = json::parse(f.get<std::string>(), nullptr, false); j.value("type", "") == "answer") answers.push_back(j);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["id"], "q1");
  EXPECT_LE(text::char_count(answers[0]["text"].get<std::string>()), 1400u);

  // 3. A changed thread is pulled and opened.
  fake_call(http::verb::post, "/_message",
            {{"id", "m1"}, {"dir", "in"}, {"text", "hello from the phone"}, {"at", "2030-01-01T00:00:00Z"}});
  json thread;
  for (int i = 0; i < 3000 && !(thread.is_array() && !thread.empty()); ++i) {
    thread = invoke("line_thread");
    if (!thread.is_array() || thread.empty()) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(thread, json::parse(R"([{"id":"m1","dir":"in","text":"hello from the phone","at":"2030-01-01T00:00:00Z"}])"));

  // 4. The status shows the open socket and the cards.
  json status = invoke("line_status");
  EXPECT_EQ(status["socket_open"], true) << status.dump();
  ASSERT_TRUE(status["cards"].is_array()) << status.dump();
  EXPECT_EQ(status["cards"][0]["last4"], "4242");

  // 5. An agent's turn, sealed with the data key, reaches its chat.
  const auto data_key = line::decode_public_key(kept);
  ASSERT_TRUE(data_key);
  const json turn = {{"id", "t1"}, {"role", "agent"}, {"at", "2030-01-01T00:00:00Z"},
                     {"blob", line::seal(*data_key, json{{"text", "Found two flights"}})}};
  fake_call(http::verb::post, "/_send",
            {{"text", json{{"type", "agent"}, {"agent_id", "a1"}, {"turns", {turn}}}.dump()}});
  json chat;
  for (int i = 0; i < 3000 && !(chat.is_array() && !chat.empty()); ++i) {
    chat = invoke("agent_turns_cached", {{"id", "a1"}});
    if (!chat.is_array() || chat.empty()) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(chat.is_array() && chat.size() == 1u) << chat.dump();
  EXPECT_EQ(chat[0]["text"], "Found two flights");

  // 6. Unlinking removes the key and the socket closes.
  invoke("line_unlink");
  EXPECT_EQ(read_key(), "");
  await_state([](const json& st) { return st["socket_open"] == false; });
  app.wait_for_text("[line] socket closed");

  EXPECT_EQ(app.stop(), 0);
  const std::string out = app.output();
  EXPECT_EQ(out.find(kept), std::string::npos) << "the data key reached the log";
  EXPECT_EQ(out.find("token=test-session"), std::string::npos) << "the socket address reached the log";
  EXPECT_EQ(out.find("hello from the phone"), std::string::npos);
  EXPECT_EQ(out.find("Found two flights"), std::string::npos);
}

}  // namespace
