// Memory sharing in the real program: switched on over the headless
// transport, it survives a restart because start-up reopens the socket,
// and a clean exit removes the program's sockets. The database it made is
// the owner's alone. The calendar, Drive and mail tools answer over the
// socket from what the app stored.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <time.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/deep_link.h"
#include "core/db_lock.h"
#include "core/timeref.h"
#include "platform/unix_socket.h"
#include "storage/events/events.h"
#include "storage/google/google.h"
#include "storage/mail/mail.h"
#include "storage/notes/notes.h"
#include "storage/storage.h"
#include "tests/app/child.h"

namespace {

using namespace testapp;

// Sends one request line and reads the one reply line.
std::string ask(const fs::path& sock, const std::string& line = "{\"method\": \"hello\", \"client\": \"test\"}") {
  auto a = unix_socket::address(sock);
  if (!a) return "no address";
  int fd = unix_socket::connect_to(*a);
  if (fd < 0) return "no connection";
  unix_socket::write_all(fd, line + "\n");
  std::string got;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') got.push_back(c);
  close(fd);
  return got;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return lstat(p.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) ? st.st_mode & 07777 : 0;
}

TEST(McpProgram, SharingSwitchedOnIsRestoredAfterARestart) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  testsupport::LoopbackServer backend;
  const fs::path data = home.root() / ".local/share/Quillet";
  const fs::path sock = data / "mcp.sock";
  // The child has this process's environment, so the same runtime folder.
  const fs::path instance = deep_link::socket_path(data);
  const std::string reply = R"({"ok":true,"policy":"standard"})";
  {
    Child first({"--headless"}, backend_env(backend));
    const auto port = static_cast<uint16_t>(std::stoi(first.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
    first.wait_for(R"(\+\d+ ms setup ends)");
    EXPECT_EQ(first.output().find("[mcp]"), std::string::npos) << "sharing is off on a fresh install";
    EXPECT_FALSE(fs::exists(fs::symlink_status(sock)));
    std::string token;
    std::getline(std::ifstream(data / "headless.token"), token);
    Response r = request(port, http::verb::post, "/invoke/set_mcp_enabled",
                         {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}},
                         R"({"enabled": true})");
    EXPECT_EQ(r.status, 200) << r.body;
    first.wait_for(R"(\[mcp\] listening on )");
    EXPECT_EQ(mode_of(sock), 0600u);
    EXPECT_EQ(ask(sock), reply);
    EXPECT_TRUE(fs::exists(fs::symlink_status(instance)));
    EXPECT_EQ(first.stop(SIGTERM), 0);
    // A clean exit leaves neither socket behind; the database is the
    // owner's alone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(sock)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(instance)));
    struct stat db {};
    ASSERT_EQ(stat((data / "vellory.db").c_str(), &db), 0);
    EXPECT_EQ(db.st_mode & 07777, 0600u);
  }
  for (int run = 0; run < 2; ++run) {
    Child again({"--headless"}, backend_env(backend));
    again.wait_for(R"(\[mcp\] restored \(was enabled\))");
    EXPECT_NE(again.output().find("[mcp] listening on " + sock.string()), std::string::npos) << again.output();
    EXPECT_EQ(mode_of(sock), 0600u) << "run " << run;
    EXPECT_EQ(ask(sock), reply) << "run " << run;
    EXPECT_EQ(again.stop(SIGTERM), 0);
  }
}

// The admin's "mcp" switch holds over the user's setting: sharing is
// refused and the socket closed in the run that learns it, and again after
// a restart, when setup has reopened what the setting asks for and the
// back end's set is the one already stored.
TEST(McpProgram, SharingSwitchedOffByTheAdminStaysOffAcrossARestart) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  const fs::path sock = home.root() / ".local/share/Quillet/mcp.sock";
  storage::Storage::open().set_string_setting("mcp_enabled", "true");
  testsupport::LoopbackServer backend;
  backend.route("/v1/features", std::nullopt, testsupport::Reply::json(200, R"({"features":{"mcp":false}})"));
  for (int run = 0; run < 2; ++run) {
    Child app({"--headless"}, backend_env(backend));
    const uint16_t port = ready_port(app);
    app.wait_for(R"(\[features\] mcp switched off by the admin -- socket closed)");
    EXPECT_FALSE(fs::exists(fs::symlink_status(sock))) << "run " << run;
    const std::string token = token_of(home);
    Response r = invoke(port, token, "set_mcp_enabled", {{"enabled", true}});
    EXPECT_NE(r.status, 200) << "run " << run;
    EXPECT_EQ(nlohmann::json::parse(r.body, nullptr, false), "Sharing with other apps is switched off for this account.")
        << r.body;
    r = invoke(port, token, "get_mcp_status");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(nlohmann::json::parse(r.body)["running"], false) << "run " << run;
    EXPECT_FALSE(fs::exists(fs::symlink_status(sock))) << "run " << run;
    EXPECT_EQ(app.stop(SIGTERM), 0);
  }
  // The user's own wish is kept for the day the admin switches sharing on.
  EXPECT_EQ(storage::Storage::open().get_string_setting("mcp_enabled"), "true");
}

