// Meeting summaries: when a closed call is queued, what the model is sent,
// how its reply is judged, and how the job waits, completes and fails.
#include "commands/meeting_summary.h"

#include <cstdlib>

#include "commands/meetings.h"
#include "core/clock.h"
#include "core/log.h"
#include "jobs/dispatch.h"
#include "meetings/meeting_audio.h"
#include "meetings/meeting_transcribe.h"
#include "memory/vector_store.h"
#include "models/openai.h"
#include "storage/jobs/jobs.h"
#include "storage/meetings/meetings.h"
#include "storage/vocab/vocab.h"
#include "storage/world/world.h"
#include "tests/commands/command_fixture.h"
#include "tests/support/loopback_models.h"
#include "tests/support/secret_forms.h"

namespace {

using command_test::json;
using testsupport::chat_reply;
using testsupport::Reply;

std::string words(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += (i ? " " : "") + std::string("word");
  return out;
}

class MeetingSummary : public command_test::CommandFixture {
 protected:
  testsupport::LoopbackServer server;
  void SetUp() override {
    setenv("OPENAI_API_KEY", "sk-test", 1);
    testsupport::point_models_at(server);
    commands::register_meetings(reg);
    db->set_string_setting("user_name", "Dana");
    record("meeting-summary-writing");
    record("meeting-notes-changed");
  }
  void TearDown() override {
    meeting_transcribe::CLOUD_PASSES_RUNNING = 0;
    unsetenv("OPENAI_API_KEY");
    testsupport::restore_models();
  }
  std::string note(const std::string& transcript, std::vector<std::string> people = {}, std::string mine = "") {
    auto id = storage::start_meeting_note(*db, "Zoom", std::string_view("Weekly sync"));
    EXPECT_TRUE(id);
    storage::end_meeting_note(*db, *id, transcript, 0);
    if (!people.empty()) storage::set_meeting_participants(*db, *id, people);
    if (!mine.empty()) storage::set_meeting_my_notes(*db, *id, mine);
    return *id;
  }
  std::optional<std::string> summary_of(const std::string& id) {
    for (auto& n : storage::list_meeting_notes(*db, 200))
      if (n.id == id) return n.summary;
    return std::nullopt;
  }
  // The user message of the n-th model request.
  std::string sent(size_t n = 0) {
    return json::parse(server.requests().at(n).body)["messages"][1]["content"].get<std::string>();
  }
  void reply_with(const std::string& text) {
    server.enqueue_for("meeting_summary", Reply::json(200, chat_reply(text)));
  }
  Result<void> job(const json& payload) { return commands::summarise_meeting_job(&app, *db, payload); }
};

TEST_F(MeetingSummary, AClosedCallIsQueuedFromFortyWordsOnceAheadOfOtherJobs) {
  EXPECT_FALSE(commands::queue_meeting_summary(*db, "n1", words(39), 0));
  EXPECT_FALSE(storage::has_queued_job(*db, "summarise_meeting", storage::job_payload_text(json{{"id", "n1"}})));
  storage::enqueue_job(*db, "world_digest", json::object(), 0);
  EXPECT_TRUE(commands::queue_meeting_summary(*db, "n1", words(40), 0));
  EXPECT_FALSE(commands::queue_meeting_summary(*db, "n1", words(400), 0)) << "one is already waiting";
  // The older, earlier job of the default priority waits behind it.
  auto first = storage::claim_next_job(*db, vclock::get().now_ms() + 1000);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, "summarise_meeting");
  EXPECT_EQ(first->payload, R"({"id":"n1"})");
}

TEST(NoContentCore, OnlyTheEndsLoseWhatIsNotALetterDigitOrUnderscore) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"*NO_CONTENT*.", "NO_CONTENT"},
      {"  \"NO_CONTENT\"\n", "NO_CONTENT"},
      {"NO_CONTENT and more", "NO_CONTENT and more"},
      {"__x__", "__x__"},
      {"**Ünïcode!**", "Ünïcode"},
      {"...", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::no_content_core(c.in), c.out) << c.in;
}

