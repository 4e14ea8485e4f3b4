// Onboarding, profile and settings commands over the registry and a real
// database: defaults, normalising, the about-you lines, the sign-up source,
// the fresh-install check, signing out and what survives a reopening.
#include "commands/onboarding.h"

#include <sys/stat.h>

#include <fstream>

#include "platform/autostart.h"
#include "commands/hotkeys.h"
#include "core/clock.h"
#include "core/log.h"
#include "models/backend.h"
#include "storage/instructions/instructions.h"
#include "support/temp_home.h"
#include "tests/commands/command_fixture.h"

namespace {

using command_test::json;
using command_test::Reply;

struct Onboarding : command_test::CommandFixture {
  testsupport::TempHome home;
  Onboarding() { commands::register_onboarding(reg); }
  std::string row(const std::string& key) { return db->get_string_setting(key).value_or("<none>"); }
  // The reply text as sent, for key order.
  std::string text_of(const std::string& name, const std::string& args = "{}") {
    Reply r = call(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.message();
    return r.text;
  }
};

TEST_F(Onboarding, FreshDatabaseReadsTheDefaults) {
  struct Case {
    const char* command;
    const char* reply;
  };
  const Case cases[] = {
      {"get_first_run_complete", "false"},
      {"get_onboarding_step", R"("")"},
      {"get_intelligence_track", R"("cloud")"},
      {"get_local_intelligence_interest", "false"},
      {"get_briefing_schedule", R"({"enabled":false,"hour":8})"},
      {"get_profile", "null"},
      {"get_launch_at_login", "false"},
  };
  for (const auto& c : cases) {
    // Commands without arguments ignore whatever object they are given.
    EXPECT_EQ(text_of(c.command), c.reply) << c.command;
    EXPECT_EQ(text_of(c.command, R"({"on": 5, "x": null})"), c.reply) << c.command;
  }
  EXPECT_EQ(ok("list_instructions", R"({"kind": "about_me"})"), json::array());

  json features = ok("get_features");
  EXPECT_EQ(features.size(), 18u);
  for (const char* name : {"screen_meetings", "screen_memory", "screen_notepad", "screen_episodic", "screen_studio",
                           "settings_usage", "settings_connections", "onboarding_preview", "mcp", "apple_notes",
                           "meeting_helper", "usage_counts", "byok", "context_search", "google_apps", "ask_route",
                           "line", "agents"})
    EXPECT_EQ(features.value(name, false), true) << name;
}

TEST_F(Onboarding, BooleanRowsReadTrueOnlyForExactTrue) {
  for (auto [stored, expected] : std::vector<std::pair<const char*, bool>>{
           {"true", true}, {"True", false}, {"1", false}, {"", false}, {" true", false}, {"false", false}}) {
    db->set_string_setting("first_run_complete", stored);
    db->set_string_setting("local_intelligence_interest", stored);
    db->set_string_setting("briefing_enabled", stored);
    EXPECT_EQ(ok("get_first_run_complete"), expected) << stored;
    EXPECT_EQ(ok("get_local_intelligence_interest"), expected) << stored;
    EXPECT_EQ(ok("get_briefing_schedule")["enabled"], expected) << stored;
  }
}

TEST_F(Onboarding, BriefingHourIsClampedWhenSetButNotWhenRead) {
  struct Case {
    const char* args;
    const char* reply;
    const char* stored_hour;
    const char* log;
  };
  const Case cases[] = {
      {R"({"enabled": true, "hour": 3})", R"({"enabled":true,"hour":5})", "5", "[briefing] schedule: on from 5:00"},
      {R"({"enabled": true, "hour": 23})", R"({"enabled":true,"hour":12})", "12", "[briefing] schedule: on from 12:00"},
      {R"({"enabled": false, "hour": 9})", R"({"enabled":false,"hour":9})", "9", "[briefing] schedule: off from 9:00"},
      {R"({"enabled": true, "hour": 5})", R"({"enabled":true,"hour":5})", "5", "from 5:00"},
      {R"({"enabled": true, "hour": 12})", R"({"enabled":true,"hour":12})", "12", "from 12:00"},
      {R"({"enabled": true, "hour": -9223372036854775808})", R"({"enabled":true,"hour":5})", "5", "from 5:00"},
      {R"({"enabled": true, "hour": 9223372036854775807})", R"({"enabled":true,"hour":12})", "12", "from 12:00"},
      {R"({"hour": 7, "extra": 1, "enabled": true})", R"({"enabled":true,"hour":7})", "7", "from 7:00"},
  };
  for (const auto& c : cases) {
    vlog::Capture log;
    EXPECT_EQ(text_of("set_briefing_schedule", c.args), c.reply) << c.args;
    EXPECT_EQ(row("briefing_hour"), c.stored_hour) << c.args;
    EXPECT_EQ(text_of("get_briefing_schedule"), c.reply) << c.args;
    EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
  }

  // The getter shows what is stored, in range or not.
  db->set_string_setting("briefing_hour", "30");
  EXPECT_EQ(ok("get_briefing_schedule")["hour"], 30);
  db->set_string_setting("briefing_hour", "nine");
  EXPECT_EQ(ok("get_briefing_schedule")["hour"], 8);

  const std::pair<const char*, const char*> refused[] = {
      {R"({"hour": 3.5})",
       "invalid args `enabled` for command `set_briefing_schedule`: command set_briefing_schedule missing required "
       "key enabled"},
      {R"({"enabled": true, "hour": 3.5})",
       "invalid args `hour` for command `set_briefing_schedule`: invalid type: floating point `3.5`, expected i64"},
      {R"({"enabled": "yes", "hour": 9})",
       "invalid args `enabled` for command `set_briefing_schedule`: invalid type: string \"yes\", expected a boolean"},
  };
  db->set_string_setting("briefing_hour", "9");
  for (const auto& [args, message] : refused) {
    EXPECT_EQ(rejected("set_briefing_schedule", args), message) << args;
    EXPECT_EQ(row("briefing_hour"), "9") << "nothing written for " << args;
  }
}

TEST_F(Onboarding, IntelligenceTrackIsLocalOnlyForExactLocal) {
  for (auto [given, kept] : std::vector<std::pair<const char*, const char*>>{
           {"local", "local"}, {"Local", "cloud"}, {"", "cloud"}, {" local", "cloud"}, {"cloud", "cloud"},
           {"on-device", "cloud"}}) {
    vlog::Capture log;
    EXPECT_EQ(ok("set_intelligence_track", json{{"track", given}}.dump()), kept) << given;
    EXPECT_EQ(row("intelligence_track"), kept);
    EXPECT_EQ(ok("get_intelligence_track"), kept);
    EXPECT_NE(log.text().find(std::string("[onboarding] intelligence track -> ") + kept), std::string::npos);
  }
  for (auto [stored, read] : std::vector<std::pair<const char*, const char*>>{
           {"local", "local"}, {"LOCAL", "cloud"}, {"", "cloud"}, {"hybrid", "cloud"}}) {
    db->set_string_setting("intelligence_track", stored);
    EXPECT_EQ(ok("get_intelligence_track"), read) << stored;
  }
}

TEST_F(Onboarding, LocalInterestSetterRepliesWithTheValue) {
  EXPECT_EQ(ok("set_local_intelligence_interest", R"({"on": true})"), true);
  EXPECT_EQ(row("local_intelligence_interest"), "true");
  EXPECT_EQ(ok("get_local_intelligence_interest"), true);
  EXPECT_EQ(ok("set_local_intelligence_interest", R"({"on": false})"), false);
  EXPECT_EQ(row("local_intelligence_interest"), "false");
  EXPECT_EQ(rejected("set_local_intelligence_interest", R"({"on": null})"),
            "invalid args `on` for command `set_local_intelligence_interest`: invalid type: null, expected a boolean");
}

TEST_F(Onboarding, ResetFirstRunLeavesAnEmptyStep) {
  db->set_string_setting("first_run_complete", "true");
  db->set_string_setting("onboarding_step", "connect_mail");
  db->set_string_setting("onboarding_install", commands::running_install_fingerprint());
  EXPECT_EQ(ok("get_onboarding_step"), "connect_mail");
  EXPECT_EQ(ok("reset_first_run"), nullptr);
  EXPECT_EQ(row("first_run_complete"), "false");
  EXPECT_EQ(row("onboarding_step"), "");
  EXPECT_EQ(ok("get_first_run_complete"), false);
  EXPECT_EQ(ok("get_onboarding_step"), "");

  // Onboarding was finished by an older copy (an update replaced the
  // program since), signed in: asking for the steps again keeps the user
  // signed in.
  db->set_string_setting("first_run_complete", "true");
  db->set_string_setting("onboarding_install", "1-2");
  db->set_string_setting("proxy_session_token", "tok");
  db->set_string_setting("proxy_session_email", "ann@example.com");
  backend::set_session_token("tok");
  vlog::Capture log;
  EXPECT_EQ(ok("reset_first_run"), nullptr);
  EXPECT_EQ(ok("get_onboarding_step"), "");
  EXPECT_EQ(row("proxy_session_token"), "tok");
  EXPECT_EQ(row("proxy_session_email"), "ann@example.com");
  EXPECT_EQ(backend::session_token(), std::optional<std::string>("tok"));
  EXPECT_EQ(log.text().find("signed out"), std::string::npos) << log.text();
}

TEST_F(Onboarding, StepIsStoredTrimmedAndResumedOutsideAnAppBundle) {
  // The test program runs from no app bundle, so it has no install marker.
  ASSERT_EQ(commands::running_install_fingerprint(), "");
  EXPECT_EQ(ok("set_onboarding_step", R"({"step": "  connect_mail \n"})"), nullptr);
  EXPECT_EQ(row("onboarding_step"), "connect_mail");
  EXPECT_EQ(row("onboarding_install"), "");
  EXPECT_EQ(ok("get_onboarding_step"), "connect_mail");
  // A marker recorded by a bundle earlier: without one now nothing is
  // dropped, and the session stays.
  db->set_string_setting("onboarding_install", "1-2");
  db->set_string_setting("proxy_session_token", "tok");
  EXPECT_EQ(ok("get_onboarding_step"), "connect_mail");
  EXPECT_EQ(row("onboarding_install"), "1-2");
  EXPECT_EQ(row("proxy_session_token"), "tok");
}

TEST_F(Onboarding, InstructionsAreKeptPerKindOldestFirst) {
  vclock::ManualClock clock(1'700'000'000'000);
  vclock::install(&clock);
  vlog::Capture log;
  // What the user typed reaches the log only with content logging on.
  setenv("VELLORY_LOG_CONTENT", "1", 1);
  Reply added = call("add_instruction", R"({"kind": "tone", "text": "Say \"hi\" first"})");
  unsetenv("VELLORY_LOG_CONTENT");
  ASSERT_TRUE(added.ok) << added.message();
  json first = json::parse(added.text);
  EXPECT_TRUE(added.text.starts_with(R"({"id":")")) << added.text;
  EXPECT_NE(added.text.find(R"(","kind":"tone","text":"Say \"hi\" first","created_at":1700000000000})"),
            std::string::npos)
      << added.text;
  EXPECT_NE(log.text().find(R"([storage] add_instruction(kind="tone", text="Say \"hi\" first"))"), std::string::npos)
      << log.text();
  clock.advance_ms(1000);
  json second = ok("add_instruction", R"({"kind": "tone", "text": "No emoji"})");
  ok("add_instruction", R"({"kind": "about_me", "text": "I like tea"})");
  EXPECT_NE(log.text().find(R"([storage] add_instruction(kind="about_me", text=<12 bytes withheld>))"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(log.text().find("I like tea"), std::string::npos) << log.text();
  EXPECT_NE(first["id"], second["id"]);

  json listed = ok("list_instructions", R"({"kind": "tone"})");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], first);
  EXPECT_EQ(listed[1]["text"], "No emoji");
  EXPECT_EQ(listed[1]["created_at"], 1'700'000'001'000);

