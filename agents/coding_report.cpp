// What coding jobs tell the back end (their events), what the agent's Code
// tab asks of it, and the agents' coding label.
#include <algorithm>

#include "agents/client.h"
#include "agents/coding_jobs.h"
#include "core/log.h"
#include "core/scrub.h"
#include "core/text.h"
#include "core/url_encode.h"
#include "models/backend.h"
#include "platform/http.h"
#include "relay/net_err.h"

namespace coding {
namespace {

constexpr const char* kSignIn = "Sign in first.";
constexpr const char* kOurSide = "Something went wrong on our side. Try again in a moment.";

// "{base}/v1/agents/{id}/{what}"; none for an agent id that is no segment.
std::optional<std::string> agent_url(std::string_view agent_id, std::string_view what) {
  auto seg = agent_segment(agent_id);
  if (!seg) return std::nullopt;
  return fmt::format("{}/v1/agents/{}/{}", backend::base_url(), *seg, what);
}

http::Headers bearer(const std::string& token, bool json_body) {
  http::Headers h{{"Authorization", "Bearer " + token}};
  if (json_body) h.emplace_back("Content-Type", "application/json");
  return h;
}

}  // namespace

std::optional<std::string> agent_segment(std::string_view agent_id) { return agents::path_segment(agent_id); }

Result<int> post_report(const ReportRequest& request) {
  http::Request r;
  r.method = "POST";
  r.url = request.url;
  r.headers = bearer(request.token, true);
  r.body = request.body;
  r.egress = backend::shown("coding_report", request.body);
  r.timeout = std::chrono::seconds(30);
  auto out = http::send(std::move(r));
  if (!out) return fail("{}", out.error().message);
  return out->status;
}

void report(std::string_view agent_id, std::string_view job_id, const std::vector<nlohmann::ordered_json>& events) {
  if (events.empty()) return;
  auto token = backend::session_token();
  if (!token) return;
  auto url = agent_url(agent_id, "code");
  if (!url) return;
  // What a job said, its summary and its diff can quote captured text: they
  // leave the machine scrubbed.
  std::vector<nlohmann::ordered_json> sent = events;
  for (auto& e : sent) {
    if (!e.is_object()) continue;
    for (const char* key : {"text", "diff"})
      if (auto it = e.find(key); it != e.end() && it->is_string()) *it = scrub::scrub_outgoing(it->get<std::string>());
  }
  nlohmann::ordered_json body{{"job_id", std::string(job_id)}, {"events", std::move(sent)}};
  // Fire and forget: the job goes on whatever the back end says.
  (void)post_report({*url, *token, jsonx::dump(body)});
}

void report_fail(std::string_view agent_id, std::string_view job_id, std::string_view text) {
  report(agent_id, job_id, {nlohmann::ordered_json{{"kind", "fail"}, {"text", std::string(text)}}});
}

Result<nlohmann::json> agent_code(std::string_view agent_id) {
  auto token = backend::session_token();
  if (!token) return fail(kSignIn);
  auto url = agent_url(agent_id, "code");
  if (!url) return fail(agents::kUnreachable);
  http::Request r;
  r.url = *url;
  r.headers = bearer(*token, false);
  r.timeout = std::chrono::seconds(20);
  auto out = http::send(std::move(r));
  if (!out) return fail("{}", agents::net_err(out.error()));
  if (out->status < 200 || out->status > 299) return fail(agents::kUnreachable);
  auto v = jsonx::parse_strict(out->body);
  if (!v) return fail(kOurSide);
  return *v;
}

Result<void> agent_code_action(std::string_view agent_id, std::string_view job_id, std::string_view action) {
  if (action != "push" && action != "stop" && action != "discard") return fail("That isn't something a coding job can do.");
  auto token = backend::session_token();
  if (!token) return fail(kSignIn);
  auto url = agent_url(agent_id, "code_action");
  if (!url) return fail(agents::kUnreachable);
  http::Request r;
  r.method = "POST";
  r.url = *url;
  r.headers = bearer(*token, true);
  r.body = jsonx::dump(nlohmann::json{{"job_id", std::string(job_id)}, {"action", std::string(action)}});
  r.timeout = std::chrono::seconds(20);
  auto out = http::send(std::move(r));
  if (!out) return fail("{}", agents::net_err(out.error()));
  if (out->status >= 200 && out->status <= 299) return {};
  auto v = jsonx::parse_strict(out->body);
  if (v && v->is_object())
    if (auto e = v->find("error"); e != v->end() && e->is_string()) return fail("{}", e->get<std::string>());
  return fail(kOurSide);
}

void with_coding(agents::Agent& agent) {
  std::vector<std::string> tasks;
  for (const auto& id : running_ids())
    if (auto job = load_job(id); job && job->agent_id == agent.id) tasks.push_back(job->task);
  if (tasks.empty()) return;
  std::string label;
  if (tasks.size() == 1) {
    std::string first = text::trim(std::string_view(tasks[0]).substr(0, tasks[0].find('\n')));
    label = "Coding: " + text::first_chars(first, 70) + (text::char_count(first) > 70 ? "…" : "");
  } else {
    label = fmt::format("Coding {} changes", tasks.size());
  }
  agent.state = "working";
  agent.last_line = label;
}

}  // namespace coding