TEST(NameTheOtherSide, TheOtherSidesLabelsTakeTheFirstName) {
  struct Case {
    const char* transcript;
    const char* name;
    const char* out;
  } cases[] = {
      {"You: hi\nOthers: hello\n", "  Ann Lee ", "You: hi\nAnn: hello\n"},
      {"Speaker 2: yes\r\n[cloud, Others]\r\nSpeaker two: no", "Ann", "Ann: yes\r\n[cloud, Ann]\r\nSpeaker two: no"},
      {"Speaker : x\nSpeaker 12:x\nOthers:x\n [cloud, Others]", "Ann", "Speaker : x\nSpeaker 12:x\nOthers:x\n [cloud, Others]"},
      {"Others: hello", "   ", "Others: hello"},
      {"", "Ann", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::name_the_other_side(c.transcript, c.name), c.out) << c.transcript;
}

TEST_F(MeetingSummary, OneOtherPersonIsNamedAndKnownNamesComeInOrder) {
  storage::upsert_world_entity(*db, {.name = "Orbit Launch", .kind = "project", .summary = "the launch"},
                               {.app = "Zoom", .text = "orbit launch"});
  // Words already on the list (letter case aside) are not repeated.
  storage::vocab_learn(*db, "word", "ANN LEE", "ann lee", "you", "zoom", "on", 1);
  storage::vocab_learn(*db, "word", "Kubernetes", "cooper netties", "you", "zoom", "on", 1);
  const std::string id = note("You: so the orbit launch\nOthers: is on Friday\nSpeaker 2: agreed\nSpeaker two: ok " +
                                  words(10),
                              {"Dana Reed", "Ann Lee"});
  reply_with("  Planning the launch.\n\n## Decisions\n- Friday  ");
  EXPECT_EQ(ok("summarise_meeting", json{{"id", id}}.dump()), "Planning the launch.\n\n## Decisions\n- Friday");
  EXPECT_EQ(summary_of(id), "Planning the launch.\n\n## Decisions\n- Friday");
  ASSERT_EQ(server.request_count(), 1u);
  const json body = json::parse(server.requests()[0].body);
  EXPECT_EQ(body["messages"][0]["content"], std::string(commands::kMeetingSummaryPrompt));
  EXPECT_EQ(sent(),
            "Meeting on Zoom.\nWITH: Ann Lee\nKNOWN NAMES: Dana (the reader); Ann Lee; Orbit Launch (project); "
            "Kubernetes\n\nTranscript:\nYou: so the orbit launch\nAnn: is on Friday\nAnn: agreed\nSpeaker two: ok " +
                words(10));
}

TEST_F(MeetingSummary, WithTwoOthersTheLinesStayAsTheyWere) {
  const std::string transcript = "Others: hello there\nSpeaker 2: yes " + words(12);
  const std::string id = note(transcript, {"Dana", "Ann Lee", "Bo Chen"});
  reply_with("Summary.");
  EXPECT_EQ(ok("summarise_meeting", json{{"id", id}}.dump()), "Summary.");
  EXPECT_NE(sent().find("WITH: Ann Lee, Bo Chen\n"), std::string::npos) << sent();
  EXPECT_NE(sent().find("\n\nTranscript:\n" + transcript), std::string::npos) << sent();
}

TEST_F(MeetingSummary, TheWordFloorAppliesOnlyWithoutTheUsersNotes) {
  const std::string bare = note(words(11));
  EXPECT_EQ(rejected("summarise_meeting", json{{"id", bare}}.dump()),
            "Only 11 words were transcribed -- not enough to summarise. Open the meeting to read what was picked up.");
  EXPECT_EQ(server.request_count(), 0u);

  const std::string noted = note("  a b c d e  ", {}, "  - budget is tight\n- hire two  ");
  reply_with("Notes.");
  EXPECT_EQ(ok("summarise_meeting", json{{"id", noted}}.dump()), "Notes.");
  EXPECT_NE(sent().find("\n\nYour notes:\n- budget is tight\n- hire two\n\nTranscript:\na b c d e"), std::string::npos)
      << sent();
}

TEST_F(MeetingSummary, RepliesWithoutContentAreRefusedAndNothingIsStored) {
  struct Case {
    const char* reply;
    const char* error;  // none: stored
  } cases[] = {
      {"*NO_CONTENT*.",
       "There was not enough in this transcript to summarise. The recording picked up too little to work with."},
      {" \n ", "The summary came back empty."},
      {"{}", "The summary came back empty."},
      {"null", "The summary came back empty."},
      {"NO_CONTENT and more", nullptr},
  };
  for (const auto& c : cases) {
    const std::string id = note(words(20));
    reply_with(c.reply);
    auto r = commands::summarise_meeting_inner(*db, id);
    if (c.error) {
      ASSERT_FALSE(r) << c.reply;
      EXPECT_EQ(r.error(), c.error);
      EXPECT_EQ(summary_of(id), std::nullopt) << c.reply;
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(summary_of(id), c.reply);
    }
  }
  server.route("/v1/chat/completions", "meeting_summary", Reply::json(500, R"({"error":{"message":"down"}})"));
  auto r = commands::summarise_meeting_inner(*db, note(words(20)));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Could not summarise: ")) << r.error();
}

// Secrets said in a call, written as people write them, reach neither the
// model nor the stored summary, even from a model that repeats all it was
// sent; ordinary lines that only look like them are sent as said.
TEST_F(MeetingSummary, NoSecretReachesTheModelOrTheStoredSummary) {
  server.set_responder([](const testsupport::RecordedRequest& req) -> std::optional<Reply> {
    return Reply::json(200, chat_reply(json::parse(req.body)["messages"][1]["content"].get<std::string>()));
  });
  std::string transcript = words(50) + "\n";
  for (const auto& form : secret_forms::all()) transcript += form.text + "\n";
  // Each ordinary line stands apart, as in a real call, so no number in it
  // sits within a code word's reach of another line.
  for (const auto& line : secret_forms::ordinary())
    transcript += line + "\nand then we went over the rest of the agenda for the week ahead\n";
  const std::string id = note(transcript);
  auto r = commands::summarise_meeting_inner(*db, id);
  ASSERT_TRUE(r) << r.error();
  const std::string summary = summary_of(id).value_or("");
  for (const auto& form : secret_forms::all())
    for (const auto& piece : form.pieces) {
      EXPECT_FALSE(secret_forms::holds_word(sent(), piece)) << form.text << " sent as:\n" << sent();
      EXPECT_FALSE(secret_forms::holds_word(summary, piece)) << form.text;
    }
  for (const auto& line : secret_forms::ordinary()) EXPECT_NE(sent().find(line), std::string::npos) << line;
}

// The model's own summary is kept as captured text is: a secret it writes
// (one it pieced together from the call, or was told outright) is scrubbed
// from what is stored and what the caller is given, and ordinary lines stay.
TEST_F(MeetingSummary, ASecretTheModelWritesIsScrubbedBeforeTheSummaryIsStored) {
  // A model's dashes are made plain before anything reads its text, so a
  // form that joins its value with one arrives in another form: the ones
  // that arrive as written are the ones this road is held to here.
  std::vector<secret_forms::Form> forms;
  for (const auto& form : secret_forms::all())
    if (openai::plain_dashes(form.text) == form.text) forms.push_back(form);
  std::string written = "We went over the launch.\n\n## Notes\n";
  for (const auto& line : secret_forms::ordinary())
    written += "- " + line + "\n- and then we went over the rest of the agenda for the week ahead\n";
  written += "\n## Follow-ups\n";
  for (const auto& form : forms) written += form.text + "\n\n";
  reply_with(written);
  const std::string id = note(words(50));
  auto r = commands::summarise_meeting_inner(*db, id);
  ASSERT_TRUE(r) << r.error();
  const std::string stored = summary_of(id).value_or("");
  EXPECT_EQ(*r, stored);
  for (const auto& form : forms)
    for (const auto& piece : form.pieces) EXPECT_FALSE(secret_forms::holds_word(stored, piece)) << form.text;
  for (const auto& line : secret_forms::ordinary()) EXPECT_NE(stored.find(line), std::string::npos) << line;
  EXPECT_NE(stored.find("We went over the launch."), std::string::npos);
}

TEST_F(MeetingSummary, TheJobFailsWithTheSentenceWheneverNothingWasWritten) {
  // Gone or already summarised: done, with nothing to tell.
  EXPECT_TRUE(job(json{{"id", "deleted-note"}}));
  EXPECT_TRUE(emitted("meeting-notes-changed").empty()) << "a note that is gone tells no one";
  const std::string done = note(words(50));
  storage::set_meeting_summary(*db, done, "Already.");
  EXPECT_TRUE(job(json{{"id", done}}));
  EXPECT_EQ(server.request_count(), 0u);

  // Every other reason nothing was written is the job's failure.
  struct Case {
    size_t words;
    std::optional<std::string> reply;  // none: the model is not asked
    bool model_down;
    std::string error_start;
  };
  const Case cases[] = {
      {5, std::nullopt, false, "Only 5 words were transcribed -- not enough to summarise."},
      {50, "*NO_CONTENT*.", false, "There was not enough in this transcript to summarise."},
      {50, "   ", false, "The summary came back empty."},
      {50, std::nullopt, true, "Could not summarise: "},
  };
  size_t told = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error_start);
    const std::string id = note(words(c.words));
    if (c.reply) reply_with(*c.reply);
    if (c.model_down)
      server.route("/v1/chat/completions", "meeting_summary", Reply::json(500, R"({"error":{"message":"down"}})"));
    vlog::Capture log;
    auto r = job(json{{"id", id}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
    EXPECT_EQ(summary_of(id).value_or(""), "");
    EXPECT_EQ(emitted("meeting-summary-writing").back(), json(id));
    EXPECT_EQ(emitted("meeting-notes-changed").size(), ++told) << "told even when nothing was written";
    EXPECT_NE(log.text().find("[meeting] notes for " + id + " written unasked in "), std::string::npos);
    EXPECT_NE(log.text().find(" ms: no"), std::string::npos) << log.text();
  }

  EXPECT_EQ(job(json::object()).error(), "missing id");
}

TEST_F(MeetingSummary, WhileACloudPassRunsTheJobWaitsFiveTimesThenWritesAnyway) {
  vclock::ManualClock clock;
  vclock::install(&clock);
  const std::string id = note(words(50));
  meeting_transcribe::CLOUD_PASSES_RUNNING = 1;
  auto queued = [&](const json& payload) {
    return storage::has_queued_job(*db, "summarise_meeting", storage::job_payload_text(payload));
  };
  // An unreadable count starts again from 0.
  for (const json& tries : {json(), json(-3), json("2"), json(4)}) {
    json payload{{"id", id}};
    if (!tries.is_null()) payload["tries"] = tries;
    EXPECT_TRUE(job(payload));
    const int64_t next = tries.is_number_integer() && tries.get<int64_t>() >= 0 ? tries.get<int64_t>() + 1 : 1;
    EXPECT_TRUE(queued(json{{"id", id}, {"tries", next}})) << tries;
  }
  auto waiting = storage::claim_next_job(*db, clock.now_ms() + 60'000);
  ASSERT_TRUE(waiting);
  EXPECT_FALSE(storage::claim_next_job(*db, clock.now_ms() + 59'999)) << "due a minute on";
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_TRUE(emitted("meeting-summary-writing").empty());

  reply_with("Written while the pass still ran.");
  EXPECT_TRUE(job(json{{"id", id}, {"tries", 5}}));
  EXPECT_FALSE(queued(json{{"id", id}, {"tries", 6}}));
  EXPECT_EQ(summary_of(id), "Written while the pass still ran.");
  vclock::install(nullptr);
}

TEST_F(MeetingSummary, TheWorkerRunsTheJobThatStartUpHandsIn) {
  const std::string id = note(words(50));
  storage::Job row{.id = 1, .kind = "summarise_meeting", .payload = json{{"id", id}}.dump()};
  storage_test::TempDir vector_dir;
  const auto vectors = vector_store::VectorStore::open(vector_dir.path());
  jobs::Context ctx{*db, vectors, &app};
  jobs::set_meeting_summary_job({});
  EXPECT_EQ(jobs::run_job(ctx, row).value(), jobs::Outcome::WaitsForLaterBuild);
  jobs::set_meeting_summary_job(commands::summarise_meeting_job);
  reply_with("From the worker.");
  EXPECT_EQ(jobs::run_job(ctx, row).value(), jobs::Outcome::Done);
  EXPECT_EQ(summary_of(id), "From the worker.");
  jobs::set_meeting_summary_job({});
}

}  // namespace