  EXPECT_EQ(ok("remove_instruction", json{{"id", first["id"]}}.dump()), nullptr);
  EXPECT_NE(log.text().find("[storage] remove_instruction(id=\"" + first["id"].get<std::string>() + "\")"),
            std::string::npos);
  EXPECT_EQ(ok("list_instructions", R"({"kind": "tone"})").size(), 1u);
  // An id that matches nothing is no error, and removes nothing.
  EXPECT_EQ(ok("remove_instruction", R"({"id": "no-such-id"})"), nullptr);
  EXPECT_EQ(ok("list_instructions", R"({"kind": "tone"})").size(), 1u);
  EXPECT_EQ(ok("list_instructions", R"({"kind": "about_me"})").size(), 1u);
  EXPECT_EQ(rejected("add_instruction", R"({"kind": "tone"})"),
            "invalid args `text` for command `add_instruction`: command add_instruction missing required key text");
  vclock::install(nullptr);
}

TEST_F(Onboarding, ProfileIsNullUntilSomeTextIsStored) {
  db->set_string_setting("profile_text", " \n ");
  db->set_string_setting("profile_generated_at", "1700000000000");
  EXPECT_EQ(text_of("get_profile"), "null");
  db->set_string_setting("profile_text", "Works on the garden plans.");
  EXPECT_EQ(text_of("get_profile"), R"({"text":"Works on the garden plans.","generated_at":1700000000000})");
  db->set_string_setting("profile_generated_at", "0");
  EXPECT_EQ(ok("get_profile")["generated_at"], 0);
}

struct AboutYouCase : Onboarding {
  std::vector<std::string> about_me() {
    std::vector<std::string> out;
    for (const auto& i : storage::list_instructions(*db, "about_me")) out.push_back(i.text);
    return out;
  }
};

TEST_F(AboutYouCase, FullAnswersBecomeLinesPersonaAndName) {
  db->set_string_setting("profile_generated_at", "1700000000000");
  const std::string args = R"({"about": {
      "name": "  Ann \t  Lee ",
      "work": "I  run a\nsmall   bakery",
      "days": "mix",
      "style": "warm",
      "help": ["notes", "golf", "promises", "meetings"],
      "more": "  Mornings are   busy. ",
      "favourite": "ignored"}})";
  const std::vector<std::string> lines = {
      "What I do: I run a small bakery",
      "My days are mostly a mix of meetings, messages and focused work.",
      "What I want Quillet's help with most: taking notes, keeping track of what I promised and what I'm owed, "
      "meetings.",
      "Something I told Quillet when I set it up: Mornings are busy.",
  };
  vlog::Capture log;
  EXPECT_EQ(ok("save_about_you", args), json(lines));
  EXPECT_EQ(about_me(), lines);
  EXPECT_EQ(row("user_name"), "Ann Lee");
  EXPECT_EQ(row("nimbo_persona"),
            "Warm and friendly. Conversational and encouraging, like a thoughtful friend who knows their week -- "
            "still precise about facts.");
  EXPECT_EQ(row("profile_generated_at"), "0");
  EXPECT_NE(log.text().find("[onboarding] about you saved: 4 lines, name true, style \"warm\""), std::string::npos)
      << log.text();

  // Saving again replaces the onboarding's lines and keeps the user's own.
  ok("add_instruction", R"({"kind": "about_me", "text": "I take my coffee black"})");
  EXPECT_EQ(ok("save_about_you", args), json(lines));
  std::vector<std::string> now = about_me();
  EXPECT_EQ(now.size(), 5u);
  EXPECT_EQ(std::count(now.begin(), now.end(), "I take my coffee black"), 1);
  for (const auto& l : lines) EXPECT_EQ(std::count(now.begin(), now.end(), l), 1) << l;
}

