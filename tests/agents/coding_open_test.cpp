// Opening coding pages: which addresses open, and that the address reaches
// the opener as one untouched argument of a real child process.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agents/coding_open.h"
#include "app/headless_shell.h"
#include "commands/registry.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;

const std::string refused = "Only GitHub and your coding service's own pages open from here.";

// A stand-in xdg-open first in PATH that writes its arguments, each ended by
// a NUL, to a file (renamed into place so a reader never sees half of it).
struct FakeOpener : ::testing::Test {
  testsupport::TempHome home;
  fs::path bin = home.root() / "bin";
  fs::path record = home.root() / "argv";

  FakeOpener() {
    testsupport::write_file(bin / "xdg-open",
                            "#!/bin/sh\n"
                            "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" +
                                record.string() + ".tmp'\nmv '" + record.string() + ".tmp' '" + record.string() +
                                "'\n");
    chmod((bin / "xdg-open").c_str(), 0755);
    const char* path = std::getenv("PATH");
    if (path) old_path = path;
    setenv("PATH", (bin.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  }
  // The next test in this process finds its programs where it expects.
  ~FakeOpener() override {
    if (old_path) setenv("PATH", old_path->c_str(), 1);
    else unsetenv("PATH");
  }
  std::optional<std::string> old_path;

  // The opener's arguments once it has run, or none after 10 s.
  std::optional<std::vector<std::string>> opened_with() {
    for (int i = 0; i < 1000 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!fs::exists(record)) return std::nullopt;
    std::vector<std::string> args;
    std::string all = testsupport::slurp(record);
    for (size_t start = 0, end; (end = all.find('\0', start)) != std::string::npos; start = end + 1) {
      args.push_back(all.substr(start, end - start));
    }
    return args;
  }
};

TEST_F(FakeOpener, OpensOnlyTheAllowedPagesAndPassesTheAddressUntouched) {
  struct Case {
    std::string url;
    bool opens;
  };
  const Case cases[] = {
      {"https://github.com", false},  // the prefix needs its trailing slash
      {"https://github.com/acme/app/pull/12", true},
      {"http://github.com/acme/app/pull/12", false},
      {"HTTPS://GITHUB.COM/acme/app", false},
      {"https://github.com.example.net/acme", false},
      {" https://github.com/acme", false},
      {"", false},
      {"https://claude.ai/code/session_01", true},
      {"https://chatgpt.com/codex", true},
      {"https://chatgpt.com/", false},
      {"https://cursor.com/agents?id=7", true},
      {"https://github.com/a/b/pull/1;touch " + (home.root() / "ran").string() +
           " $(id) `id` | cat & > out '\" \\n\n\tx",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    fs::remove(record);
    auto r = coding::open_url(c.url);
    if (!c.opens) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), refused);
      EXPECT_FALSE(fs::exists(record));  // refused before anything ran
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    auto args = opened_with();
    ASSERT_TRUE(args);
    EXPECT_EQ(*args, std::vector<std::string>{c.url});
  }
  EXPECT_FALSE(fs::exists(home.root() / "ran"));
}

TEST_F(FakeOpener, FailsWithTheSystemTextWhenTheOpenerIsMissing) {
  setenv("PATH", (home.root() / "empty").c_str(), 1);
  auto r = coding::open_url("https://github.com/acme/app/pull/12");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
}

TEST_F(FakeOpener, TheCommandRepliesNullOrRejectsWithTheMessage) {
  shell::HeadlessApp app;
  commands::Registry reg;
  commands::register_all(reg);
  auto call = [&](const std::string& url) {
    std::promise<commands::Reply> p;
    auto f = p.get_future();
    reg.invoke(app, commands::Call{"coding_open_url", commands::args_from_for_tests({{"url", url}}), "main"},
               [&p](commands::Reply r) { p.set_value(std::move(r)); });
    return f.get();
  };
  commands::Reply no = call("http://github.com/acme");
  EXPECT_FALSE(no.ok);
  EXPECT_EQ(no.message(), refused);
  commands::Reply yes = call("https://github.com/acme/app/pull/3");
  EXPECT_TRUE(yes.ok);
  EXPECT_EQ(yes.text, "null");
  EXPECT_EQ(opened_with(), std::vector<std::string>{"https://github.com/acme/app/pull/3"});
}

}  // namespace
