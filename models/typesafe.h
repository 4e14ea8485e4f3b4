#pragma once
// Typed questions put to the judging service on the maker's back end, with
// strictly checked answers, and the judge mode that decides whether it is
// asked at all. The judge only ever gives a printed second opinion.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace typesafe {

enum class JudgeMode : uint8_t { Off, Shadow, Live };
std::string_view mode_name(JudgeMode mode);  // "Off", "Shadow", "Live"
JudgeMode mode();
// Reads NIMBO_JUDGE, else the setting value; sets the mode once at start-up.
void announce(std::string_view setting_value);
// The mode a value names ("shadow", "live"; anything else Off).
JudgeMode parse_mode(std::string_view value);

enum class Kind { Noul, Choice, Score };

// The kind named by the JSON text of an answer's "type" value ("noul",
// "choice" or "score", exactly); the error names what was found and where.
Result<Kind> answer_kind(std::string_view json_text);

struct Question {
  Kind kind = Kind::Noul;
  std::string instructions;
  std::map<std::string, std::string> options;  // choice: option -> description
  std::vector<std::string> levels;             // score: level i at position i

  static Question noul(std::string instructions);
  static Question choice(std::string instructions, std::map<std::string, std::string> options);
  static Question score(std::string instructions, std::vector<std::string> levels);
};

struct Answer {
  Kind kind = Kind::Noul;
  double noul = 0;  // noul: probability of yes
  std::string choice;
  double score = 0;
  std::map<std::string, double> probabilities;
  double confidence = 0;
};

struct Usage {
  uint64_t input_tokens = 0;
  uint64_t output_tokens = 0;
};

struct Reply {
  std::string model;
  std::optional<Usage> usage;
  std::map<std::string, Answer> answers;
};

using Questions = std::map<std::string, Question>;
using Answers = std::map<std::string, Answer>;

// The request body: "model", "state", "questions" in that order.
nlohmann::ordered_json request_body(const nlohmann::ordered_json& state, const Questions& questions);
// Reads a reply; the error is the reader's ("answers" is required).
Result<Reply> parse_reply(std::string_view body);
// Checks the answers question by question in id order; the first failure is
// the error ("judge answer for {} is invalid: {}" / "judge answered nothing
// for {}"). Answers to ids not asked are dropped.
Result<Answers> check_answers(const Questions& questions, const Reply& reply);

// Where the judge is reached and how: the exchange itself is a seam so the
// checks above are tested against a real server or a canned one.
struct Endpoint {
  std::string url;
  std::string token;
  // Told of a 401 before the error is returned (signs the user out).
  std::function<void()> on_unauthorized;
};
struct Exchange {
  int status = 0;
  std::string body;
};
struct PostRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout{30'000};
  // The purpose it is shown under on the egress log, and the body shown.
  std::string purpose;
  std::string shown;
};
// Sends a POST; an error is the transport's text (nothing arrived).
using Post = std::function<Result<Exchange>(const PostRequest&)>;

// The exchange over the program's HTTP client.
Result<Exchange> post_over_http(const PostRequest& request);

// The whole call against a given endpoint and exchange.
Result<Answers> judge_with(const Endpoint& endpoint, const Post& post, const nlohmann::ordered_json& state,
                           const Questions& questions, std::string_view purpose);
// The call through the back end's session; blocks up to 30 s.
Result<Answers> judge(const nlohmann::ordered_json& state, const Questions& questions, std::string_view purpose);

enum class Verdict { No, Yes, NoVerdict };
// Asks one noul question beside a verdict the app already reached and
// prints whether the two agree; false when the mode is Off or the judge
// failed.
bool shadow_verdict(std::string_view purpose, const nlohmann::ordered_json& state, std::string_view instructions,
                    Verdict current);
// The same with the judge call given (tests).
using JudgeCall = std::function<Result<Answers>(const nlohmann::ordered_json&, const Questions&, std::string_view)>;
bool shadow_verdict_with(const JudgeCall& call,
                         std::string_view purpose, const nlohmann::ordered_json& state, std::string_view instructions,
                         Verdict current);

// Sets the mode regardless of start-up (tests).
void set_mode_for_tests(JudgeMode mode);

}  // namespace typesafe