TEST_F(AboutYouCase, EachAnswerAlone) {
  const std::string k40(40, 'k'), w160(160, 'w'), m400(400, 'm');
  const std::string brief =
      "Short and direct. Lead with the answer, keep it to a sentence or two, and skip pleasantries unless asked.";
  const std::string detailed =
      "Detailed and thorough. Give the full picture: the specifics, the dates, and where each thing came from.";
  struct Case {
    std::string about;
    std::vector<std::string> lines;
    std::string name = "before";  // the stored user_name afterwards
    std::string persona = "before";
  };
  const Case cases[] = {
      {"{}", {}},
      {R"({"work": "   ", "days": "", "help": [], "more": "\n"})", {}},
      {R"({"name": " \t  "})", {}},
      // The array form: the values in field order, the last ones left out.
      {R"(["", "Baker", "focus"])", {"What I do: Baker", "My days are mostly focused, heads-down work."}},
      {R"(["", "", "", "", ["notes"], "Hi"])",
       {"What I want Quillet's help with most: taking notes.", "Something I told Quillet when I set it up: Hi"}},
      {R"({"name": ")" + k40 + "zzzzzzzzzz\"}", {}, k40},
      {R"({"work": ")" + w160 + "xyz\"}", {"What I do: " + w160}},
      {R"({"more": ")" + m400 + "xyz\"}", {"Something I told Quillet when I set it up: " + m400}},
      {R"({"days": "focus"})", {"My days are mostly focused, heads-down work."}},
      {R"({"days": "meetings"})", {"My days are mostly meetings."}},
      {R"({"days": "messages"})", {"My days are mostly messages and chats."}},
      {R"({"days": "Focus"})", {}},
      {R"({"days": "weekends"})", {}},
      {R"({"help": ["golf", "Notes"]})", {}},
      {R"({"help": ["planning", "writing", "replies", "recall", "people"]})",
       {"What I want Quillet's help with most: planning my day, writing documents and decks, replying to messages "
        "and mail, finding past work and conversations, remembering people and what we discussed."}},
      {R"({"style": "brief"})", {}, "before", brief},
      {R"({"style": "detailed"})", {}, "before", detailed},
      {R"({"style": "Brief"})", {}},
      {R"({"style": "chatty"})", {}},
  };
  for (const auto& c : cases) {
    for (const auto& i : storage::list_instructions(*db, "about_me")) storage::remove_instruction(*db, i.id);
    db->set_string_setting("user_name", "before");
    db->set_string_setting("nimbo_persona", "before");
    db->set_string_setting("profile_generated_at", "1");
    Reply r = call("save_about_you", R"({"about": )" + c.about + "}");
    ASSERT_TRUE(r.ok) << c.about << ": " << r.message();
    EXPECT_EQ(json::parse(r.text), json(c.lines)) << c.about;
    EXPECT_EQ(about_me(), c.lines) << c.about;
    EXPECT_EQ(row("profile_generated_at"), "0") << c.about;
    EXPECT_EQ(row("user_name"), c.name) << c.about;
    EXPECT_EQ(row("nimbo_persona"), c.persona) << c.about;
  }
}

