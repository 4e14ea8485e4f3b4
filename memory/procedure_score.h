#pragma once
// How much a learned procedure bears on a question: word overlap or vector
// closeness, the person and app it is for, how sure Nimbo is of it and how
// recently it was seen.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/procedures/procedures.h"

namespace procedural {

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
