// Supermemory through the real program: headless, its addresses on the
// loopback stand-in (QUILLET_ENDPOINTS), the fake browser (BROWSER) that
// follows the sign-in back to the program's listener, and a model stand-in
// for the embeddings. The login ends up in the keyring only; the copy
// reaches the service; a disconnect revokes and leaves nothing behind.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "memory/vector_store.h"
#include "platform/child_process.h"
#include "storage/notes/notes.h"
#include "storage/storage.h"
#include "support/loopback_models.h"
#include "tests/app/child.h"
#include "tests/app/db_cell.h"

namespace {

using namespace testapp;
using json = nlohmann::json;
using testsupport::Reply;

TEST(SupermemoryProgram, ConnectSyncCopyAndDisconnectThroughTheProgram) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  {
    // Something of the user's own for the copy.
    auto db = storage::Storage::open();
    ASSERT_TRUE(storage::insert_nimbo_note(db, "Plan", "Ship the atlas deck on Friday", "written", std::nullopt));
  }
  const std::string tests = QUILLET_TESTS_DIR;
  Child fake({tests + "/connectors/fake_supermemory.py"}, {}, "/usr/bin/python3");
  const std::string port_text = fake.wait_for(R"(PORT (\d+))");
  const std::string base = "http://127.0.0.1:" + port_text;
  const auto fake_port = static_cast<uint16_t>(std::stoi(port_text));
  auto control = [&](const std::string& path, const json& body = json::object()) {
    return json::parse(request(fake_port, testapp::http::verb::post, path, {{"Content-Type", "application/json"}}, body.dump()).body);
  };
  auto requests_to = [&](const std::string& path) {
    std::vector<json> out;
    for (const auto& r : control("/_requests"))
      if (r["path"] == path) out.push_back(r);
    return out;
  };
  auto doc = [](const std::string& id, const std::string& updated) {
    return json{{"id", id}, {"title", "Doc " + id}, {"content", "Notes about " + id}, {"type", "text"},
                {"system", {{"status", "done"}, {"updatedAt", updated}}}};
  };
  control("/_state", {{"spaces", {"work"}},
                      {"docs", {{"work", {doc("d2", "2025-06-01T10:00:00Z"), doc("d1", "2025-06-01T09:00:00Z")}}}}});