TEST_F(AboutYouCase, ANullOrANumberUnderATextFieldRefusesTheWholeCall) {
  ok("add_instruction", R"({"kind": "about_me", "text": "I take my coffee black"})");
  db->set_string_setting("user_name", "before");
  const std::string prefix = "invalid args `about` for command `save_about_you`: ";
  struct Case {
    const char* about;
    const char* error;
  } cases[] = {
      {R"({"name": null})", "invalid type: null, expected a string"},
      {R"({"name": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"work": "Baker", "more": null})", "invalid type: null, expected a string"},
      {R"({"help": null})", "invalid type: null, expected a sequence"},
      {R"({"help": "notes"})", "invalid type: string \"notes\", expected a sequence"},
      {R"({"help": ["notes", 1]})", "invalid type: integer `1`, expected a string"},
      {R"([null])", "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rejected("save_about_you", std::string(R"({"about": )") + c.about + "}"), prefix + c.error) << c.about;
    EXPECT_EQ(about_me(), std::vector<std::string>{"I take my coffee black"}) << c.about;
    EXPECT_EQ(row("user_name"), "before") << c.about;
  }
}

TEST_F(AboutYouCase, SavesAtTheSameTimeLeaveOneSetOfLines) {
  const std::string args = R"({"about": {"work": "Baker", "days": "focus", "help": ["notes"], "more": "Hi"}})";
  auto parsed = commands::parse_args(args);
  ASSERT_TRUE(parsed);
  std::vector<std::promise<Reply>> replies(8);
  for (auto& p : replies)
    reg.invoke(app, commands::Call{"save_about_you", *parsed, "main"}, [&p](Reply r) { p.set_value(std::move(r)); });
  for (auto& p : replies) EXPECT_TRUE(p.get_future().get().ok);
  EXPECT_EQ(about_me().size(), 4u);
}

TEST_F(AboutYouCase, MalformedAnswersAreRefusedBeforeAnythingIsWritten) {
  db->set_string_setting("profile_generated_at", "5");
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", "invalid args `about` for command `save_about_you`: command save_about_you missing required key about"},
      {R"({"about": null})", "invalid args `about` for command `save_about_you`: invalid type: null, expected struct AboutYou"},
      {R"({"about": {"name": "A", "name": "B"}})",
       "invalid args `about` for command `save_about_you`: duplicate field `name`"},
      {R"({"about": {"help": "notes"}})",
       "invalid args `about` for command `save_about_you`: invalid type: string \"notes\", expected a sequence"},
      {R"({"about": {"days": 3}})",
       "invalid args `about` for command `save_about_you`: invalid type: integer `3`, expected a string"},
      // Left out is empty; null is not text.
      {R"({"about": {"name": null}})",
       "invalid args `about` for command `save_about_you`: invalid type: null, expected a string"},
      {R"({"about": ["", null]})",
       "invalid args `about` for command `save_about_you`: invalid type: null, expected a string"},
      {R"({"about": ["", "", "", "", [], "", "extra"]})",
       "invalid args `about` for command `save_about_you`: invalid length 7, expected fewer elements in array"},
  };
  for (const auto& [args, message] : cases) EXPECT_EQ(rejected("save_about_you", args), message) << args;
  EXPECT_EQ(row("profile_generated_at"), "5");
}

