// Update checks against a loopback manifest server, with archives signed
// by the minisign program: what is offered, what is kept, what is refused.
#include "commands/updater/updater.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <thread>
#include <sstream>

#include "commands/updater/manifest.h"
#include "commands/updater/minisign.h"
#include "core/base64.h"
#include "core/clock.h"
#include "core/log.h"
#include "models/backend.h"
#include "models/endpoints.h"
#include "platform/child_process.h"
#include "commands/notes_export.h"
#include "storage/storage.h"
#include "support/loopback_server.h"
#include "support/minisign_signer.h"
#include "support/recording_app.h"
#include "support/temp_home.h"
#include "tests/storage/storage_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits (bounded) for work handed to the blocking pool to finish.
bool settle(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

void put(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary | std::ios::trunc) << text; }

using Signer = testsupport::MinisignSigner;

TEST(Minisign, SignaturesOfTheRealSignerCheckAndTamperingIsCaught) {
  testsupport::TempHome home;
  Signer s(home.root());
  Signer other(home.root(), "other");
  const fs::path file = home.root() / "a.tar.gz";
  put(file, std::string(3 << 20, 'x') + "end");
  auto key = minisign::parse_public_key(s.key_config());
  ASSERT_TRUE(key) << key.error();
  EXPECT_TRUE(minisign::parse_public_key(slurp(s.public_key_file())));

  {
    auto sig = minisign::parse_signature(s.sign(file));
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_TRUE(minisign::verify_file(file, *sig, *key));
    auto forged = *sig;
    forged.trusted_comment += " (changed)";
    EXPECT_EQ(minisign::verify_file(file, forged, *key).error(), "the signature's trusted comment does not match");
  }
  // The whole-file kind is refused, the real signer's own and a prehashed
  // signature relabelled as one: the latter would check out over a file
  // holding only the archive's 64-byte hash.
  const std::string refused = "the signature is of minisign's legacy whole-file kind, which updates do not accept";
  EXPECT_EQ(minisign::parse_signature(s.sign(file, true)).error(), refused);
  {
    const std::string text = s.sign(file);
    const size_t a = text.find('\n') + 1, b = text.find('\n', a);
    auto raw = base64::decode(text.substr(a, b - a));
    ASSERT_TRUE(raw && raw->starts_with("ED"));
    (*raw)[1] = 'd';
    const std::string relabelled = text.substr(0, a) + base64::encode(*raw) + text.substr(b);
    EXPECT_EQ(minisign::parse_signature(relabelled).error(), refused);
  }
  auto sig = minisign::parse_signature(s.sign(file));
  ASSERT_TRUE(sig);
  put(file, std::string(3 << 20, 'x') + "enD");
  EXPECT_EQ(minisign::verify_file(file, *sig, *key).error(), "the archive's signature does not match");
  auto others = minisign::parse_public_key(other.key_config());
  ASSERT_TRUE(others);
  EXPECT_EQ(minisign::verify_file(file, *sig, *others).error(), "the archive was signed with another key");
  EXPECT_FALSE(minisign::parse_signature("untrusted comment: x\nnot base64\n"));
  EXPECT_FALSE(minisign::parse_public_key("bm90IGEga2V5"));
}

