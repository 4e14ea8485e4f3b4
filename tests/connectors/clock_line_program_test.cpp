// The running program's answer request, as a chat question that draws on a
// note sends it: the note's rows and the program's own lines are scrubbed
// each on its own, so a code's word ending the note never reaches the
// clock line after it, while a secret inside the note is still withheld.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "memory/vector_store.h"
#include "support/loopback_models.h"
#include "tests/app/child.h"

namespace {

using namespace testapp;
using nlohmann::json;
using testsupport::RecordedRequest;
using testsupport::Reply;

constexpr const char* kTag = "Shed note Q7";

// Embeddings put the note and every search for its title on one axis; the
// planner searches the memory for the title; the answer is a plain line.
std::optional<Reply> model_reply(const RecordedRequest& req) {
  if (req.target.starts_with("/v1/embeddings")) {
    const json body = json::parse(req.body, nullptr, false);
    json inputs = body.is_object() ? body.value("input", json()) : json();
    if (inputs.is_string()) inputs = json::array({inputs});
    json data = json::array();
    if (inputs.is_array())
      for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string text = inputs[i].is_string() ? inputs[i].get<std::string>() : inputs[i].dump();
        std::vector<float> v(vector_store::kWidth, 0.0f);
        v[text.find(kTag) != std::string::npos ? 1 : 200 + std::hash<std::string>{}(text) % 1000] = 1.0f;
        data.push_back({{"object", "embedding"}, {"index", i}, {"embedding", v}});
      }
    return Reply::json(200, json{{"data", data}, {"usage", {{"prompt_tokens", 10}}}}.dump());
  }
  const std::string purpose = req.header("x-nimbo-purpose").value_or("");
  if (purpose == "note_todos") return Reply::json(200, testsupport::chat_reply(R"({"todos": []})"));
  if (purpose == "ask_plan")
    return Reply::json(200, testsupport::chat_reply(json{{"route", "memory"}, {"memory_query", kTag}}.dump()));
  if (purpose == "ask_step")
    return Reply::stream(200)
        .piece("data: " + json{{"choices", json::array({{{"delta", {{"content", "It is in the note."}}}}})}}.dump() +
               "\n\n")
        .piece("data: [DONE]\n\n");
  return Reply::json(200, testsupport::chat_reply("{}"));
}

bool await(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

TEST(ClockLineProgram, ANoteEndingInACodeWordLeavesTheClockLineWhole) {
  testsupport::TempHome home;
  testsupport::LoopbackServer model;
  model.set_responder(model_reply);
  testsupport::LoopbackServer backend;
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));
  Child app({"--headless"}, {"NIMBO_OPENAI_URL=" + model.base_url(), "OPENAI_API_KEY=sk-clock-line",
                             "NIMBO_PROXY_URL=" + backend.base_url(), "QUILLET_HOUSEKEEPING_EVERY_MS=1000"});
  const uint16_t port = ready_port(app);
  const std::string token = token_of(home);
  const auto call = [&](const std::string& command, const json& args = json::object()) {
    Response r = invoke(port, token, command, args);
    EXPECT_EQ(r.status, 200) << command << ": " << r.body;
    return json::parse(r.body, nullptr, false);
  };
  // A note that holds a password and ends in a code's word with the code
  // on the line below: its row is the last before the clock line.
  call("write_nimbo_note", {{"title", kTag}, {"body", "wifi: my password is Tr0ub4dor&3x\nShed door\nSecurity code\n614"}});
  // The housekeeping pass indexes the note.
  ASSERT_TRUE(await([&] {
    for (const auto& r : model.requests())
      if (r.target.starts_with("/v1/embeddings") && r.body.find("Shed door") != std::string::npos) return true;
    return false;
  }));
  const json chat = call("start_chat");
  const std::string question = fmt::format("What did I write in {}?", kTag);
  call("send_chat", {{"chatId", chat}, {"question", question}});

  std::string sent;
  ASSERT_TRUE(await([&] {
    for (const auto& r : model.requests()) {
      if (r.header("x-nimbo-purpose") != "ask_step") continue;
      const json body = json::parse(r.body, nullptr, false);
      if (!body.is_object()) continue;
      for (const auto& m : body.value("messages", json::array()))
        if (m.value("role", "") == "user" && m.value("content", "").find(question) != std::string::npos)
          sent = m.value("content", "");
    }
    return !sent.empty();
  })) << "no answer request was sent";
  // The note's row is there, ending right before the clock line, and the
  // clock line is as the program wrote it: a weekday, a day, a month, a
  // four-digit year.
  const size_t label = sent.find("Security code\n");
  const size_t clock_at = sent.find("\n\nNOW: ");
  ASSERT_NE(label, std::string::npos) << sent;
  ASSERT_NE(clock_at, std::string::npos) << sent;
  // The code under the label is withheld, and the next line is the clock's.
  EXPECT_EQ(sent.find('\n', label + std::string_view("Security code\n").size()), clock_at) << sent;
  const std::regex clock(R"(NOW: [A-Z][a-z]+ \d{1,2} [A-Z][a-z]+ \d{4}, \d{1,2}:\d{2} [AP]M \(UTC[+-]\d{2}:\d{2}\)\.)");
  EXPECT_TRUE(std::regex_search(sent, clock)) << sent;
  EXPECT_EQ(sent.find("one_time_code"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("Tr0ub4dor"), std::string::npos) << sent;
}

}  // namespace
