// The Settings page's switches, figures and the onboarding's last steps
// through the real program's loopback transport, on a fresh or seeded
// database in a temporary home.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/child.h"
#include "storage/loops/loops.h"
#include "storage/research/research.h"
#include "storage/storage.h"

namespace {

using namespace testapp;
using nlohmann::json;

struct Program {
  testsupport::LoopbackServer backend;
  Child child;
  uint16_t port = 0;
  std::string token;

  explicit Program(const testsupport::TempHome& home) : child({"--headless"}, backend_env(backend)) {
    port = static_cast<uint16_t>(std::stoi(child.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
    child.wait_for(R"(\+\d+ ms setup ends)");
    token = token_of(home);
  }
  json call(const std::string& name, const json& args = json::object()) {
    Response r = invoke(port, token, name, args);
    EXPECT_EQ(r.status, 200) << name << ": " << r.body;
    return json::parse(r.body, nullptr, false);
  }
};

TEST(SettingsSwitchesProgram, AFreshDatabaseAnswersTheDefaultsAndTheSettersClamp) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  Program p(home);
  // A first start switches launch at login on, so a user who leaves the
  // first run's toggle alone starts with the session.
  EXPECT_NE(p.child.output().find("[autostart] launch-at-login enabled"), std::string::npos) << p.child.output();
  EXPECT_TRUE(std::filesystem::exists(home.root() / ".config/autostart/Quillet.desktop"));
  EXPECT_EQ(p.call("get_launch_at_login"), true);
  // The first run ends with the toggle left alone: it stays on.
  EXPECT_EQ(p.call("set_first_run_complete"), nullptr);
  EXPECT_EQ(p.call("get_launch_at_login"), true);
  const std::pair<const char*, json> defaults[] = {
      {"get_auto_purge_enabled", false},
      {"get_wake_word_enabled", false},
      {"get_event_driven_capture_enabled", true},
      {"get_background_capture_enabled", true},
      {"get_notification_capture_enabled", true},
      {"get_record_leisure", true},
      {"get_reminder_lead_minutes", 15},
      {"get_retention_days", 14},
      {"meeting_briefs_unseen", 0},
      {"failed_job_count", 0},
      {"signed_in_as", nullptr},
      {"meeting_brief_for", nullptr},
  };
  for (const auto& [name, value] : defaults)
    EXPECT_EQ(p.call(name, std::string(name) == "meeting_brief_for" ? json{{"taskId", "none"}} : json::object()),
              value)
        << name;

  struct Set {
    const char* setter;
    const char* key;
    int64_t given;
    const char* getter;
    int64_t read;
  } sets[] = {
      {"set_reminder_lead_minutes", "minutes", -30, "get_reminder_lead_minutes", 0},
      {"set_reminder_lead_minutes", "minutes", 5000, "get_reminder_lead_minutes", 1440},
      {"set_reminder_lead_minutes", "minutes", 45, "get_reminder_lead_minutes", 45},
      {"set_retention_days", "days", 0, "get_retention_days", 1},
      {"set_retention_days", "days", -7, "get_retention_days", 1},
      {"set_retention_days", "days", 3650, "get_retention_days", 3650},
  };
  for (const auto& s : sets) {
    EXPECT_EQ(p.call(s.setter, {{s.key, s.given}}), nullptr) << s.setter << ' ' << s.given;
    EXPECT_EQ(p.call(s.getter), s.read) << s.setter << ' ' << s.given;
  }
  // A switch whose default is on goes off and back on.
  EXPECT_EQ(p.call("set_record_leisure", {{"on", false}}), nullptr);
  EXPECT_EQ(p.call("get_record_leisure"), false);
  EXPECT_EQ(p.call("set_auto_purge_enabled", {{"on", true}}), nullptr);
  EXPECT_EQ(p.call("get_auto_purge_enabled"), true);
  // A fraction is no integer: refused, nothing stored.
  Response r = invoke(p.port, p.token, "set_retention_days", {{"days", 2.5}});
  EXPECT_NE(r.status, 200) << r.body;
  EXPECT_EQ(p.call("get_retention_days"), 3650);

  // With no events every window is already indexed, whatever its size.
  const std::pair<json, const char*> seeds[] = {
      {json::object(), "Nothing to do -- the last 7 days are already indexed."},
      {{{"days", nullptr}}, "Nothing to do -- the last 7 days are already indexed."},
      {{{"days", -1}}, "Nothing to do -- the last -1 days are already indexed."},
      {{{"days", INT64_MAX}}, "Nothing to do -- the last 9223372036854775807 days are already indexed."},
  };
  for (const auto& [args, answer] : seeds) EXPECT_EQ(p.call("seed_recent_embeddings", args), answer) << args;
  EXPECT_EQ(p.call("agent_unread", {{"ids", json::array()}}), json::object());
  EXPECT_TRUE(p.call("get_pipeline_stats").is_array());
  EXPECT_TRUE(p.call("get_model_usage").contains("cloud_cost_month_usd"));
  EXPECT_EQ(p.call("get_last_reasoning_backend"), nullptr);
  EXPECT_EQ(p.child.stop(SIGTERM), 0);
}

TEST(SettingsSwitchesProgram, StoredTextsReadStrictlyAndTheAccountAnswers) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  std::string meeting;
  {
    auto db = storage::Storage::open();
    db.set_string_setting("record_leisure", "TRUE");
    db.set_string_setting("background_capture_enabled", "1");
    db.set_string_setting("auto_purge_enabled", "true");
    db.set_string_setting("agent_event_unread_a", "2 new");
    db.set_string_setting("agent_event_unread_b", "");
    // An address without a session token is no sign-in.
    db.set_string_setting("proxy_session_email", "ann@example.com");
    db.set_string_setting("meeting_helper_mode", "   ");
    db.set_string_setting("onboarding_step", "tour");
    // Launch at login cannot be switched on: a file stands where the
    // autostart folder goes.
    testsupport::write_file(home.root() / ".config/autostart", "not a folder");
    // A brief of a loop that is no upcoming meeting does not count.
    storage::save_meeting_brief(db, "loop-1", "Ask Ann about the lease", std::nullopt, 5);
    storage::NewTask call;
    call.description = "Call with Ann about the lease";
    call.source_app_name = "Slack";
    call.confidence = "high";
    call.deadline_ts =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count() +
        2 * 3'600'000;
    meeting = storage::insert_task_with_contact_and_kind(db, call, "Ann", "meeting").id;
    storage::save_meeting_brief(db, meeting, "Ann wants the lease signed", "chat-1", 6);
  }
  Program p(home);
  EXPECT_EQ(p.call("get_record_leisure"), false);
  EXPECT_EQ(p.call("get_background_capture_enabled"), false);
  EXPECT_EQ(p.call("get_auto_purge_enabled"), true);
  EXPECT_EQ(p.call("agent_unread", {{"ids", {"a", "b", "a", "c"}}}), json::parse(R"({"a":"2 new"})"));
  EXPECT_EQ(p.call("signed_in_as"), nullptr);
  // The raw reply, to see the key order.
  EXPECT_EQ(invoke(p.port, p.token, "meeting_brief_for", {{"taskId", "loop-1"}}).body,
            R"({"task_id":"loop-1","message":"Ask Ann about the lease","chat_id":null,"created_at":5,"seen_at":null})");