TEST_F(Onboarding, SignupSourceIsCheckedAndItsDetailCleaned) {
  struct Case {
    std::string args;
    std::string detail;  // stored detail
  };
  const std::string sixty_plus(100, 'd');
  const Case cases[] = {
      {R"({"source": "friend", "detail": "my neighbour"})", ""},
      {R"({"source": "product_hunt"})", ""},
      {R"({"source": "other", "detail": null})", ""},
      {R"({"source": "other", "detail": ")" + sixty_plus + "\"}", std::string(60, 'd')},
      {R"({"source": "other", "detail": "  A   podcast:\tepisode #12 (ads)!  "})", "A podcast: episode #12 (ads)!"},
      {R"({"source": "other", "detail": "<b>Tom</b> & café 東京 ☺ x@y.z"})", "bTom/b  café 東京  x@y.z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ok("set_signup_source", c.args), nullptr) << c.args;
    EXPECT_EQ(row("signup_source"), json::parse(c.args)["source"]) << c.args;
    EXPECT_EQ(row("signup_source_detail"), c.detail) << c.args;
    EXPECT_EQ(row("signup_source_sent"), "false") << c.args;
  }

  db->set_string_setting("signup_source", "x");
  db->set_string_setting("signup_source_sent", "true");
  for (auto [args, message] : std::vector<std::pair<const char*, const char*>>{
           {R"({"source": "Friend"})", "unknown source Friend"},
           {R"({"source": " x"})", "unknown source  x"},
           {R"({"source": ""})", "unknown source "},
           {R"({"source": "tiktok", "detail": "a"})", "unknown source tiktok"},
           {R"({"detail": "a"})",
            "invalid args `source` for command `set_signup_source`: command set_signup_source missing required key "
            "source"},
       }) {
    EXPECT_EQ(rejected("set_signup_source", args), message) << args;
    EXPECT_EQ(row("signup_source"), "x");
    EXPECT_EQ(row("signup_source_sent"), "true");
  }
}

TEST_F(Onboarding, SignOutEmptiesTheSessionEachTime) {
  db->set_string_setting("proxy_session_token", "tok-1");
  db->set_string_setting("proxy_session_email", "ann@example.com");
  db->set_string_setting("user_name", "Ann");
  backend::set_session_token("tok-1");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ok("sign_out"), nullptr);
    EXPECT_EQ(row("proxy_session_token"), "");
    EXPECT_EQ(row("proxy_session_email"), "");
    EXPECT_EQ(backend::session_token(), std::nullopt);
  }
  EXPECT_EQ(row("user_name"), "Ann");
}