  // The OAuth base follows the API address when the file does not name it.
  const fs::path table_file = home.root() / "endpoints.json";
  testsupport::write_file(table_file,
                          json{{"supermemory_api", base}, {"supermemory_mcp", base + "/mcp"}, {"maker_site", base}}.dump());
  testsupport::LoopbackServer model{std::chrono::seconds(120)};
  model.route("/v1/embeddings", "embedding", testsupport::one_unit_vector(vector_store::kWidth));
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));
  Child app({"--headless"}, {"NIMBO_OPENAI_URL=" + model.base_url(), "OPENAI_API_KEY=sk-remote-memory",
                             "NIMBO_PROXY_URL=" + backend.base_url(), "QUILLET_ENDPOINTS=" + table_file.string(),
                             "BROWSER=" + tests + "/google/fake_browser.py"});
  const auto port = static_cast<uint16_t>(std::stoi(app.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
  app.wait_for(R"(\+\d+ ms setup ends)");
  std::string token;
  std::getline(std::ifstream(home.root() / ".local/share/Quillet/headless.token"), token);
  auto invoke = [&](const std::string& command, const json& args = json::object()) {
    Response r = request(port, testapp::http::verb::post, "/invoke/" + command,
                         {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}}, args.dump());
    EXPECT_EQ(r.status, 200) << command << ": " << r.body << app.output();
    return json::parse(r.body, nullptr, false);
  };

  EXPECT_EQ(invoke("connect_supermemory"), "ann@example.com");
  // The sign-in's own pass reads both documents.
  app.wait_for(R"(\[supermemory\] read 2 document\(s\) from 1 space\(s\), swept)", std::chrono::seconds(60));

  // A new document: the sync command answers how many it read. While the
  // sign-in's pass is still finishing, the command answers 0 at once.
  control("/_state", {{"docs", {{"work", {doc("d3", "2025-06-01T11:00:00Z"), doc("d2", "2025-06-01T10:00:00Z"),
                                          doc("d1", "2025-06-01T09:00:00Z")}}}}});
  json count;
  for (int tries = 0; tries < 100 && count != 1; ++tries) {
    count = invoke("sync_supermemory_now");
    if (count != 1) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(count, 1);
  json status = invoke("supermemory_status");
  EXPECT_EQ(status["connected"], true) << status;
  EXPECT_EQ(status["email"], "ann@example.com");
  EXPECT_EQ(status["documents"], 3);

  // The login is in the keyring, and nowhere in the program's output.
  auto item = child_process::run("/usr/bin/secret-tool",
                                 {"lookup", "service", "ai.quillet.desktop", "account", "supermemory-tokens"});
  ASSERT_TRUE(item) << item.error();
  const json login = json::parse(item->out, nullptr, false);
  ASSERT_TRUE(login.is_object()) << item->out;
  const std::string access = login.value("access_token", "");
  const std::string refresh = login.value("refresh_token", "");
  ASSERT_TRUE(access.starts_with("at-")) << item->out;
  ASSERT_TRUE(refresh.starts_with("rt-")) << item->out;

  // With the copy on, the note goes to the service as one of ours.
  EXPECT_EQ(invoke("set_supermemory_copy", {{"on", true}}), nullptr);
  std::vector<json> batches;
  for (int tries = 0; tries < 100 && batches.empty(); ++tries) {
    batches = requests_to("/ns/quillet/document/batch");
    if (batches.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_EQ(batches.size(), 1u) << app.output();
  const json sent = json::parse(batches[0]["body"].get<std::string>());
  ASSERT_EQ(sent["documents"].size(), 1u) << sent;
  EXPECT_EQ(sent["documents"][0]["metadata"]["source"], "quillet");
  EXPECT_EQ(sent["documents"][0]["metadata"]["kind"], "note");
  EXPECT_TRUE(sent["documents"][0]["content"].get<std::string>().starts_with("Note: Plan, ")) << sent;
  for (int tries = 0; tries < 100 && status["copy_items"] != 1; ++tries) {
    status = invoke("supermemory_status");
    if (status["copy_items"] != 1) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(status["copy_on"], true) << status;
  EXPECT_EQ(status["copy_items"], 1) << status;

  // Disconnecting revokes the login and forgets the copy records.
  EXPECT_EQ(invoke("disconnect_supermemory"), nullptr);
  auto revoked = requests_to("/api/auth/oauth2/revoke");
  ASSERT_EQ(revoked.size(), 1u);
  EXPECT_NE(revoked[0]["body"].get<std::string>().find("token=" + refresh), std::string::npos);
  status = invoke("supermemory_status");
  EXPECT_EQ(status["connected"], false) << status;
  EXPECT_EQ(status["copy_on"], false);
  EXPECT_EQ(status["copy_items"], 0);
  auto after = child_process::run("/usr/bin/secret-tool",
                                  {"lookup", "service", "ai.quillet.desktop", "account", "supermemory-tokens"});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->out, "");

  EXPECT_EQ(app.stop(SIGTERM), 0);
  const std::string output = app.output();
  EXPECT_EQ(output.find(access), std::string::npos) << "no token in the program's output";
  EXPECT_EQ(output.find(refresh), std::string::npos);
  auto db = storage::Storage::open();
  EXPECT_TRUE(testapp::database_holds(db, "Ship the atlas deck")) << "the store can be read";
  EXPECT_FALSE(testapp::database_holds(db, access)) << "no token in the database";
  EXPECT_FALSE(testapp::database_holds(db, refresh));
  EXPECT_EQ(testapp::one(db, "SELECT COUNT(*) FROM supermemory_pushed"), "0");
}

}  // namespace
