#pragma once
// A learned procedure as its readers see it, and how much one bears on a
// question: word overlap or vector closeness, the person and app it is for,
// how sure Nimbo is of it and how recently it was seen.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace procedural {

struct Procedure {
  std::string id;
  std::string kind;
  std::string scope;
  std::optional<std::string> person_id;
  std::optional<std::string> person;
  std::string title;
  std::string body;
  std::vector<std::string> steps;
  std::string trigger;
  std::string confidence;
  std::string status;
  std::string origin;
  int64_t support = 0;
  int64_t against = 0;
  int64_t days_seen = 0;
  int64_t uses = 0;
  std::optional<int64_t> last_used_at;
  int64_t first_seen_at = 0;
  int64_t last_seen_at = 0;
  int64_t updated_at = 0;
  std::optional<std::string> retired_reason;
  std::optional<std::vector<float>> embedding;
};

// Where the question is asked: the app in front and the person it is about.
struct ScoreContext {
  std::optional<std::string> app_name;
  std::optional<std::string> person_id;
};

// The score of a procedure for a question (its lower-cased words and its
// vector); none when the procedure does not bear on it.
std::optional<double> relevance_score(const Procedure& procedure, const std::vector<std::string>& query_words,
                                      const std::optional<std::vector<float>>& query_vector,
                                      const ScoreContext& context, int64_t now);

}  // namespace procedural