TEST_F(Onboarding, FreshInstallStartsOnboardingOverSignedOut) {
  struct Case {
    const char* what;
    const char* recorded;  // onboarding_install, nullptr for none
    const char* step;
    const char* token;
    const char* marker;
    const char* reply;
    bool signed_out;
  };
  const Case cases[] = {
      {"no bundle", "1-2", "keys", "tok", "", "keys", false},
      {"same install", "1-2", "keys", "tok", "1-2", "keys", false},
      {"new install mid-way", "1-2", "keys", "tok", "3-4", "", true},
      {"new install, step only", nullptr, "keys", "", "3-4", "", true},
      {"new install, signed in only", "1-2", "", "tok", "3-4", "", true},
      {"new install, nothing begun", nullptr, "", "", "3-4", "", false},
  };
  for (const auto& c : cases) {
    db->set_string_setting("onboarding_install", c.recorded ? c.recorded : "");
    db->set_string_setting("onboarding_step", c.step);
    db->set_string_setting("proxy_session_token", c.token);
    db->set_string_setting("proxy_session_email", "ann@example.com");
    backend::set_session_token("tok");
    vlog::Capture log;
    EXPECT_EQ(commands::onboarding_step_for_fingerprint(*db, c.marker), c.reply) << c.what;
    bool said = log.text().find("[onboarding] a fresh install found an unfinished onboarding -- starting over, "
                                "signed out") != std::string::npos;
    EXPECT_EQ(said, c.signed_out) << c.what;
    EXPECT_EQ(row("proxy_session_email"), c.signed_out ? "" : "ann@example.com") << c.what;
    EXPECT_EQ(backend::session_token().has_value(), !c.signed_out) << c.what;
    if (c.signed_out) { EXPECT_EQ(row("onboarding_step"), "") << c.what; }
    EXPECT_EQ(row("onboarding_install"), *c.marker ? c.marker : (c.recorded ? c.recorded : "")) << c.what;
  }
  // Recorded once, the same install reads the step again.
  db->set_string_setting("onboarding_step", "voice");
  EXPECT_EQ(commands::onboarding_step_for_fingerprint(*db, "3-4"), "voice");
}