  EXPECT_EQ(p.call("meeting_briefs_unseen"), 1);
  EXPECT_EQ(p.call("mark_meeting_brief_seen", {{"taskId", meeting}}), nullptr);
  EXPECT_EQ(p.call("meeting_briefs_unseen"), 0);
  EXPECT_TRUE(p.call("meeting_brief_for", {{"taskId", meeting}})["seen_at"].is_number_integer());

  EXPECT_EQ(p.call("set_user_name", {{"name", "  Ann  "}}), "Ann");
  EXPECT_EQ(p.call("get_user_name"), "Ann");
  const std::string long_name(41, 'x');
  EXPECT_EQ(p.call("set_user_name", {{"name", long_name}}), long_name.substr(0, 40));
  // Only spaces: the stored name is empty and the account's name stands in.
  const json fallback = p.call("set_user_name", {{"name", "   "}});
  EXPECT_TRUE(fallback.is_string());
  EXPECT_EQ(fallback.get<std::string>().find(' '), std::string::npos) << fallback;
  EXPECT_EQ(p.call("get_user_name"), fallback);

  // The tour without a voice conversation speaks nothing.
  EXPECT_EQ(p.call("tour_say", {{"text", "Hello"}}), false);
  EXPECT_EQ(p.call("tour_closed"), nullptr);
  // The failed switch is said and left unmarked, so the next start tries again.
  EXPECT_NE(p.child.output().find("[autostart] couldn't enable launch-at-login: "), std::string::npos)
      << p.child.output();
  EXPECT_EQ(p.call("set_first_run_complete"), nullptr);
  EXPECT_EQ(p.call("get_first_run_complete"), true);
  const size_t from = p.child.output().size();
  EXPECT_TRUE(p.call("request_accessibility").is_boolean());
  p.child.wait_for(R"(\[permissions\] request_accessibility: switching on org\.a11y\.Status\.IsEnabled\n)", 60s, from);
  // The toolkits are told too, and the user which programs it reaches.
  p.child.wait_for(R"(\[permissions\] toolkit accessibility (on|not offered by this desktop); Qt and GTK 2 accessibility )"
                   R"(on for programs the session bus starts from now\n)", 60s, from);
  p.child.wait_for(R"(\[permissions\] request_accessibility -> (true|false)\n)", 60s, from);
  EXPECT_EQ(p.child.stop(SIGTERM), 0);

  auto db = storage::Storage::open();
  EXPECT_EQ(db.get_string_setting("user_name"), "");
  EXPECT_EQ(db.get_string_setting("meeting_helper_mode"), "subtle");
  EXPECT_EQ(db.get_string_setting("onboarding_step"), "");
  EXPECT_EQ(db.get_string_setting("first_run_complete"), "true");
  // The first run's end writes only its own three settings.
  EXPECT_EQ(db.get_string_setting("autostart_setup_done"), std::nullopt);
}

}  // namespace