TEST(UpdateVersions, SemanticOrderWithBuildMetadataBreakingTies) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"1.2.3", "1.2.3", 0},         {"v1.2.3", "1.2.3", 0},       {"vv1.2.4", "1.2.3", 1},
      {"1.10.0", "1.9.9", 1},        {"1.2.3-rc.1", "1.2.3", -1},  {"1.2.3-alpha", "1.2.3-alpha.1", -1},
      {"1.2.3-alpha.1", "1.2.3-alpha.beta", -1}, {"1.2.3-rc.2", "1.2.3-rc.10", -1},
      {"1.2.3+b.2", "1.2.3+b.1", 1}, {"1.2.3+1", "1.2.3", 1},      {"2.0.0", "10.0.0", -1},
  };
  for (const auto& c : cases) {
    auto a = updater::parse_version(c.a);
    auto b = updater::parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    int got = updater::compare(*a, *b);
    EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " vs " << c.b;
  }
  for (const char* bad : {"1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "x1.2.3", "", "1.2.3+a..b"})
    EXPECT_FALSE(updater::parse_version(bad)) << bad;
}

TEST(UpdateManifest, StrictReading) {
  struct Case {
    const char* body;
    const char* error;  // empty: read
  } cases[] = {
      {R"({"version":"1.0.0","url":"https://x/a.tar.gz","signature":"c2ln"})", ""},
      {R"({"name":"v1.0.0","url":"https://x/a","signature":"c2ln","pub_date":"2026-01-02T03:04:05Z"})", ""},
      {R"({"version":"1.0.0","platforms":{"linux-source":{"url":"https://x/a","signature":"c2ln"}}})", ""},
      {R"({"version":"1.0.0","platforms":{"darwin-aarch64":{"url":"https://x/a","signature":"c2ln"}}})",
       "the update has no entry for linux-source"},
      {R"({"version":"1.0.0","signature":"c2ln"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"https://x/a"})", "the `signature` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"https://x/a","signature":"c2ln","pub_date":"yesterday"})",
       "invalid value for `pub_date`: yesterday"},
      {R"({"version":"1.0.0","name":"1.0.0","url":"https://x/a","signature":"c2ln"})", "duplicate field `version`"},
      {R"({"version":"1.0.0","url":"https://x/a","url":"https://y/b","signature":"c2ln"})", "*"},
      {R"({"version":"1.0","url":"https://x/a","signature":"c2ln"})", "invalid value for `version`: 1.0"},
      {"[1]", "the answer is not a release manifest"},
  };
  for (const auto& c : cases) {
    auto r = updater::parse_manifest(c.body);
    if (!*c.error) {
      EXPECT_TRUE(r) << c.body << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.body;
      if (std::string(c.error) != "*") { EXPECT_EQ(r.error(), c.error) << c.body; }
    }
  }
  auto r = updater::parse_manifest(
      R"({"name":"v2.1.0","notes":"Faster","platforms":{"linux-source":{"url":"https://x/q.tar.xz","signature":"c2ln"}},"url":"https://top"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->version.text, "2.1.0");
  EXPECT_EQ(r->notes, "Faster");
  EXPECT_EQ(r->url, "https://x/q.tar.xz");
}

struct UpdaterBench : ::testing::Test {
  testsupport::TempHome home;
  std::unique_ptr<storage::Storage> db;
  std::unique_ptr<testsupport::RecordingApp> app;
  std::shared_ptr<updater::Updates> updates;
  testsupport::LoopbackServer server;
  std::unique_ptr<Signer> signer;
  vclock::ManualClock clock{1'700'000'000'000};
  endpoints::Table saved = endpoints::get();

  void SetUp() override {
    vclock::install(&clock);
    db = std::make_unique<storage::Storage>(storage::Storage::open_at(home.root() / "u.db", storage_test::test_key()));
    app = std::make_unique<testsupport::RecordingApp>(*db);
    signer = std::make_unique<Signer>(home.root());
    updates = std::make_shared<updater::Updates>("1.0.0", "https://updates.invalid/v1/updates/latest.json", "");
    app->registry().manage(updates);
    auto t = saved;
    t.update_manifest = server.base_url() + "/v1/updates/latest.json";
    t.update_public_key = signer->key_config();
    endpoints::set(t);
  }
  void TearDown() override {
    endpoints::set(saved);
    backend::set_session_token(std::nullopt);
    vclock::install(nullptr);
  }
  // A signed archive served at /q.tar.gz and a manifest naming it; the
  // trusted comment names that archive and version unless given.
  std::string offer(const std::string& version, const std::string& content, bool tamper = false,
                    std::optional<std::string> trusted = std::nullopt) {
    const fs::path file = home.root() / "served.tar.gz";
    put(file, content);
    std::string sig = signer->sign(file, false, trusted.value_or("file:q.tar.gz version:" + version + " release"));
    server.route("/q.tar.gz", std::nullopt, testsupport::Reply::with(200, tamper ? content + "!" : content));
    return fmt::format(R"({{"version":"{}","notes":"New things","platforms":{{"linux-source":{{"url":"{}/q.tar.gz","signature":"{}"}}}}}})",
                       version, server.base_url(), base64::encode(sig));
  }
  std::vector<std::string> kept_files() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(updater::updates_dir(), ec)) out.push_back(e.path().filename());
    return out;
  }
  std::string phase() { return updater::snapshot(*updates).phase; }
  size_t downloads() {
    size_t n = 0;
    for (const auto& r : server.requests()) n += r.target == "/q.tar.gz";
    return n;
  }
};

TEST_F(UpdaterBench, NothingNewerMeansCurrent) {
  const char* answers[] = {
      "",  // 204
      R"({"version":"1.0.0","url":"https://x/a","signature":"c2ln"})",
      R"({"version":"v1.0.0","url":"https://x/a","signature":"c2ln"})",
      R"({"name":"0.9.9","url":"https://x/a","signature":"c2ln"})",
  };
  for (const char* a : answers) {
    server.enqueue(*a ? testsupport::Reply::json(200, a) : testsupport::Reply::with(204));
    updater::check_once(*app);
    EXPECT_EQ(phase(), "current") << a;
    EXPECT_EQ(updater::snapshot(*updates).checked_at, clock.now_ms());
  }
  EXPECT_TRUE(kept_files().empty());
  for (const auto& e : app->taken_events()) EXPECT_EQ(e.find("update-ready"), std::string::npos) << e;
}

TEST_F(UpdaterBench, TheCheckSaysWhoAsksAndWhetherSignedIn) {
  server.set_fallback(testsupport::Reply::with(204));
  updater::check_once(*app);
  backend::set_session_token("tok");
  updater::check_once(*app);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  const std::string id = *db->get_string_setting("install_id");
  EXPECT_EQ(id.size(), 36u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(reqs[i].method, "GET");
    EXPECT_EQ(reqs[i].target, "/v1/updates/latest.json");
    EXPECT_EQ(reqs[i].header("X-Install-Id"), id);
    EXPECT_EQ(reqs[i].header("X-App-Version"), "1.0.0");
    EXPECT_EQ(reqs[i].header("X-Signed-In"), i == 0 ? "0" : "1");
    EXPECT_EQ(reqs[i].raw.find("tok"), std::string::npos) << "the token is never sent";
    auto names = reqs[i].header_names();
    auto at = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    EXPECT_LT(at("x-install-id"), at("x-app-version"));
    EXPECT_LT(at("x-app-version"), at("x-signed-in"));
  }
}

TEST_F(UpdaterBench, AGoodReleaseIsKeptVerifiedAndAnnouncedOnce) {
  server.enqueue(testsupport::Reply::json(200, offer("1.1.0", "source archive bytes")));
  updater::check_once(*app);
  auto events = app->taken_events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_NE(events[0].find(R"("phase":"checking")"), std::string::npos) << events[0];
  EXPECT_NE(events[1].find(R"("phase":"downloading","downloading":"1.1.0")"), std::string::npos) << events[1];
  const std::string ready = R"({"ready":"1.1.0","notes":"New things","current":"1.0.0","phase":"ready",)"
                            R"("downloading":null,"checked_at":)" + std::to_string(clock.now_ms()) + "}";
  EXPECT_EQ(events[2], "update-status " + ready);
  EXPECT_EQ(events[3], "update-ready " + ready);
  EXPECT_EQ(kept_files(), std::vector<std::string>{"quillet-1.1.0.tar.gz"});
  EXPECT_EQ(slurp(updater::updates_dir() / "quillet-1.1.0.tar.gz"), "source archive bytes");
  struct stat st{};
  ASSERT_EQ(::stat(updater::updates_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((updater::updates_dir() / "quillet-1.1.0.tar.gz").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Once ready, later checks change nothing; the button opens the folder.
  const size_t asked = server.request_count();
  updater::check_once(*app);
  EXPECT_TRUE(app->taken_events().empty());
  EXPECT_EQ(server.request_count(), asked);
  std::vector<std::string> opened;
  notes_export::set_revealer_for_tests([&](const fs::path& p, bool select) {
    opened.push_back(p.string());
    EXPECT_FALSE(select);
  });
  updater::restart_to_update(*app);
  notes_export::set_revealer_for_tests({});
  EXPECT_EQ(opened, std::vector<std::string>{updater::updates_dir().string()});
}

TEST_F(UpdaterBench, ABadArchiveFailsAndLeavesNothingBehind) {
  server.enqueue(testsupport::Reply::json(200, offer("1.1.0", "archive", /*tamper=*/true)));
  updater::check_once(*app);
  EXPECT_EQ(phase(), "failed");
  auto s = updater::snapshot(*updates);
  EXPECT_FALSE(s.ready);
  EXPECT_FALSE(s.downloading);
  EXPECT_TRUE(kept_files().empty());

  // A signature whose trusted comment was changed after signing.
  std::string manifest = offer("1.2.0", "archive");
  auto j = jsonx::json::parse(manifest);
  std::string sig = *base64::decode(j["platforms"]["linux-source"]["signature"].get<std::string>());
  const std::string said = "version:1.2.0 release";
  sig.replace(sig.find(said), said.size(), "version:1.2.0 re1ease");
  j["platforms"]["linux-source"]["signature"] = base64::encode(sig);
  server.enqueue(testsupport::Reply::json(200, j.dump()));
  updater::check_once(*app);
  EXPECT_EQ(phase(), "failed");
  EXPECT_TRUE(kept_files().empty());

  // Signed by another key than the configured one.
  Signer other(home.root(), "other");
  auto t = endpoints::get();
  t.update_public_key = other.key_config();
  endpoints::set(t);
  server.enqueue(testsupport::Reply::json(200, offer("1.3.0", "archive")));
  updater::check_once(*app);
  EXPECT_EQ(phase(), "failed");
  EXPECT_TRUE(kept_files().empty());
  for (const auto& e : app->taken_events()) EXPECT_EQ(e.find("update-ready"), std::string::npos) << e;

  // Without a ready archive the button does nothing.
  bool opened = false;
  notes_export::set_revealer_for_tests([&](const fs::path&, bool) { opened = true; });
  updater::restart_to_update(*app);
  notes_export::set_revealer_for_tests({});
  EXPECT_FALSE(opened);
}

// The trusted comment is signed with the archive, so it is what ties the
// archive to the manifest's version.
TEST_F(UpdaterBench, TheSignatureMustNameTheAnnouncedArchiveAndVersion) {
  struct Case {
    const char* name;
    const char* manifest_version;
    const char* trusted;
    bool kept;
  };
  const Case cases[] = {
      {"same, tab-separated among other fields", "1.1.0", "timestamp:1700000000\tfile:q.tar.gz\tversion:1.1.0\thashed",
       true},
      {"same, the manifest writing a leading v", "v1.1.0", "file:q.tar.gz version:1.1.0", true},
      {"an older release under a newer manifest", "99.0.0", "file:q.tar.gz version:1.0.0", false},
      {"older than the running version", "1.1.0", "file:q.tar.gz version:0.9.0", false},
      {"another build of the version", "1.1.0+b.2", "file:q.tar.gz version:1.1.0+b.1", false},
      {"no version", "1.1.0", "file:q.tar.gz", false},
      {"an empty version", "1.1.0", "file:q.tar.gz version:", false},
      {"a version named twice", "1.1.0", "file:q.tar.gz version:1.1.0 version:2.0.0", false},
      {"another file", "1.1.0", "file:other.tar.gz version:1.1.0", false},
      {"no file", "1.1.0", "version:1.1.0", false},
      {"neither", "1.1.0", "release", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(updates->mutex);
      updates->status.ready.reset();
    }
    std::error_code ec;
    fs::remove_all(updater::updates_dir(), ec);
    app->taken_events();
    const size_t downloads_before = downloads();
    server.enqueue(testsupport::Reply::json(200, offer(c.manifest_version, "archive bytes", false, c.trusted)));
    std::string out;
    {
      vlog::Capture log;
      updater::check_once(*app);
      out = log.text();
    }
    const auto s = updater::snapshot(*updates);
    if (c.kept) {
      EXPECT_EQ(s.phase, "ready");
      EXPECT_EQ(kept_files(), std::vector<std::string>{"quillet-1.1.0.tar.gz"});
      continue;
    }
    EXPECT_EQ(s.phase, "failed");
    EXPECT_FALSE(s.ready);
    EXPECT_NE(out.find("download/install failed: the update's signature is for another version"), std::string::npos)
        << out;
    EXPECT_TRUE(kept_files().empty());
    EXPECT_EQ(downloads(), downloads_before) << "refused before anything was fetched";
    for (const auto& e : app->taken_events()) EXPECT_EQ(e.find("update-ready"), std::string::npos) << e;
  }
}

TEST_F(UpdaterBench, StaleChecksAndOverlappingOnes) {
  server.set_fallback(testsupport::Reply::with(204));
  // Before any check, ifStale starts one.
  updater::check_for_updates(*app, true);
  ASSERT_TRUE(server.wait_for_requests(1));
  ASSERT_TRUE(settle([&] { return phase() == "current" && !updates->busy.load(); }));
  clock.advance_ms(4 * 60'000);
  auto copy = updater::check_for_updates(*app, true);
  EXPECT_EQ(copy.phase, "current");
  clock.advance_ms(2 * 60'000);
  app->taken_events();
  // A gated answer keeps the first attempt busy while a second one asks.
  server.set_fallback(testsupport::Reply::with(204).gate_first());
  updater::check_for_updates(*app, true);
  ASSERT_TRUE(server.wait_for_requests(2));
  updater::check_once(*app);  // finds the first one running
  server.open_gate();
  ASSERT_TRUE(settle([&] { return !updates->busy.load(); }));
  EXPECT_EQ(server.request_count(), 2u);
}

}  // namespace