TEST(InstallFingerprint, ComesFromTheNearestAppFolderOnly) {
  storage_test::TempDir dir;
  namespace fs = std::filesystem;
  const auto ino = [](const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    return std::to_string(st.st_ino) + "-";
  };
  fs::create_directories(dir / "Quillet.app/Contents/MacOS");
  std::ofstream(dir / "Quillet.app/Contents/Info.plist") << "<plist/>";
  std::string fp = commands::install_fingerprint(dir / "Quillet.app/Contents/MacOS/quillet");
  EXPECT_TRUE(fp.starts_with(ino(dir / "Quillet.app/Contents/Info.plist"))) << fp;
  EXPECT_EQ(fp.find_first_not_of("0123456789-"), std::string::npos) << fp;

  // Outside any app folder there is none, for a program that exists too.
  fs::create_directories(dir / "bin");
  std::ofstream(dir / "bin/quillet") << "program";
  EXPECT_EQ(commands::install_fingerprint(dir / "bin/quillet"), "");
  EXPECT_EQ(commands::install_fingerprint(dir / "bin/missing"), "");
  // An app folder that lacks the file, or a nearer one, gives none.
  fs::create_directories(dir / "Empty.app/bin");
  EXPECT_EQ(commands::install_fingerprint(dir / "Empty.app/bin/quillet"), "");
  fs::create_directories(dir / "Quillet.app/Inner.app/bin");
  EXPECT_EQ(commands::install_fingerprint(dir / "Quillet.app/Inner.app/bin/quillet"), "");
}

TEST_F(Onboarding, LaunchAtLoginFollowsTheAutostartEntry) {
  namespace fs = std::filesystem;
  const fs::path entry = autostart::entry_path();
  ASSERT_TRUE(entry.string().starts_with(home.root().string())) << entry;
  EXPECT_EQ(ok("get_launch_at_login"), false);
  ASSERT_TRUE(autostart::enable());
  EXPECT_EQ(ok("get_launch_at_login"), true);
  const std::string head = "[Desktop Entry]\nType=Application\nName=Quillet\nExec=quillet\n";
  for (auto [body, on] : std::vector<std::pair<std::string, bool>>{
           {head, true},
           {head + "Hidden=true\n", false},
           {head + "X-GNOME-Autostart-enabled=false\n", false},
           {head + "X-GNOME-Autostart-enabled=true\n", true},
           {head + "[Desktop Action quit]\nHidden=true\n", true},
       }) {
    testsupport::write_file(entry, body);
    EXPECT_EQ(ok("get_launch_at_login"), on) << body;
  }
  // An entry that cannot be read counts as off.
  fs::remove(entry);
  fs::create_directories(entry);
  EXPECT_EQ(ok("get_launch_at_login"), false);
}

