// Typed judgements: the judge mode, the request body, the reply reader and
// the strict answer checks, and the exchange's failures.
#include <cstdlib>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/log.h"
#include "loops/resolution.h"
#include "models/typesafe.h"
#include "models/usage.h"

namespace {

using typesafe::Answer;
using typesafe::Kind;
using typesafe::Question;
using typesafe::Questions;
using json = nlohmann::ordered_json;

TEST(Typesafe, ModeComesFromTheEnvironmentFirstThenTheSetting) {
  struct Case {
    const char* env;  // nullptr: unset
    const char* setting;
    typesafe::JudgeMode mode;
    const char* printed;
  };
  const Case cases[] = {
      {nullptr, "  Shadow\n", typesafe::JudgeMode::Shadow, "[judge] TypeSafe judgements: Shadow\n"},
      {nullptr, "SHADOW", typesafe::JudgeMode::Shadow, "[judge] TypeSafe judgements: Shadow\n"},
      {nullptr, "live", typesafe::JudgeMode::Live, "[judge] TypeSafe judgements: Live\n"},
      {nullptr, "on", typesafe::JudgeMode::Off, ""},
      {nullptr, "true", typesafe::JudgeMode::Off, ""},
      {nullptr, "", typesafe::JudgeMode::Off, ""},
      {"off", "shadow", typesafe::JudgeMode::Off, ""},
      {"live", "off", typesafe::JudgeMode::Live, "[judge] TypeSafe judgements: Live\n"},
  };
  for (const auto& c : cases) {
    if (c.env)
      setenv("NIMBO_JUDGE", c.env, 1);
    else
      unsetenv("NIMBO_JUDGE");
    vlog::Capture capture;
    typesafe::announce(c.setting);
    EXPECT_EQ(typesafe::mode(), c.mode) << c.setting;
    EXPECT_EQ(capture.text(), c.printed) << c.setting;
  }
  unsetenv("NIMBO_JUDGE");
}

TEST(Typesafe, RequestBodyKeepsItsOrderAndShapes) {
  Questions qs;
  qs.emplace("b", Question::score("how good", {"bad", "ok", "great"}));
  qs.emplace("a", Question::choice("which", {{"y", "second"}, {"x", "first"}}));
  qs.emplace("c", Question::noul("is it"));
  EXPECT_EQ(jsonx::dump(typesafe::request_body(json{{"fact", "v"}}, qs)),
            R"({"model":"kiv-latest","state":{"fact":"v"},"questions":{)"
            R"("a":{"type":"choice","instructions":"which","criteria":{"x":"first","y":"second"}},)"
            R"("b":{"type":"score","instructions":"how good","criteria":["bad","ok","great"]},)"
            R"("c":{"type":"noul","instructions":"is it"}}})");
}

Answer choice(std::string pick, std::map<std::string, double> probs, double confidence = 0.9) {
  Answer a;
  a.kind = Kind::Choice;
  a.choice = std::move(pick);
  a.probabilities = std::move(probs);
  a.confidence = confidence;
  return a;
}
Answer score(double s, std::map<std::string, double> probs = {}, double confidence = 0.5) {
  Answer a;
  a.kind = Kind::Score;
  a.score = s;
  a.probabilities = std::move(probs);
  a.confidence = confidence;
  return a;
}
Answer noul(double p) {
  Answer a;
  a.kind = Kind::Noul;
  a.noul = p;
  return a;
}

TEST(Typesafe, AnswerChecks) {
  const Question ab = Question::choice("pick", {{"a", "A"}, {"b", "B"}});
  const Question five = Question::score("rate", {"0", "1", "2", "3", "4"});
  const Question none = Question::score("rate", {});
  const Question yes = Question::noul("yes?");
  const double nan = std::nan("");
  struct Case {
    const char* what;
    Question q;
    Answer a;
    const char* error;  // nullptr: valid
  };
  const Case cases[] = {
      {"sum 0.99 is close enough", ab, choice("a", {{"a", 0.5}, {"b", 0.49}}), nullptr},
      {"sum 0.97 is not", ab, choice("a", {{"a", 0.5}, {"b", 0.47}}), "probabilities do not sum to 1"},
      {"best within a millionth", ab, choice("b", {{"a", 0.5}, {"b", 0.4999995}}), nullptr},
      {"not the best", ab, choice("a", {{"a", 0.49}, {"b", 0.51}}), "choice is not the most probable option"},
      {"an option not offered", ab, choice("a", {{"a", 0.5}, {"b", 0.5}, {"c", 0.0}}),
       "probabilities do not cover exactly the offered options"},
      {"an option missing", ab, choice("a", {{"a", 1.0}}), "probabilities do not cover exactly the offered options"},
      {"a choice not offered", ab, choice("c", {{"a", 0.5}, {"b", 0.5}}), "choice is not an offered option"},
      {"a probability above 1", ab, choice("a", {{"a", 1.2}, {"b", -0.2}}), "a probability is outside 0..1"},
      {"confidence above 1", ab, choice("a", {{"a", 0.6}, {"b", 0.4}}, 1.5), "a probability is outside 0..1"},
      {"top level plus a half millionth", five, score(4.0000005), nullptr},
      {"beyond the top level", five, score(4.00001), "score outside the offered levels"},
      {"negative score", five, score(-0.1), "score outside the offered levels"},
      {"no levels, score 0", none, score(0.0), nullptr},
      {"no levels, score 0.1", none, score(0.1), "score outside the offered levels"},
      {"score confidence 1.2", five, score(2, {{"x", 0.3}}, 1.2), "a probability is outside 0..1"},
      {"score probabilities need not sum", five, score(2, {{"whatever", 0.1}}), nullptr},
      {"NaN score", five, score(nan), "score outside the offered levels"},
      {"noul 1", yes, noul(1.0), nullptr},
      {"noul above 1", yes, noul(1.01), "noul outside 0..1"},
      {"noul NaN", yes, noul(nan), "noul outside 0..1"},
      {"noul to a choice", ab, noul(0.5), "answer type does not match the question type"},
  };
  for (const auto& c : cases) {
    typesafe::Reply reply;
    reply.answers["q"] = c.a;
    auto r = typesafe::check_answers({{"q", c.q}}, reply);
    if (!c.error) {
      EXPECT_TRUE(r.has_value()) << c.what << ": " << r.error();
    } else {
      ASSERT_FALSE(r.has_value()) << c.what;
      EXPECT_EQ(r.error(), std::string("judge answer for q is invalid: ") + c.error) << c.what;
    }
  }
}

TEST(Typesafe, FirstFailingQuestionInIdOrderWinsAndExtraAnswersAreDropped) {
  Questions qs{{"b", Question::noul("b?")}, {"a", Question::noul("a?")}};
  typesafe::Reply reply;
  reply.answers["a"] = noul(2);
  reply.answers["b"] = noul(-1);
  EXPECT_EQ(typesafe::check_answers(qs, reply).error(), "judge answer for a is invalid: noul outside 0..1");
  reply.answers.clear();
  reply.answers["b"] = noul(0.1);
  EXPECT_EQ(typesafe::check_answers(qs, reply).error(), "judge answered nothing for a");
  reply.answers["a"] = noul(0.2);
  reply.answers["zzz"] = noul(7);
  auto ok = typesafe::check_answers(qs, reply);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 2u);
}

