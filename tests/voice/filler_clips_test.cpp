// Status clips: file names, the disk cache (empty files ignored, private
// folder and files), one preparation at a time, failing synthesis, and no
// sign-in (every try fails with its line).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include <fmt/format.h>

#include "core/accounts.h"
#include "core/log.h"
#include "models/backend.h"
#include "support/loopback_server.h"
#include "support/temp_home.h"
#include "voice/filler_clips.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Reply;

class FillerClips : public ::testing::Test {
 protected:
  void SetUp() override {
    backend::reset_for_tests();
    {
      std::lock_guard lock(agent::FILLER_CLIPS.mutex);
      agent::FILLER_CLIPS.set.reset();
    }
    setenv("NIMBO_PROXY_URL", server.base_url().c_str(), 1);
    backend::set_session_token("tok");
  }
  void TearDown() override {
    wait_done();
    unsetenv("NIMBO_PROXY_URL");
    backend::reset_for_tests();
  }
  // Waits for the background preparation (not a timing assertion).
  void wait_done() {
    for (int i = 0; i < 2000 && agent::FILLERS_PREPARING.load(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(agent::FILLERS_PREPARING.load());
  }
  size_t speak_requests() {
    size_t n = 0;
    for (const auto& r : server.requests()) n += r.target.starts_with("/v1/speak");
    return n;
  }
  testsupport::TempHome home;
  testsupport::LoopbackServer server;
};

TEST_F(FillerClips, FileNamesKeepTheVoiceAndHashTheLine) {
  auto a = agent::clip_file_name("aura-2-thalia-en", "One moment.");
  EXPECT_TRUE(a.starts_with("aura-2-thalia-en-")) << a;
  EXPECT_TRUE(a.ends_with(".pcm"));
  EXPECT_EQ(a.size(), std::string("aura-2-thalia-en-").size() + 16 + 4);
  auto b = agent::clip_file_name("aura-2-thalia-en", "Still on it.");
  EXPECT_EQ(a.substr(0, 17), b.substr(0, 17));
  EXPECT_NE(a, b);
  EXPECT_TRUE(agent::clip_file_name("my voice/../x", "One moment.").starts_with("my_voice____x-"));
}

TEST_F(FillerClips, PreparesOnceFromCacheAndServiceIntoPrivateFiles) {
  server.set_responder([](const testsupport::RecordedRequest&) { return Reply::with(200, std::string(480, '\x01')); });
  // A cached empty file is ignored; a cached real one is used as it is.
  auto folder = agent::clip_folder();
  testsupport::write_file(folder / agent::clip_file_name("v1", "One moment."), "");
  testsupport::write_file(folder / agent::clip_file_name("v1", "Still on it."), "cached");
  agent::prepare_fillers("v1");
  agent::prepare_fillers("v1");  // while the first runs: no second preparation
  wait_done();
  EXPECT_EQ(speak_requests(), 11u);
  EXPECT_EQ(agent::filler_clip("Still on it."), "cached");
  EXPECT_EQ(agent::filler_clip("One moment.")->size(), 480u);
  EXPECT_FALSE(agent::filler_clip("one moment."));

  EXPECT_EQ(testsupport::slurp(folder / agent::clip_file_name("v1", "Checking your mail.")).size(), 480u);

  // Ready for this voice: nothing more is asked.
  agent::prepare_fillers("v1");
  wait_done();
  EXPECT_EQ(speak_requests(), 11u);
}

TEST_F(FillerClips, WhenEveryTryFailsTheSetIsEmptyAndTheNextCallTriesAgain) {
  server.set_responder([](const testsupport::RecordedRequest&) { return Reply::with(500, "down"); });
  ::umask(022);
  agent::prepare_fillers("v2");
  wait_done();
  EXPECT_EQ(speak_requests(), 36u);  // three tries for each of 12 lines
  {
    std::lock_guard lock(agent::FILLER_CLIPS.mutex);
    ASSERT_TRUE(agent::FILLER_CLIPS.set);
    EXPECT_TRUE(agent::FILLER_CLIPS.set->clips.empty());
  }
  server.set_responder([](const testsupport::RecordedRequest&) { return Reply::with(200, "ab"); });
  agent::prepare_fillers("v2");
  wait_done();
  EXPECT_EQ(agent::filler_clip("Writing it now."), "ab");
  // The folder made here and its files are private.
  struct stat st {};
  ASSERT_EQ(::stat(agent::clip_folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((agent::clip_folder() / agent::clip_file_name("v2", "Writing it now.")).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FillerClips, WithoutASignInEveryTryFailsWithItsLineAndCachedClipsStillServe) {
  server.set_responder([](const testsupport::RecordedRequest&) { return Reply::with(200, "ab"); });
  backend::set_session_token(std::nullopt);
  testsupport::write_file(agent::clip_folder() / agent::clip_file_name("v3", "Still on it."), "cached");
  vlog::Capture log;
  agent::prepare_fillers("v3");
  wait_done();
  EXPECT_EQ(speak_requests(), 0u) << "no route, so nothing reaches the service";
  EXPECT_EQ(agent::filler_clip("Still on it."), "cached");
  const std::string text = log.text();
  // Three tries for each of the 11 lines not on disk, each with its line.
  size_t tries = 0;
  for (size_t at = 0; (at = text.find(" not synthesised (try ", at)) != std::string::npos; ++at) ++tries;
  EXPECT_EQ(tries, 33u) << text;
  for (int t = 1; t <= 3; ++t)
    EXPECT_NE(text.find(fmt::format("[agent] status line \"One moment.\" not synthesised (try {}): the voice needs "
                                    "sign-in\n",
                                    t)),
              std::string::npos)
        << text;
  EXPECT_NE(text.find("[agent] 1 of 12 status clip(s) ready in "), std::string::npos) << text;
  // Signed in, the next call makes the missing ones.
  backend::set_session_token("tok");
  agent::prepare_fillers("v3");
  wait_done();
  EXPECT_EQ(speak_requests(), 11u);
  EXPECT_EQ(agent::filler_clip("Writing it now."), "ab");
}

}  // namespace
