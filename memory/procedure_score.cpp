// How much a learned procedure bears on a question.
#include "memory/procedure_score.h"

#include <algorithm>
#include <cmath>

#include "core/text.h"

namespace procedural {
namespace {

constexpr double kDayMs = 86'400'000.0;
constexpr double kRecencyDays = 45.0;
constexpr double kMinRelevance = 0.25;

// Cosine closeness above 0.25, scaled so 0.55 and above count fully.
double similarity(const std::optional<std::vector<float>>& a, const std::optional<std::vector<float>>& b) {
  float s = -0.25f;
  if (a && b && a->size() == b->size()) {
    float dot = 0, na = 0, nb = 0;
    for (size_t i = 0; i < a->size(); ++i) {
      dot += (*a)[i] * (*b)[i];
      na += (*a)[i] * (*a)[i];
      nb += (*b)[i] * (*b)[i];
    }
    na = std::sqrt(na);
    nb = std::sqrt(nb);
    if (na != 0 && nb != 0) s = dot / (na * nb) - 0.25f;
  }
  return std::clamp(static_cast<double>(s) / 0.3, 0.0, 1.0);
}

}  // namespace

std::optional<double> relevance_score(const Procedure& p, const std::vector<std::string>& words,
                                      const std::optional<std::vector<float>>& query_vector,
                                      const ScoreContext& context, int64_t now) {
  std::string steps;
  for (const auto& s : p.steps) steps += (steps.empty() ? "" : " ") + s;
  const std::string text = text::to_lower(p.title + " " + p.body + " " + p.trigger + " " + p.scope + " " + steps +
                                          " " + p.person.value_or(""));
  double overlap = 0;
  if (!words.empty()) {
    size_t found = std::count_if(words.begin(), words.end(),
                                 [&](const std::string& w) { return text.find(w) != std::string::npos; });
    overlap = static_cast<double>(found) / static_cast<double>(words.size());
  }
  double r = std::max(overlap, similarity(query_vector, p.embedding));
  if (p.person_id && context.person_id && *p.person_id == *context.person_id) r += 0.6;
  if (context.app_name && !p.scope.empty() && text::ascii_iequal(*context.app_name, p.scope)) r += 0.35;
  if (r < kMinRelevance) return std::nullopt;

  const bool taught = p.origin == "user" || p.confidence == "user_confirmed";
  const double weight = taught ? 1.0 : p.confidence == "confirmed" ? 0.85 : 0.55;
  const double evidence = taught ? 1.0
                                 : (static_cast<double>(p.support) + 1) /
                                       (static_cast<double>(p.support) + static_cast<double>(p.against) + 2);
  const double age = static_cast<double>(std::max<int64_t>(0, now - std::max(p.last_seen_at, p.updated_at)));
  const double recency = std::exp(-age / kDayMs / kRecencyDays);
  return r * weight * evidence * (0.5 + 0.5 * recency);
}

}  // namespace procedural
