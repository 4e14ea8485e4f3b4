// What the real program leaves readable beside its encrypted database: a
// note, written through its command and indexed by the
// housekeeping pass, and a row an earlier build stored in the vector index
// with its text, leave nothing of either in the data folder's other files.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/app_paths.h"
#include "memory/vector_store.h"
#include "tests/app/child.h"
#include "tests/support/loopback_models.h"

namespace {

using namespace testapp;
using namespace std::chrono_literals;
using testsupport::Reply;

// The files of the data folder that are not the database, by path, with
// the secrets each holds.
std::vector<std::string> holders(const fs::path& data, const std::vector<std::string>& secrets) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(data)) {
    if (!e.is_regular_file() || e.path().filename().string().starts_with("vellory.db")) continue;
    std::ifstream f(e.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    for (const auto& s : secrets)
      if (bytes.find(s) != std::string::npos) found.push_back(fs::relative(e.path(), data).string() + ": " + s);
  }
  return found;
}

TEST(IndexFilesProgram, NoNoteTextIsReadableOutsideTheDatabase) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  const fs::path data = app_paths::data_dir();
  const std::string old_secret = "gate code is 1357#";
  {
    // A question row as an earlier build wrote it: the item's text kept.
    auto db = vecdb::Database::connect(vector_store::index_dir(data));
    ASSERT_TRUE(db) << db.error();
    auto table = db->create_table("hype_questions", vector_store::question_schema(vector_store::kWidth));
    ASSERT_TRUE(table) << table.error();
    std::vector<float> v(vector_store::kWidth, 0.0f);
    v[1] = 1.0f;
    ASSERT_TRUE((*table)->append({vector_store::question_schema(vector_store::kWidth),
                                  {std::vector<std::string>{"note"}, std::vector<std::string>{"old-note"},
                                   std::vector<std::string>{"The " + old_secret}, v}}));
    ASSERT_EQ(holders(data, {old_secret}).size(), 1u);
  }

  testsupport::LoopbackServer embeddings{std::chrono::seconds(300)};
  embeddings.set_responder([](const testsupport::RecordedRequest& req) -> std::optional<Reply> {
    if (req.target != "/v1/embeddings") return Reply::json(404, "{}");
    return Reply::json(200, testsupport::unit_vector_per_input(req, vector_store::kWidth));
  });
  testsupport::LoopbackServer backend{std::chrono::seconds(300)};
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));
  Child app({"--headless"}, {"NIMBO_OPENAI_URL=" + embeddings.base_url(), "OPENAI_API_KEY=sk-rig",
                             "NIMBO_PROXY_URL=" + backend.base_url(), "QUILLET_HOUSEKEEPING_EVERY_MS=2000"});
  const auto port = static_cast<uint16_t>(std::stoi(app.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
  app.wait_for(R"(\[vector_store\] 1 question row\(s\) written again without their item's text)");
  app.wait_for(R"(\+\d+ ms setup ends)");
  std::string token;
  std::ifstream(data / "headless.token") >> token;

  // The scrub keeps a password out of what is embedded, so the words
  // looked for are the note's own private plan, which the model is sent.
  const std::string secret = "Ines at the lantern workshop on Rua Augusta";
  Response wrote = request(port, boost::beast::http::verb::post, "/invoke/write_nimbo_note",
                           {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}},
                           nlohmann::json{{"title", "Studio CasaLuna"},
                                          {"body", "Meet " + secret + " before the studio opens"}}
                               .dump());
  ASSERT_EQ(wrote.status, 200) << wrote.body;
  app.wait_for(R"(\[semantic\] indexed 1 note\(s\), call card\(s\) and meeting\(s\))", 60s);
  EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();

  bool embedded = false;
  for (const auto& r : embeddings.requests()) embedded |= r.body.find(secret) != std::string::npos;
  ASSERT_TRUE(embedded) << "the note was never indexed";
  const auto found = holders(data, {secret, "CasaLuna", old_secret});
  EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
  // The items are still found by their vectors.
  auto vectors = vector_store::VectorStore::open(data);
  std::vector<float> near(vector_store::kWidth, 0.0f);
  near[1] = 1.0f;
  auto hits = vectors.search_questions(near, {"note"}, 10);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].ref_id, "old-note");
}

}  // namespace
