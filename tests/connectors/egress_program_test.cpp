// The egress log through the real program: headless, with loopback
// stand-ins for the back end (the line's HTTP and relay socket), the remote
// memory and the model. The program answers a relay request from a capture,
// sends the cloud copy, writes the remote-memory copy and embeds the capture;
// then every request a stand-in received has its row on the log, and no
// captured e-mail address or card number reached any stand-in but the
// user's own remote-memory space, which holds the address alone.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "platform/keychain.h"
#include "memory/vector_store.h"
#include "models/backend.h"
#include "storage/events/events.h"
#include "storage/notes/notes.h"
#include "storage/storage.h"
#include "support/loopback_models.h"
#include "tests/app/child.h"
#include "tests/relay/private_keyring.h"

namespace {

using namespace testapp;
using json = nlohmann::json;
using testsupport::Reply;

constexpr std::string_view kMail = "dana.okafor@example.org";
constexpr std::string_view kCard = "4111 1111 1111 1111";
constexpr std::string_view kCardDigits = "4111111111111111";

// Whether a text holds the captured address or the card number, in any of
// the forms a body may carry it.
bool holds_captured(std::string_view text) {
  for (std::string_view s : {kMail, kCard, kCardDigits})
    if (text.find(s) != std::string_view::npos) return true;
  return false;
}

// Whether a text holds the card number: the secret that the copy in the
// user's own remote-memory space never carries, though the address may.
bool holds_card(std::string_view text) {
  for (std::string_view s : {kCard, kCardDigits})
    if (text.find(s) != std::string_view::npos) return true;
  return false;
}

TEST(EgressProgram, EveryRequestTheStandInsReceivedIsOnTheLogAndNoneCarriesCapturedSecrets) {
  if (!relay_test::PrivateKeyring::session_bus()) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  relay_test::PrivateKeyring keyring;
  keyring.start();
  testsupport::TempHome home;
  const std::string tests = QUILLET_TESTS_DIR;

  // The back end: the line's endpoints and its relay socket.
  Child line_fake({tests + "/relay/fake_line.py"}, {"FAKE_LINE_TOKEN=test-session"}, "/usr/bin/python3");
  const std::string line_port = line_fake.wait_for(R"(PORT (\d+) KEY)");
  const std::string public_key = line_fake.wait_for(R"(KEY (\S+))");
  const auto line_call = [&](testapp::http::verb verb, const std::string& path, const json& body = nullptr) {
    Response r = request(static_cast<uint16_t>(std::stoi(line_port)), verb, path,
                         {{"Content-Type", "application/json"}}, body.is_null() ? "" : body.dump());
    EXPECT_EQ(r.status, 200) << path << ": " << r.body;
    return json::parse(r.body, nullptr, false);
  };
  const auto line_state = [&] { return line_call(testapp::http::verb::get, "/_state"); };

  // The remote memory.
  Child memory_fake({tests + "/connectors/fake_supermemory.py"}, {}, "/usr/bin/python3");
  const std::string memory_port = memory_fake.wait_for(R"(PORT (\d+))");
  const std::string memory_base = "http://127.0.0.1:" + memory_port;
  const auto memory_call = [&](const std::string& path, const json& body = json::object()) {
    return json::parse(request(static_cast<uint16_t>(std::stoi(memory_port)), testapp::http::verb::post, path,
                               {{"Content-Type", "application/json"}}, body.dump())
                           .body);
  };
  memory_call("/_state", {{"spaces", json::array()}, {"docs", json::object()}});

  // The model: embeddings, and a plain answer for anything else.
  testsupport::LoopbackServer model{std::chrono::seconds(180)};
  model.route("/v1/embeddings", "embedding", testsupport::one_unit_vector(vector_store::kWidth));
  model.set_fallback(Reply::json(200, R"({"choices":[{"message":{"role":"assistant","content":"{}"}}]})"));

  const std::string captured =
      fmt::format("Dana wrote: send the contract to {} and charge card {} before Friday.", kMail, kCard);
  int64_t event_id = 0;
  {
    auto db = storage::Storage::open();
    db.set_string_setting("proxy_session_token", "test-session");
    db.set_string_setting("line_backend_key", public_key);
    db.set_string_setting("line_cloud", "true");
    db.set_string_setting("own_keys_saved", "true");
    event_id = storage::insert_event(db, "Mail", std::nullopt, "Contract", "ax", captured, captured,
                                     static_cast<int64_t>(captured.size()), 0, 0, 0.5)
                   .second;
    ASSERT_TRUE(storage::insert_nimbo_note(db, "Contract", captured, "written", std::nullopt));
  }
  (void)child_process::run("secret-tool", {"clear", "service", "ai.quillet.desktop", "account", "line-data-key"});
  // The user's own model key: model calls go to the model's stand-in, the
  // rest to the back end's.
  ASSERT_TRUE(keychain::set_item(backend::kOpenAiKeyItem, "sk-egress-test"));

  const fs::path table_file = home.root() / "endpoints.json";
  testsupport::write_file(table_file, json{{"supermemory_api", memory_base},
                                           {"supermemory_mcp", memory_base + "/mcp"},
                                           {"maker_site", memory_base}}
                                          .dump());
  Child app({"--headless"}, {"NIMBO_PROXY_URL=http://127.0.0.1:" + line_port, "NIMBO_OPENAI_URL=" + model.base_url(),
                             "QUILLET_ENDPOINTS=" + table_file.string(),
                             "BROWSER=" + tests + "/google/fake_browser.py"});
  const auto port = static_cast<uint16_t>(std::stoi(app.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
  app.wait_for(R"(\+\d+ ms setup ends)");
  std::string token;
  std::getline(std::ifstream(home.root() / ".local/share/Quillet/headless.token"), token);
  const auto invoke = [&](const std::string& command, const json& args = json::object()) {
    Response r = request(port, testapp::http::verb::post, "/invoke/" + command,
                         {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}}, args.dump());
    EXPECT_EQ(r.status, 200) << command << ": " << r.body << app.output();
    return json::parse(r.body, nullptr, false);
  };
  // Waits (bounded) until `done` holds.
  const auto await = [&](const char* what, const std::function<bool()>& done) {
    for (int i = 0; i < 3000; ++i) {
      if (done()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "never happened: " << what << "\n" << app.output();
  };
  const auto answers = [&] {
    std::vector<json> out;
    const json state = line_state();
    for (const auto& f : state["frames"])
      if (auto j = json::parse(f.get<std::string>(), nullptr, false); j.value("type", "") == "answer")
        out.push_back(j);
    return out;
  };

  // The line links; the socket opens and the cloud copy goes up.
  EXPECT_EQ(invoke("line_link").value("state", ""), "linked");
  await("the cloud copy", [&] { return !line_state()["synced"].empty(); });
  // A relay request the program answers from the capture.
  line_call(testapp::http::verb::post, "/_send",
            {{"text", json{{"type", "recall_read"}, {"id", "r1"}, {"ref", fmt::format("event:{}", event_id)}}.dump()}});
  await("the relay answer", [&] { return !answers().empty(); });
  // The remote memory: sign-in and the copy of the note.
  EXPECT_EQ(invoke("connect_supermemory"), "ann@example.com");
  EXPECT_EQ(invoke("set_supermemory_copy", {{"on", true}}), nullptr);
  const auto memory_requests = [&] {
    std::vector<json> out;
    // The fake browser's own visits are not the program's.
    for (const auto& r : memory_call("/_requests"))
      if (!r.value("agent", "").starts_with("Python-urllib")) out.push_back(r);
    return out;
  };
  await("the remote-memory copy", [&] {
    for (const auto& r : memory_requests())
      if (r["path"] == "/ns/quillet/document/batch") return true;
    return false;
  });
  // The model: the capture is embedded.
  await("the embedding", [&] {
    for (const auto& r : model.requests())
      if (r.target == "/v1/embeddings") return true;
    return false;
  });

  // What the stand-ins received, read before the log so that every one of
  // those requests had been recorded when the log is flushed and listed.
  const json line_seen = line_state();
  const std::vector<json> memory_seen = memory_requests();
  const auto model_seen = model.requests();
  const json rows = invoke("list_egress");
  ASSERT_TRUE(rows.is_array()) << rows;

  std::map<std::string, size_t> by_destination;
  std::set<std::string> purposes;
  std::string bodies;
  for (const auto& row : rows) {
    ++by_destination[row["destination"].get<std::string>()];
    purposes.insert(row["purpose"].get<std::string>());
    const json body = invoke("egress_body", {{"id", row["id"]}});
    ASSERT_TRUE(body.is_string()) << row;
    bodies += body.get<std::string>() + "\n";
  }
  const auto rows_to = [&](std::initializer_list<std::string> names) {
    size_t n = 0;
    for (const auto& name : names)
      if (auto it = by_destination.find(name); it != by_destination.end()) n += it->second;
    return n;
  };

  // Every request a stand-in received has a row. The relay socket's own
  // opening carries nothing of the user's; its answer frames are requests.
  size_t line_requests = 0;
  for (const auto& r : line_seen["requests"]) line_requests += r["socket"] == true ? 0 : 1;
  const size_t line_answers = answers().size();
  EXPECT_GE(rows_to({"Nimbo's server", "OpenAI", "Deepgram", "127.0.0.1:" + line_port}),
            line_requests + line_answers)
      << rows.dump();
  EXPECT_GE(rows_to({"Supermemory", "127.0.0.1:" + memory_port}), memory_seen.size()) << rows.dump();
  EXPECT_GE(rows_to({"OpenAI, with your own key", "127.0.0.1:" + std::to_string(model.port())}), model_seen.size())
      << rows.dump();
  for (const char* p : {"line_sync", "line_answer", "remote_memory_copy", "embedding"})
    EXPECT_TRUE(purposes.count(p)) << p << " has no row: " << rows.dump();

  // No captured address or card number in anything a stand-in received...
  for (const auto& r : line_seen["requests"]) EXPECT_FALSE(holds_captured(r["body"].get<std::string>())) << r;
  for (const auto& f : line_seen["frames"]) EXPECT_FALSE(holds_captured(f.get<std::string>())) << f;
  // The cloud copy, sealed with the line key, keeps the address the note
  // holds, so the phone line can give it, and never its card number.
  std::string synced;
  for (const auto& copy : line_seen["synced"])
    for (const auto& [section, text] : copy.items()) {
      EXPECT_FALSE(holds_card(text.get<std::string>())) << section;
      synced += text.get<std::string>() + "\n";
    }
  EXPECT_NE(synced.find(kMail), std::string::npos) << synced;
  for (const auto& r : model_seen) EXPECT_FALSE(holds_captured(r.body)) << r.body;
  // ...but the user's own remote-memory space, which keeps the address the
  // note holds and never its card number.
  std::string copied;
  for (const auto& r : memory_seen) copied += r["body"].get<std::string>() + "\n";
  EXPECT_FALSE(holds_card(copied)) << copied;
  EXPECT_NE(copied.find(kMail), std::string::npos) << copied;
  // ...while the capture itself reached them, scrubbed: the answer and
  // the copies carry its words.
  ASSERT_FALSE(answers().empty());
  EXPECT_NE(answers()[0]["text"].get<std::string>().find("send the contract"), std::string::npos) << answers()[0];
  EXPECT_NE(line_seen["synced"][0]["notes"].get<std::string>().find("send the contract"), std::string::npos)
      << line_seen["synced"][0];

  // The log shows what was sent, and never a token or the card number.
  EXPECT_NE(bodies.find("send the contract"), std::string::npos) << bodies;
  EXPECT_FALSE(holds_card(bodies)) << bodies;
  for (const char* secret : {"test-session", "sk-egress-test", "Bearer"})
    EXPECT_EQ(bodies.find(secret), std::string::npos) << secret;

  EXPECT_EQ(app.stop(SIGTERM), 0);
}

}  // namespace