TEST(Typesafe, ReplyReader) {
  struct Case {
    const char* body;
    bool ok;
  };
  const Case cases[] = {
      {R"({"answers":{}})", true},
      {R"({"model":"kiv-2","usage":{"input_tokens":3},"answers":{"q":{"type":"noul","noul":0.2,"extra":1}},"x":1})",
       true},
      {R"({"model":"kiv"})", false},                                           // no answers
      {R"({"answers":{"q":{"type":"noul"}}})", false},                         // field missing
      {R"({"answers":{"q":{"type":"choice","choice":"a","confidence":1}}})", false},
      {R"({"answers":{"q":{"type":"maybe","noul":1}}})", false},
      {R"({"usage":{"input_tokens":-3},"answers":{}})", false},
      {R"({"answers":{}} trailing)", false},
      {"not json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(typesafe::parse_reply(c.body).has_value(), c.ok) << c.body;
}

// A canned exchange that remembers what it was sent.
struct Canned {
  typesafe::PostRequest seen;
  int calls = 0;
  Result<typesafe::Exchange> reply;
  typesafe::Post post() {
    return [this](const typesafe::PostRequest& r) {
      seen = r;
      ++calls;
      return reply;
    };
  }
};

TEST(Typesafe, ExchangeFailuresAndWhatAGoodReplyRecords) {
  usage::reset_for_tests();
  Questions qs{{"verdict", Question::noul("settled?")}};
  int unauthorized = 0;
  typesafe::Endpoint ep{"https://backend.example/v1/systemone", "tok", [&] { ++unauthorized; }};
  Canned canned;

  // Nothing asked: nothing sent.
  EXPECT_TRUE(typesafe::judge_with(ep, canned.post(), json::object(), {}, "p")->empty());
  EXPECT_EQ(canned.calls, 0);

  canned.reply = Unexpected("connection refused");
  EXPECT_EQ(typesafe::judge_with(ep, canned.post(), json::object(), qs, "p").error(),
            "failed to reach the judge: connection refused");

  canned.reply = typesafe::Exchange{500, "boom"};
  EXPECT_TRUE(typesafe::judge_with(ep, canned.post(), json::object(), qs, "p").error().starts_with("judge returned HTTP 500"));
  EXPECT_EQ(unauthorized, 0);
  canned.reply = typesafe::Exchange{401, "expired"};
  auto e401 = typesafe::judge_with(ep, canned.post(), json::object(), qs, "p").error();
  EXPECT_TRUE(e401.starts_with("judge returned HTTP 401")) << e401;
  EXPECT_TRUE(e401.ends_with(": expired")) << e401;
  EXPECT_EQ(unauthorized, 1);

  canned.reply = typesafe::Exchange{200, R"({"model":"kiv"})"};
  EXPECT_TRUE(typesafe::judge_with(ep, canned.post(), json::object(), qs, "p").error().starts_with("bad reply from the judge: "));

  // A good reply without a model names kiv-latest; its usage is counted under
  // the engine "typesafe".
  canned.reply = typesafe::Exchange{
      200, R"({"model":"","usage":{"input_tokens":12,"output_tokens":3},"answers":{"verdict":{"type":"noul","noul":0.7}}})"};
  auto ok = typesafe::judge_with(ep, canned.post(), json{{"a", "b"}}, qs, "reply_settles");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_DOUBLE_EQ(ok->at("verdict").noul, 0.7);
  EXPECT_EQ(canned.seen.url, "https://backend.example/v1/systemone");
  EXPECT_EQ(canned.seen.timeout.count(), 30'000);
  std::map<std::string, std::string> headers(canned.seen.headers.begin(), canned.seen.headers.end());
  EXPECT_EQ(headers["Authorization"], "Bearer tok");
  EXPECT_EQ(headers["x-nimbo-purpose"], "reply_settles");
  auto backend = usage::last_reasoning_backend();
  ASSERT_TRUE(backend);
  EXPECT_EQ(backend->engine, "typesafe");
  EXPECT_EQ(backend->model, "kiv-latest");
}

TEST(Typesafe, ShadowVerdictPrintsAgreementAndNeverFails) {
  auto answering = [](double p) {
    return [p](const json&, const Questions& qs, std::string_view) -> Result<typesafe::Answers> {
      EXPECT_TRUE(qs.contains("verdict"));
      return typesafe::Answers{{"verdict", noul(p)}};
    };
  };
  typesafe::set_mode_for_tests(typesafe::JudgeMode::Off);
  EXPECT_FALSE(typesafe::shadow_verdict_with(answering(0.9), "x", json::object(), "q", typesafe::Verdict::Yes));

  typesafe::set_mode_for_tests(typesafe::JudgeMode::Shadow);
  struct Case {
    double p;
    typesafe::Verdict current;
    const char* line;
  };
  const Case cases[] = {
      {0.5, typesafe::Verdict::Yes, "[judge:shadow] reply_settles current=yes kiv=yes p=0.50 agree\n"},
      {0.49, typesafe::Verdict::Yes, "[judge:shadow] reply_settles current=yes kiv=no p=0.49 DISAGREE\n"},
      {0.1, typesafe::Verdict::NoVerdict, "[judge:shadow] reply_settles current=no-verdict kiv=no p=0.10 DISAGREE\n"},
  };
  for (const auto& c : cases) {
    vlog::Capture capture;
    EXPECT_TRUE(typesafe::shadow_verdict_with(answering(c.p), "reply_settles", json::object(), "q", c.current));
    EXPECT_EQ(capture.text(), c.line);
  }
  vlog::Capture capture;
  auto failing = [](const json&, const Questions&, std::string_view) -> Result<typesafe::Answers> {
    return Unexpected("judge returned HTTP 500 Internal Server Error: x");
  };
  EXPECT_FALSE(typesafe::shadow_verdict_with(failing, "mail_resolves", json::object(), "q", typesafe::Verdict::No));
  EXPECT_EQ(capture.text(), "[judge:shadow] mail_resolves unavailable: judge returned HTTP 500 Internal Server Error: x\n");
  typesafe::set_mode_for_tests(typesafe::JudgeMode::Off);
}

}  // namespace

namespace {

TEST(ReplySettles, ModelVerdictStandsAndTheJudgeSeesTheState) {
  EXPECT_EQ(resolution::kReplySettlesQuestion.size(), 420u);
  typesafe::set_mode_for_tests(typesafe::JudgeMode::Shadow);
  json seen;
  auto judge = [&seen](const json& state, const Questions&, std::string_view) -> Result<typesafe::Answers> {
    seen = state;
    return typesafe::Answers{{"verdict", noul(0.9)}};
  };
  auto model = [](std::string answer) {
    return [answer](std::string_view, std::string_view, std::string_view) -> Result<std::string> { return answer; };
  };
  {
    vlog::Capture capture;
    EXPECT_EQ(resolution::reply_settles_with(model(R"({"settles":true})"), judge, "send the deck", "here it is", "   "),
              "This settled the request.");
    EXPECT_EQ(jsonx::dump(seen),
              R"x({"recent_context":"(none)","original_request":"send the deck","candidate_reply":"here it is"})x");
    EXPECT_EQ(capture.text(), "[judge:shadow] reply_settles current=yes kiv=yes p=0.90 agree\n");
  }
  EXPECT_EQ(resolution::reply_settles_with(model(R"({"settles":true,"understanding":"Sent."})"), judge, "a", "b", "c"),
            "Sent.");
  EXPECT_EQ(resolution::reply_settles_with(model(R"({"settles":false})"), judge, "a", "b", "c"), std::nullopt);
  vlog::Capture capture;
  EXPECT_EQ(resolution::reply_settles_with(model("no idea"), judge, "a", "b", "c"), std::nullopt);
  EXPECT_NE(capture.text().find("[resolution] reply-settles: unparseable response: "), std::string::npos);
  EXPECT_NE(capture.text().find("current=no kiv=yes p=0.90 DISAGREE"), std::string::npos);
  auto failing = [](std::string_view, std::string_view, std::string_view) -> Result<std::string> {
    return Unexpected("timed out");
  };
  EXPECT_EQ(resolution::reply_settles_with(failing, judge, "a", "b", "c"), std::nullopt);
  EXPECT_NE(capture.text().find("[resolution] reply-settles: model call failed: timed out\n"), std::string::npos);
  typesafe::set_mode_for_tests(typesafe::JudgeMode::Off);
}

}  // namespace
