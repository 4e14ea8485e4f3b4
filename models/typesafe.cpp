#include "models/typesafe.h"

#include <atomic>
#include <cmath>
#include <cstdlib>

#include "core/egress.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "models/backend.h"
#include "models/usage.h"
#include "platform/http.h"

namespace typesafe {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

constexpr std::string_view kModel = "kiv-latest";
constexpr double kEpsilon = 0.000001;

std::atomic<uint8_t> g_mode{static_cast<uint8_t>(JudgeMode::Off)};

std::string_view kind_name(Kind k) {
  switch (k) {
    case Kind::Noul: return "noul";
    case Kind::Choice: return "choice";
    case Kind::Score: return "score";
  }
  return "noul";
}

bool unit(double v) { return std::isfinite(v) && v >= 0 && v <= 1; }

Result<double> number(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return fail("missing or non-numeric \"{}\"", key);
  return it->get<double>();
}

Result<std::map<std::string, double>> probabilities(const json& obj) {
  auto it = obj.find("probabilities");
  if (it == obj.end() || !it->is_object()) return fail("missing \"probabilities\" object");
  std::map<std::string, double> out;
  for (const auto& [k, v] : it->items()) {
    if (!v.is_number()) return fail("probability of \"{}\" is not a number", k);
    out[k] = v.get<double>();
  }
  return out;
}

// "line L column C" of a byte offset.
std::string position(std::string_view text, size_t offset) {
  size_t line = 1, column = 0;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return fmt::format("line {} column {}", line, column);
}

// How a decoding error names a value of the wrong type.
std::string unexpected_value(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "unit value";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
    case json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace

Result<Kind> answer_kind(std::string_view json_text) {
  size_t i = 0;
  while (i < json_text.size() &&
         (json_text[i] == ' ' || json_text[i] == '\t' || json_text[i] == '\n' || json_text[i] == '\r'))
    ++i;
  if (i == json_text.size())
    return fail("EOF while parsing a value at {}", position(json_text, json_text.size()));
  // A string ends at its closing quote; any other value is read whole to
  // name its type.
  if (json_text[i] == '"') {
    size_t end = i + 1;
    while (end < json_text.size() && json_text[end] != '"') end += json_text[end] == '\\' ? 2 : 1;
    auto value = jsonx::parse_strict(json_text.substr(i, std::min(end + 1, json_text.size()) - i));
    if (!value) return fail("{} at {}", value.error(), position(json_text, end));
    const std::string name = value->get<std::string>();
    const size_t at = std::min(end + 1, json_text.size());
    if (name == "noul") return Kind::Noul;
    if (name == "choice") return Kind::Choice;
    if (name == "score") return Kind::Score;
    return fail("unknown variant `{}`, expected one of `noul`, `choice`, `score` at {}", name,
                position(json_text, at));
  }
  auto value = jsonx::parse_strict(json_text.substr(i));
  if (!value) return fail("{} at {}", value.error(), position(json_text, i));
  return fail("invalid type: {}, expected variant identifier at {}", unexpected_value(*value),
              position(json_text, json_text.size()));
}

namespace {

Result<Answer> read_answer(const std::string& id, const json& a) {
  if (!a.is_object()) return fail("answer {} is not an object", id);
  auto t = a.find("type");
  if (t == a.end()) return fail("answer {} has no type", id);
  auto kind = answer_kind(jsonx::dump(*t));
  if (!kind) return fail("answer {}: {}", id, kind.error());
  Answer ans;
  if (*kind == Kind::Noul) {
    ans.kind = Kind::Noul;
    ans.noul = TRY(number(a, "noul"));
  } else if (*kind == Kind::Choice) {
    ans.kind = Kind::Choice;
    auto c = a.find("choice");
    if (c == a.end() || !c->is_string()) return fail("answer {} has no choice", id);
    ans.choice = c->get<std::string>();
    ans.probabilities = TRY(probabilities(a));
    ans.confidence = TRY(number(a, "confidence"));
  } else {
    ans.kind = Kind::Score;
    ans.score = TRY(number(a, "score"));
    ans.probabilities = TRY(probabilities(a));
    ans.confidence = TRY(number(a, "confidence"));
  }
  return ans;
}

Result<uint64_t> count(const json& usage, const char* key) {
  auto it = usage.find(key);
  if (it == usage.end()) return 0;
  if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<int64_t>() >= 0))
    return fail("\"{}\" is not an unsigned count", key);
  return it->get<uint64_t>();
}

// The reason an answer fails its question, or nothing when it passes.
std::optional<std::string_view> answer_fault(const Question& q, const Answer& a) {
  if (q.kind != a.kind) return "answer type does not match the question type";
  switch (q.kind) {
    case Kind::Noul:
      if (!unit(a.noul)) return "noul outside 0..1";
      return std::nullopt;
    case Kind::Score: {
      double top = q.levels.empty() ? kEpsilon : static_cast<double>(q.levels.size() - 1) + kEpsilon;
      if (!std::isfinite(a.score) || a.score < 0 || a.score > top) return "score outside the offered levels";
      for (const auto& [_, p] : a.probabilities)
        if (!unit(p)) return "a probability is outside 0..1";
      if (!unit(a.confidence)) return "a probability is outside 0..1";
      return std::nullopt;
    }
    case Kind::Choice: {
      if (!q.options.contains(a.choice)) return "choice is not an offered option";
      bool same_names = a.probabilities.size() == q.options.size();
      for (const auto& [name, _] : q.options) same_names = same_names && a.probabilities.contains(name);
      if (!same_names) return "probabilities do not cover exactly the offered options";
      double sum = 0, best = 0;
      for (const auto& [_, p] : a.probabilities) {
        if (!unit(p)) return "a probability is outside 0..1";
        sum += p;
        best = std::max(best, p);
      }
      if (!unit(a.confidence)) return "a probability is outside 0..1";
      if (std::fabs(sum - 1.0) > 0.02) return "probabilities do not sum to 1";
      if (a.probabilities.at(a.choice) < best - kEpsilon) return "choice is not the most probable option";
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string_view verdict_word(Verdict v) {
  switch (v) {
    case Verdict::No: return "no";
    case Verdict::Yes: return "yes";
    case Verdict::NoVerdict: return "no-verdict";
  }
  return "no-verdict";
}

}  // namespace

std::string_view mode_name(JudgeMode m) {
  switch (m) {
    case JudgeMode::Off: return "Off";
    case JudgeMode::Shadow: return "Shadow";
    case JudgeMode::Live: return "Live";
  }
  return "Off";
}

JudgeMode mode() { return static_cast<JudgeMode>(g_mode.load(std::memory_order_relaxed)); }

JudgeMode parse_mode(std::string_view value) {
  std::string v = text::to_lower(text::trim(value));
  if (v == "shadow") return JudgeMode::Shadow;
  if (v == "live") return JudgeMode::Live;
  return JudgeMode::Off;
}

void announce(std::string_view setting_value) {
  const char* env = std::getenv("NIMBO_JUDGE");
  JudgeMode m = parse_mode(env ? std::string_view(env) : setting_value);
  g_mode.store(static_cast<uint8_t>(m), std::memory_order_relaxed);
  if (m != JudgeMode::Off) vlog::info("judge", "TypeSafe judgements: {}", mode_name(m));
}

void set_mode_for_tests(JudgeMode m) { g_mode.store(static_cast<uint8_t>(m), std::memory_order_relaxed); }

Question Question::noul(std::string instructions) { return {Kind::Noul, std::move(instructions), {}, {}}; }
Question Question::choice(std::string instructions, std::map<std::string, std::string> options) {
  return {Kind::Choice, std::move(instructions), std::move(options), {}};
}
Question Question::score(std::string instructions, std::vector<std::string> levels) {
  return {Kind::Score, std::move(instructions), {}, std::move(levels)};
}

namespace {

ojson questions_json(const Questions& questions) {
  ojson qs = ojson::object();
  for (const auto& [id, q] : questions) {
    ojson one = ojson::object();
    one["type"] = kind_name(q.kind);
    one["instructions"] = q.instructions;
    if (q.kind == Kind::Choice) {
      ojson criteria = ojson::object();
      for (const auto& [name, desc] : q.options) criteria[name] = desc;
      one["criteria"] = criteria;
    } else if (q.kind == Kind::Score) {
      one["criteria"] = q.levels;
    }
    qs[id] = std::move(one);
  }
  return qs;
}

// The request as the egress log shows it: the questions, the app's own
// instructions, as the line that gives their length, then the state.
std::string shown_body(const ojson& state, const Questions& questions) {
  return egress::prompt_text(jsonx::dump(questions_json(questions)), jsonx::dump(state));
}

}  // namespace

ojson request_body(const ojson& state, const Questions& questions) {
  ojson body = ojson::object();
  body["model"] = kModel;
  body["state"] = state;
  body["questions"] = questions_json(questions);
  return body;
}


Result<Reply> parse_reply(std::string_view body) {
  json j = TRY(jsonx::parse_strict(body));
  if (!j.is_object()) return fail("the reply is not a JSON object");
  Reply r;
  if (auto m = j.find("model"); m != j.end() && !m->is_null()) {
    if (!m->is_string()) return fail("\"model\" is not text");
    r.model = m->get<std::string>();
  }
  if (auto u = j.find("usage"); u != j.end() && !u->is_null()) {
    if (!u->is_object()) return fail("\"usage\" is not an object");
    r.usage = Usage{TRY(count(*u, "input_tokens")), TRY(count(*u, "output_tokens"))};
  }
  auto a = j.find("answers");
  if (a == j.end() || !a->is_object()) return fail("missing field `answers`");
  for (const auto& [id, ans] : a->items()) r.answers[id] = TRY(read_answer(id, ans));
  return r;
}

Result<Answers> check_answers(const Questions& questions, const Reply& reply) {
  Answers out;
  for (const auto& [id, q] : questions) {
    auto it = reply.answers.find(id);
    if (it == reply.answers.end()) return fail("judge answered nothing for {}", id);
    if (auto fault = answer_fault(q, it->second)) return fail("judge answer for {} is invalid: {}", id, *fault);
    out.emplace(id, it->second);
  }
  return out;
}

Result<Answers> judge_with(const Endpoint& endpoint, const Post& post, const ojson& state, const Questions& questions,
                           std::string_view purpose) {
  if (questions.empty()) return Answers{};
  PostRequest req;
  req.url = endpoint.url;
  req.headers = {{"Authorization", fmt::format("Bearer {}", endpoint.token)},
                 {"x-nimbo-purpose", std::string(purpose)},
                 {"Content-Type", "application/json"}};
  req.body = jsonx::dump(request_body(state, questions));
  req.purpose = std::string(purpose);
  req.shown = shown_body(state, questions);
  auto exchanged = post(req);
  if (!exchanged) return fail("failed to reach the judge: {}", exchanged.error());
  if (exchanged->status < 200 || exchanged->status > 299) {
    if (exchanged->status == 401 && endpoint.on_unauthorized) endpoint.on_unauthorized();
    return fail("judge returned HTTP {}: {}", http::status_text(exchanged->status), exchanged->body);
  }
  auto reply = parse_reply(exchanged->body);
  if (!reply) return fail("bad reply from the judge: {}", reply.error());
  if (reply->usage)
    usage::record_tokens("typesafe", purpose, static_cast<int64_t>(std::min<uint64_t>(reply->usage->input_tokens, INT64_MAX)), 0,
                         static_cast<int64_t>(std::min<uint64_t>(reply->usage->output_tokens, INT64_MAX)));
  usage::note_reasoning_backend("typesafe", reply->model.empty() ? kModel : std::string_view(reply->model), purpose);
  return check_answers(questions, *reply);
}

bool shadow_verdict_with(const JudgeCall& call,
                         std::string_view purpose, const ojson& state, std::string_view instructions, Verdict current) {
  if (mode() == JudgeMode::Off) return false;
  Questions qs;
  qs.emplace("verdict", Question::noul(std::string(instructions)));
  auto answers = call(state, qs, purpose);
  if (!answers) {
    vlog::raw(fmt::format("[judge:shadow] {} unavailable: {}", purpose, answers.error()));
    return false;
  }
  double p = answers->at("verdict").noul;
  std::string_view kiv = p >= 0.5 ? "yes" : "no";
  std::string_view now = verdict_word(current);
  vlog::raw(fmt::format("[judge:shadow] {} current={} kiv={} p={:.2f} {}", purpose, now, kiv, p,
                        now == kiv ? "agree" : "DISAGREE"));
  return true;
}

bool shadow_verdict(std::string_view purpose, const ojson& state, std::string_view instructions, Verdict current) {
  return shadow_verdict_with(judge, purpose, state, instructions, current);
}

Result<Exchange> post_over_http(const PostRequest& req) {
  http::Request r;
  r.method = "POST";
  r.url = req.url;
  r.headers = req.headers;
  r.body = req.body;
  r.timeout = req.timeout;
  // The judge runs on the back end; the log shows the state it was sent,
  // and only the length of the app's own questions.
  r.egress = backend::shown(req.purpose.empty() ? "judge" : req.purpose, req.shown);
  // A client of its own for each call, released when the call ends.
  http::Client client(http::ClientOptions{.timeout = req.timeout});
  auto resp = client.send(std::move(r));
  if (!resp) return fail(resp.error().message);
  return Exchange{resp->status, std::move(resp->body)};
}

Result<Answers> judge(const ojson& state, const Questions& questions, std::string_view purpose) {
  if (questions.empty()) return Answers{};
  // Only ever through the back end's session, never the user's own key.
  auto route = TRY(backend::route(backend::RouteKind::SystemOne, "",
                                  Unexpected(std::string("typed judgements run only through the hosted backend"))));
  Endpoint ep{route.url, route.key, [via = route.via_proxy] { backend::note_unauthorized(via); }};
  return judge_with(ep, post_over_http, state, questions, purpose);
}

}  // namespace typesafe
