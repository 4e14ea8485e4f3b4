#pragma once
// The overnight review's test bench: a real database with a moved clock, a
// headless shell that keeps the events, a loopback model server answering
// the judge, a throwaway home for the clips folder, and agents played by the
// test through the review's agents seam.
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/headless_shell.h"
#include "review/dream.h"
#include "review/dream_inner.h"
#include "storage/tasks_fixture.h"
#include "support/loopback_models.h"
#include "support/temp_home.h"

namespace dream_test {

using tasks_test::kNow;

class DreamTest : public tasks_test::LoopStoreTest {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    setenv("OPENAI_API_KEY", "sk-test", 1);
    testsupport::point_models_at(server);
    app.registry().manage(std::shared_ptr<storage::Storage>(&s, [](storage::Storage*) {}));
    app.set_event_sink([this](const std::string& event, const std::string&) {
      std::lock_guard lock(mu);
      events.push_back(event);
    });
    dream::set_agents_calls({
        .fetch = [this](shell::App&) -> Result<std::vector<agents::Agent>> {
          std::lock_guard lock(mu);
          if (!signed_in) return fail("Sign in first.");
          return agents_list;
        },
        .create = [this](shell::App&, const agents::NewAgent& a) -> Result<agents::Agent> {
          std::lock_guard lock(mu);
          if (!signed_in) return fail("Sign in first.");
          made.push_back(a);
          agents::Agent out{"new-" + std::to_string(made.size()), a.name, "idle", a.brief, ""};
          agents_list.push_back(out);
          return out;
        },
        .send = [this](shell::App& app, const std::string& id, const std::string& text) -> Result<void> {
          if (on_send) on_send(app, id, text);
          std::lock_guard lock(mu);
          sent.emplace_back(id, text);
          if (!signed_in) return fail("Sign in first.");
          return {};
        },
    });
    dream::set_idle_source([this] { return idle; });
    dream::detail::clear_busy();
  }
  void TearDown() override {
    dream::join_pass();
    dream::join_recheck();
    dream::join_refresh();
    dream::set_agents_calls({});
    dream::set_idle_source({});
    testsupport::restore_models();
    unsetenv("OPENAI_API_KEY");
  }

  // The judge answers these verdicts (a JSON list of loop objects).
  void judge_says(const std::string& loops_json) { model_says(R"({"loops":)" + loops_json + "}"); }
  // Every model call of the review gets this reply.
  void model_says(const std::string& reply) {
    {
      std::lock_guard lock(mu);
      judge_reply = reply;
    }
    server.set_responder([this](const testsupport::RecordedRequest&) -> std::optional<testsupport::Reply> {
      std::lock_guard lock(mu);
      return testsupport::Reply::json(200, testsupport::chat_reply(judge_reply));
    });
  }
  std::vector<std::string> judge_inputs() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests())
      if (r.header("x-nimbo-purpose") == std::optional<std::string>("dream_judge")) {
        auto body = nlohmann::json::parse(r.body);
        out.push_back(body["messages"].back()["content"].get<std::string>());
      }
    return out;
  }
  std::vector<std::string> taken_events() {
    std::lock_guard lock(mu);
    auto e = events;
    events.clear();
    return e;
  }
  void enable(const std::string& when = "any", uint32_t max = 5) {
    dream::DreamSettings st;
    st.enabled = true;
    st.kinds = dream::Kinds::all();
    st.when = when;
    st.max = max;
    dream::save_settings(s, st);
  }

  testsupport::TempHome home;
  testsupport::LoopbackServer server;
  shell::HeadlessApp app;
  std::mutex mu;
  std::vector<std::string> events;
  bool signed_in = true;
  std::vector<agents::Agent> agents_list;
  std::vector<agents::NewAgent> made;
  std::vector<std::pair<std::string, std::string>> sent;
  std::function<void(shell::App&, const std::string&, const std::string&)> on_send;
  std::optional<double> idle;
  std::string judge_reply;
};

}  // namespace dream_test