// The text of a memory tool's answer, asked over the app's socket.
std::string tool(const fs::path& sock, const std::string& name, const nlohmann::json& args) {
  const std::string reply = ask(sock, nlohmann::json{{"method", "tool"}, {"name", name}, {"args", args}}.dump());
  auto j = nlohmann::json::parse(reply, nullptr, false);
  return j.is_object() && j.contains("text") ? j["text"].get<std::string>() : reply;
}

TEST(McpProgram, SearchKeepsItsPeriodAndPeopleSurviveEveryStart) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  const fs::path sock = home.root() / ".local/share/Quillet/mcp.sock";
  const int64_t august = *timeref::local_time_on(*timeref::parse_iso_date("2025-08-10"), 12, 0);
  int64_t old_lease = 0, new_lease = 0;
  {
    auto db = storage::Storage::open();
    db.set_string_setting("proxy_session_token", "test-session");
    db.set_string_setting("mcp_enabled", "true");
    db.set_string_setting("export_policy", "full");
    auto put = [&](std::string_view text) {
      return storage::insert_event(db, "Mail", std::nullopt, "Lease", "ax", text, text,
                                   static_cast<int64_t>(text.size()), 0, 0, 0.5)
          .second;
    };
    old_lease = put("Dana sent the lease for the flat on Elm Street");
    storage::set_event_time(db, old_lease, august);
    new_lease = put("Dana renewed the lease for Elm Street");
    // People stored as resolution stores them; "Martin" begins with a word
    // that shops use.
    auto guard = db_lock::lock(db.db());
    ASSERT_EQ(sqlite3_exec(guard.conn(),
                           "INSERT INTO people (id, display_name, kind, created_at) VALUES "
                           "('dana', 'Dana', 'person', 1), ('martin', 'Martin Bauer', 'person', 1);"
                           "INSERT INTO person_aliases (person_id, app_name, raw_name) VALUES "
                           "('dana', 'WhatsApp', 'Dana'), ('martin', 'WhatsApp', 'Martin Bauer');"
                           "INSERT INTO person_facts (id, person_id, fact_type, value, first_seen_at, last_seen_at, "
                           "app_name, source_excerpt, confidence) VALUES "
                           "(1, 'dana', 'role', 'landlord', 1, 1, 'WhatsApp', 'Dana the landlord', 'user_confirmed'),"
                           "(2, 'martin', 'role', 'architect', 1, 1, 'WhatsApp', 'Martin the architect', "
                           "'user_confirmed');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  nlohmann::json embedding = nlohmann::json::array();
  for (int i = 0; i < 1536; ++i) embedding.push_back(i == 0 ? 1.0 : 0.0);
  testsupport::LoopbackServer backend{std::chrono::seconds(120)};
  backend.set_fallback(testsupport::Reply::json(
      200, nlohmann::json{{"data", nlohmann::json::array({{{"index", 0}, {"embedding", embedding}}})}}.dump()));
  for (int run = 1; run <= 3; ++run) {
    Child app({"--headless"}, backend_env(backend));
    app.wait_for(R"(\[mcp\] listening on )");
    app.wait_for(R"(\+\d+ ms setup ends)");
    if (run < 3) {
      EXPECT_EQ(app.stop(SIGTERM), 0);
      continue;
    }
    const std::string martin = tool(sock, "lookup_person", {{"name", "Martin Bauer"}});
    EXPECT_NE(martin.find("architect"), std::string::npos) << "after three starts: " << martin;

    EXPECT_EQ(tool(sock, "search_memory", {{"query", "Dana lease"}, {"start_date", "2020-01-01"},
                                           {"end_date", "2020-01-31"}}),
              "Quillet remembers nothing that matches \"Dana lease\". Try other words, a person's name, or a wider "
              "period.");
    const std::string in_august =
        tool(sock, "search_memory", {{"query", "Dana lease"}, {"start_date", "2025-08-01"}, {"end_date", "2025-08-31"}});
    EXPECT_NE(in_august.find("ref: event:" + std::to_string(old_lease) + "\n"), std::string::npos) << in_august;
    EXPECT_EQ(in_august.find("ref: event:" + std::to_string(new_lease) + "\n"), std::string::npos) << in_august;
    EXPECT_EQ(in_august.find("ref: person:"), std::string::npos) << "a person has no day in the period";
    EXPECT_NE(in_august.find("Mail -- Lease (" + storage::day_label(august) + ")"), std::string::npos) << in_august;

    // kind weighs the lists: people first for "people", events for "events".
    const auto first_ref = [&](const char* kind) {
      const std::string got = tool(sock, "search_memory", {{"query", "Dana lease"}, {"kind", kind}});
      const size_t at = got.find("ref: ");
      return at == std::string::npos ? got : got.substr(at + 5, got.find('\n', at) - at - 5);
    };
    EXPECT_EQ(first_ref("people"), "person:dana");
    EXPECT_EQ(first_ref("events").rfind("event:", 0), 0u) << first_ref("events");
    EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();
  }
}

// Today's local date as the tools write it.
std::string today_iso() {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char b[16];
  strftime(b, sizeof b, "%Y-%m-%d", &local);
  return b;
}

TEST(McpProgram, ReadsTheStoredCalendarDriveAndMail) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  const fs::path sock = home.root() / ".local/share/Quillet/mcp.sock";
  const int64_t now = static_cast<int64_t>(time(nullptr)) * 1000;
  constexpr int64_t kDay = 86'400'000;
  {
    auto db = storage::Storage::open();
    db.set_string_setting("proxy_session_token", "test-session");
    db.set_string_setting("mcp_enabled", "true");
    db.set_string_setting("export_policy", "full");
    // From yesterday to tomorrow, so today holds it whenever the test runs.
    storage::google::GcalEvent e;
    e.id = "primary|sync";
    e.calendar_id = "primary";
    e.title = "Atlas team sync";
    e.start_ms = now - kDay;
    e.end_ms = now + kDay;
    storage::upsert_gcal_event(db, e);
    storage::google::GdriveFile f;
    f.id = "doc-1";
    f.name = "Atlas launch plan";
    f.mime = "application/vnd.google-apps.document";
    f.modified_ms = now - kDay;
    f.text = "Launch on 14 May; Priya owns the press list.";
    storage::upsert_gdrive_file(db, f);
    const std::string mail = "From: Bo Chen <bo@example.org>\nSubject: Contract\n\nPlease sign the contract.";
    const int64_t event = storage::insert_event(db, "Gmail", std::nullopt, "Inbox - Gmail", "google", mail, "hash-m1",
                                                static_cast<int64_t>(mail.size()), 0, 0, 0.5)
                              .second;
    storage::mark_gmail_seen(db, "m1", "t-m1", event, now - 60'000);
    storage::NewMailItem m;
    m.source_event_id = event;
    m.app_name = "Gmail";
    m.category = "work";
    m.sender = "Bo Chen";
    m.summary = "Sign the Atlas contract";
    m.raw_excerpt = "Please sign the contract.";
    m.created_at = now - 60'000;
    ASSERT_TRUE(storage::insert_mail_item(db, m).has_value());
  }
  testsupport::LoopbackServer backend;
  Child app({"--headless"}, backend_env(backend));
  app.wait_for(R"(\[mcp\] listening on )");
  app.wait_for(R"(\+\d+ ms setup ends)");

  const std::string before = today_iso();
  const std::string calendar = tool(sock, "calendar", nlohmann::json::object());
  const std::string after = today_iso();
  const bool headed = calendar.starts_with("Google Calendar, " + before + " to " + before + ":\n- ") ||
                      calendar.starts_with("Google Calendar, " + after + " to " + after + ":\n- ");
  EXPECT_TRUE(headed) << calendar;
  EXPECT_NE(calendar.find(": Atlas team sync [happening now]"), std::string::npos) << calendar;

  EXPECT_EQ(tool(sock, "documents", {{"name", "Atlas launch plan"}}),
            "Google Doc: Atlas launch plan (last edited " + storage::day_label(now - kDay) +
                ")\n\nLaunch on 14 May; Priya owns the press list.");

  const std::string mail = tool(sock, "mail", {{"needs_attention", true}});
  EXPECT_TRUE(mail.starts_with("Mail that needs the user's attention, each with the inbox it is from")) << mail;
  EXPECT_NE(mail.find("\n- [work] Bo Chen -- Sign the Atlas contract (" + storage::day_label(now - 60'000) +
                      "; in Gmail "),
            std::string::npos)
      << mail;
  EXPECT_EQ(app.stop(SIGTERM), 0) << app.output();
}

}  // namespace