TEST_F(Onboarding, SettingLaunchAtLoginWritesOrRemovesTheEntryAndMarksTheChoice) {
  namespace fs = std::filesystem;
  commands::register_hotkeys(reg);
  const fs::path entry = autostart::entry_path();
  EXPECT_EQ(ok("set_launch_at_login", R"({"enabled": true})"), true);
  EXPECT_TRUE(fs::exists(entry));
  EXPECT_EQ(row("autostart_setup_done"), "1");
  EXPECT_EQ(ok("get_launch_at_login"), true);
  EXPECT_EQ(ok("set_launch_at_login", R"({"enabled": false})"), false);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(ok("set_launch_at_login", R"({"enabled": false})"), false) << "nothing to remove is no error";

  // A failure answers the cause and leaves the choice unmade.
  db->set_string_setting("autostart_setup_done", "");
  fs::remove_all(entry.parent_path());
  testsupport::write_file(entry.parent_path(), "not a folder");
  EXPECT_NE(rejected("set_launch_at_login", R"({"enabled": true})"), "");
  EXPECT_EQ(row("autostart_setup_done"), "");
}

TEST_F(Onboarding, FrontendReadyAddsOneStartupMark) {
  vlog::Capture log;
  EXPECT_EQ(ok("frontend_ready", R"({"what": "main"})"), nullptr);
  EXPECT_EQ(ok("frontend_ready", R"({"what": "notch\n[startup] forged"})"), nullptr);
  EXPECT_NE(log.text().find(" ms frontend: main\n"), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find("\n[startup] forged"), std::string::npos) << log.text();
  std::string file = testsupport::slurp(home.root() / ".local/state/Quillet/startup.log");
  EXPECT_NE(file.find("frontend: main\n"), std::string::npos) << file;
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2) << file;
}

TEST_F(Onboarding, WhatTheCommandsStoreSurvivesReopening) {
  ok("set_briefing_schedule", R"({"enabled": true, "hour": 4})");
  ok("set_intelligence_track", R"({"track": "local"})");
  ok("set_local_intelligence_interest", R"({"on": true})");
  ok("set_signup_source", R"({"source": "other", "detail": "a talk"})");
  ok("save_about_you", R"({"about": {"name": "Ann", "days": "focus", "style": "detailed"}})");
  db->set_string_setting("proxy_session_token", "tok");
  ok("sign_out");
  ok("reset_first_run");

  auto reopened = storage::Storage::open_at(dir / "vellory.db", storage_test::test_key());
  const auto s = commands::get_briefing_schedule(reopened);
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.hour, 5);
  EXPECT_EQ(commands::get_intelligence_track_body(reopened), "local");
  EXPECT_TRUE(reopened.get_bool_setting("local_intelligence_interest", false));
  EXPECT_EQ(reopened.get_string_setting("signup_source_detail"), "a talk");
  EXPECT_EQ(reopened.get_string_setting("user_name"), "Ann");
  EXPECT_TRUE(reopened.get_string_setting("nimbo_persona").value_or("").starts_with("Detailed and thorough."));
  EXPECT_EQ(reopened.get_string_setting("profile_generated_at"), "0");
  ASSERT_EQ(storage::list_instructions(reopened, "about_me").size(), 1u);
  EXPECT_EQ(storage::list_instructions(reopened, "about_me")[0].text, "My days are mostly focused, heads-down work.");
  EXPECT_EQ(reopened.get_string_setting("proxy_session_token"), "");
  EXPECT_EQ(reopened.get_string_setting("first_run_complete"), "false");
  EXPECT_EQ(reopened.get_string_setting("onboarding_step"), "");
}

}  // namespace
