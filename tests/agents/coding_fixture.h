#pragma once
// A bench for local coding jobs: a temporary HOME with fake coding tools in
// ~/.local/bin, a real store, a loopback back end that records the job
// reports, and a project whose origin is a GitHub address pushed to a bare
// repository instead.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agents/coding.h"
#include "agents/coding_jobs.h"
#include "agents/coding_setup.h"
#include "models/backend.h"
#include "platform/child_process.h"
#include "storage/storage.h"
#include "support/loopback_models.h"
#include "support/loopback_server.h"
#include "support/recording_app.h"
#include "support/temp_home.h"
#include "tests/storage/storage_fixture.h"

namespace coding_test {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Runs git for the fixture itself; the trimmed output.
inline std::string sh_git(const fs::path& folder, std::vector<std::string> args) {
  std::vector<std::string> full{"-C", folder.string()};
  full.insert(full.end(), args.begin(), args.end());
  auto r = child_process::run("/usr/bin/git", full);
  EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
  std::string out = r ? r->out : "";
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

inline void write_exec(const fs::path& p, const std::string& text) {
  testsupport::write_file(p, text);
  fs::permissions(p, fs::perms::owner_all);
}

struct CodingBench : ::testing::Test {
  testsupport::TempHome home;
  storage_test::TempDir dir;
  storage::Storage db = storage::Storage::open_at(dir.path() / "vellory.db", storage_test::test_key());
  testsupport::RecordingApp app{db};
  testsupport::LoopbackServer server;
  fs::path root = fs::canonical(home.root());
  fs::path bin = root / ".local/bin";
  fs::path origin = root / "origin.git";
  fs::path work = root / "app";

  CodingBench() {
    testsupport::write_file(root / ".gitconfig",
                            "[user]\n\tname = Test\n\temail = test@example.com\n[init]\n\tdefaultBranch = main\n"
                            "[commit]\n\tgpgsign = false\n");
    fs::create_directories(bin);
    testsupport::point_models_at(server);
    backend::set_session_token("tok");
    server.set_fallback(testsupport::Reply::json(200, "{}"));
    coding_setup::forget_sign_ins_for_tests();
  }
  ~CodingBench() override {
    coding::set_review_hooks({});
    testsupport::restore_models();
  }

  // A project with one published commit on main; origin reads as GitHub
  // and pushes go to the bare repository.
  void make_project() {
    fs::create_directories(origin);
    sh_git(origin, {"init", "-q", "--bare"});
    fs::create_directories(work);
    sh_git(work, {"init", "-q"});
    testsupport::write_file(work / "README", "hello\n");
    sh_git(work, {"add", "README"});
    sh_git(work, {"commit", "-q", "-m", "first"});
    sh_git(work, {"remote", "add", "origin", "https://github.com/acme/app.git"});
    sh_git(work, {"config", "url." + origin.string() + ".pushInsteadOf", "https://github.com/acme/app.git"});
    sh_git(work, {"push", "-q", "origin", "main"});
    sh_git(work, {"fetch", "-q", origin.string(), "+refs/heads/*:refs/remotes/origin/*"});
    db.set_string_setting("coding_folders", json::array({{{"name", "App"}, {"path", work.string()}}}).dump());
  }

  // The fake `claude`: a shell script body.
  void fake_claude(const std::string& body) { write_exec(bin / "claude", "#!/bin/sh\n" + body + "\n"); }

  // The event lists the back end received for coding jobs, in order.
  std::vector<json> reports() const {
    std::vector<json> out;
    for (const auto& r : server.requests())
      if (r.target.ends_with("/code") && r.method == "POST") out.push_back(json::parse(r.body));
    return out;
  }
  std::vector<json> events() const {
    std::vector<json> out;
    for (const auto& r : reports())
      for (const auto& e : r["events"]) out.push_back(e);
    return out;
  }
  json last_event() const {
    auto e = events();
    return e.empty() ? json() : e.back();
  }

  coding::JobStart start(std::string task, std::string job = "7f3a-91bc-4d") {
    return {"a1", std::move(job), "claude", "app", std::move(task), false};
  }
};

}  // namespace coding_test
