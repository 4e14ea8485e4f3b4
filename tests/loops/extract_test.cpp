// The extraction reply reader, the clip of the text sent, and the requests
// themselves against a loopback model server.
#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "core/log.h"
#include "loops/tasks.h"
#include "loops_fixture.h"

namespace {

using tasks::ExtractedTask;

using loops_test::chat_reply;

std::vector<std::string> task_texts(const std::vector<ExtractedTask>& v) {
  std::vector<std::string> out;
  for (const auto& t : v) out.push_back(t.task);
  return out;
}

TEST(ExtractionReply, JsonAndLineFormats) {
  const int64_t now = 1'736'900'000'000;
  std::string seven = R"({"tasks":[)";
  for (int i = 0; i < 7; ++i) seven += (i ? "," : "") + fmt::format(R"({{"task":"Send file {}"}})", i);
  seven += "]}";
  const std::string t300(300, 'x'), t301(301, 'y');
  struct Case {
    const char* name;
    std::string reply;
    std::vector<std::string> tasks;
  } cases[] = {
      {"fenced", "```json\n{\"tasks\":[{\"task\":\"Send deck\"}]}\n```", {}},
      {"aliases", R"({"tasks":[{"description":"Review the plan","assigned_to":"You:"}]})", {"Review the plan"}},
      {"third party", R"({"tasks":[{"task":"Book room","owner":"Priya"},{"task":"Pay rent","owner":" "}]})",
       {"Pay rent"}},
      {"colons only", R"({"tasks":[{"task":"Book room","owner":"::"}]})", {}},
      {"case twins", R"({"tasks":[{"task":"Send Deck"},{"task":"send deck"}]})", {"Send Deck"}},
      {"seven", seven, {"Send file 0", "Send file 1", "Send file 2", "Send file 3", "Send file 4"}},
      {"length", R"({"tasks":[{"task":")" + t301 + R"("},{"task":")" + t300 + R"("}]})", {t300}},
      {"bare list", R"([{"task":"Call Ann"}])", {"Call Ann"}},
      {"no tasks key", R"({"items":[{"task":"Call Ann"}]})", {}},
      {"number in a field", "{\"tasks\":[{\"task\":\"Call Ann\",\"confidence\":1}]}\nTASK: Call Bob", {"Call Bob"}},
      {"duplicate key", R"({"tasks":[{"task":"A","task":"B"}]})", {}},
      {"json without tasks is not read as lines", R"({"tasks":[]} TASK: x)", {}},
      {"line format", "TASK: Send the invoice, DEADLINE: friday, CONFIDENCE: High, REASON: asked", {"Send the invoice"}},
      {"no task found", "NO_TASK_FOUND", {}},
      {"prose", "There is nothing to do here.", {}},
  };
  for (const auto& c : cases) {
    vlog::Capture cap;
    EXPECT_EQ(task_texts(tasks::parse_extraction_reply(c.reply, now)), c.tasks) << c.name;
    if (std::string(c.name) == "fenced") {
      EXPECT_NE(cap.text().find("[tasks] extraction response looked like JSON but failed to parse -- "),
                std::string::npos);
    }
  }
}

TEST(ExtractionReply, FieldsOfAKeptCandidate) {
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  const int64_t now = *timeref::local_time_on({2025, 1, 15}, 10, 0);
  auto one = [&](const std::string& reply) {
    auto v = tasks::parse_extraction_reply(reply, now);
    EXPECT_EQ(v.size(), 1u) << reply;
    return v.empty() ? ExtractedTask{} : v.front();
  };
  auto a = one(R"({"tasks":[{"description":"Review the plan","assigned_to":"You:"}]})");
  EXPECT_EQ(a.confidence, "low");
  EXPECT_FALSE(a.deadline);
  EXPECT_FALSE(a.deadline_ts);
  // Due wins over the deadline words; "none" due falls back to the words.
  auto b = one(R"({"tasks":[{"task":"Call","deadline":"kal","due":"friday 11:00","confidence":"high","reason":" r ","source_line":"[You] ok"}]})");
  EXPECT_EQ(b.deadline, "kal");
  EXPECT_EQ(b.deadline_ts, timeref::local_time_on({2025, 1, 17}, 11, 0));
  EXPECT_EQ(b.confidence, "high");
  EXPECT_EQ(b.reason, "r");
  EXPECT_EQ(b.source_line, "[You] ok");
  auto c = one(R"({"tasks":[{"task":"Call","deadline":"kal","due":"none","confidence":" high"}]})");
  EXPECT_EQ(c.deadline_ts, timeref::local_time_on({2025, 1, 16}, 23, 59));
  EXPECT_EQ(c.confidence, "low");
  auto d = one(R"({"tasks":[{"task":"Call","deadline":"NONE"}]})");
  EXPECT_FALSE(d.deadline);
  // Dashes: an en dash in a number range, an em dash between words.
  auto e = one("{\"tasks\":[{\"task\":\"Pages 3\u20135 \u2014 then send\"}]}");
  EXPECT_EQ(e.task, "Pages 3-5, then send");
  // The line format keeps its label and reads confidence in any case.
  auto f = one("TASK: Send the invoice, DEADLINE: friday, CONFIDENCE: High, REASON: asked");
  EXPECT_EQ(f.confidence, "high");
  EXPECT_EQ(f.deadline, "friday");
  EXPECT_EQ(f.deadline_ts, timeref::local_time_on({2025, 1, 17}, 23, 59));
  EXPECT_EQ(f.reason, "asked");
  EXPECT_FALSE(f.source_line);
}

TEST(ExtractionReply, TailStartsAtALineBoundary) {
  std::string head(3000, 'h');
  std::string text = head + std::string(8000, 'a') + "\nsecond line " + std::string(987, 'b');
  ASSERT_EQ(text.size(), 12000u);
  EXPECT_EQ(tasks::tail_chars(text, 9000), "second line " + std::string(987, 'b'));
  std::string ends_with_break = std::string(9500, 'z') + "\n";
  EXPECT_EQ(tasks::tail_chars(ends_with_break, 9000), ends_with_break.substr(501));
  // Characters, not bytes.
  std::string wide;
  for (int i = 0; i < 10; ++i) wide += "é";
  EXPECT_EQ(tasks::tail_chars(wide, 10), wide);
  EXPECT_EQ(tasks::tail_chars(wide, 3), "ééé");
}

class ExtractRequestTest : public loops_test::LoopsAppTest {};

TEST_F(ExtractRequestTest, SendsTheExactRequest) {
  sign_in_with_key();
  server.enqueue(testsupport::Reply::json(200, chat_reply(R"({"tasks":[{"task":"Send the deck","owner":"You"}]})")));
  auto got = tasks::extract_tasks("[Ann] send the deck?\n[You] sure", 1'736'900'000'000);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(task_texts(*got), std::vector<std::string>{"Send the deck"});
  ASSERT_EQ(server.request_count(), 1u);
  auto req = server.requests().front();
  EXPECT_EQ(req.header("x-nimbo-purpose"), "extraction");
  auto body = jsonx::json::parse(req.body);
  EXPECT_EQ(body["messages"][0]["content"],
            std::string(tasks::kExtractionPrompt) + "\n\n" + std::string(tasks::NO_DASH_RULE));
  EXPECT_EQ(body["messages"][1]["content"], "CONTEXT: [Ann] send the deck?\n[You] sure");
  EXPECT_EQ(body["response_format"], jsonx::json({{"type", "json_object"}}));
  EXPECT_EQ(tasks::NO_DASH_RULE.size(), 175u);
}

TEST_F(ExtractRequestTest, MentionKeepsTheFirstAndBlankTextSendsNothing) {
  sign_in_with_key();
  server.enqueue(testsupport::Reply::json(
      200, chat_reply(R"({"tasks":[{"task":"A","owner":"You"},{"task":"B"},{"task":"C"}]})")));
  auto got = tasks::extract_mention_task("[You] @nimbo add this", 0);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(task_texts(*got), std::vector<std::string>{"A"});
  auto req = server.requests().front();
  EXPECT_EQ(req.header("x-nimbo-purpose"), "command");
  EXPECT_EQ(jsonx::json::parse(req.body)["messages"][0]["content"], std::string(tasks::kMentionPrompt));

  auto blank = tasks::extract_tasks(" \n \n", 0);
  ASSERT_TRUE(blank);
  EXPECT_TRUE(blank->empty());
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(ExtractRequestTest, SignedOutMakesNoRequest) {
  auto got = tasks::extract_tasks("[Ann] send the deck?", 0);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "not signed in, so extraction cannot run -- sign in under Settings");
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
