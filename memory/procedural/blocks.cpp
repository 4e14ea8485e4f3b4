// The read side of the playbook: the standing procedures, ranking against
// a question, one line per procedure and the blocks other prompts carry.
#include <fmt/format.h>

#include <algorithm>

#include "core/clock.h"
#include "core/text.h"
#include "memory/memory_search.h"
#include "memory/procedural/procedural.h"
#include "memory/procedure_score.h"
#include "models/openai.h"

namespace procedural {
namespace {

constexpr std::string_view kHeader =
    "HOW THE USER WORKS (procedural memory, learned from what they actually do and say). Use it to shape HOW you "
    "help: the format, tone, order and timing they prefer, and drafts in their own voice. A hunch is a pattern seen "
    "only a few times: follow it quietly, never state it as fact, and never recite this list.";

std::string without_trailing_stops(std::string_view s) {
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return std::string(s);
}

bool contains_id(const std::vector<Procedure>& list, const std::string& id) {
  return std::any_of(list.begin(), list.end(), [&](const Procedure& p) { return p.id == id; });
}

std::vector<std::string> ids_of(const std::vector<Procedure>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.id);
  return out;
}

std::optional<std::vector<float>> embed_if_asked(std::string_view query) {
  if (text::trim(query).empty()) return std::nullopt;
  auto v = openai::embed_query(query);
  if (!v) return std::nullopt;
  return std::move(*v);
}

}  // namespace

std::vector<Procedure> standing(const storage::Storage& store, int64_t now) {
  std::vector<Procedure> out;
  for (auto& p : storage::active_procedures(store))
    if (text::ascii_iequal(p.scope, "nimbo") && p.confidence != "tentative") out.push_back(std::move(p));
  std::stable_sort(out.begin(), out.end(),
                   [&](const auto& a, const auto& b) { return standing_score(a, now) > standing_score(b, now); });
  if (out.size() > 5) out.resize(5);
  return out;
}

std::vector<Procedure> rank(const storage::Storage& store, std::string_view query,
                            const std::optional<std::vector<float>>& vector, const RankFilter& filter, size_t limit,
                            int64_t now) {
  if (limit == 0 || (filter.kinds && filter.kinds->empty())) return {};
  const std::vector<std::string> terms =
      text::trim(query).empty() ? std::vector<std::string>{} : memory_search::query_terms(query);
  const ScoreContext context{filter.app, filter.person_id};
  std::vector<std::pair<double, Procedure>> scored;
  for (auto& p : storage::active_procedures(store)) {
    if (filter.kinds && std::find(filter.kinds->begin(), filter.kinds->end(), p.kind) == filter.kinds->end()) continue;
    if (auto s = relevance_score(p, terms, vector, context, now)) scored.emplace_back(*s, std::move(p));
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Procedure> out;
  for (auto& s : scored) {
    if (out.size() >= limit) break;
    out.push_back(std::move(s.second));
  }
  return out;
}

std::string line_for(const storage::Storage& store, const Procedure& p, bool with_evidence) {
  std::vector<std::string> labels;
  const bool nimbo = text::ascii_iequal(p.scope, "nimbo");
  labels.push_back(nimbo ? "how to help" : p.kind);
  if (!p.scope.empty() && !nimbo) labels.push_back(p.scope);
  if (p.person) labels.push_back("with " + *p.person);
  std::string joined;
  for (const auto& l : labels) joined += (joined.empty() ? "" : " · ") + l;
  std::string out = "- [" + joined + "] " + without_trailing_stops(p.title);
  if (!p.body.empty()) out += ". " + p.body;
  if (!p.trigger.empty()) out += " When: " + without_trailing_stops(p.trigger) + ".";
  if (!p.steps.empty()) {
    out += " Steps:";
    for (size_t i = 0; i < p.steps.size(); ++i) out += fmt::format(" {}) {}", i + 1, p.steps[i]);
  }
  if (with_evidence) {
    std::vector<std::string> seen, items;
    for (const auto& e : storage::procedure_evidence(store, p.id, 8)) {
      if (e.stance != "for" || items.size() >= 3) continue;
      const std::string key = normalise(e.excerpt);
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
      seen.push_back(key);
      items.push_back("\"" + clip(e.excerpt, 90) + "\"");
    }
    if (!items.empty()) {
      out += " Seen in: ";
      for (size_t i = 0; i < items.size(); ++i) out += (i ? "; " : "") + items[i];
    }
  } else if (p.kind == "style") {
    for (const auto& e : storage::procedure_evidence(store, p.id, 3))
      if (e.stance == "for" && e.source_kind == "message") {
        out += " e.g. \"" + clip(e.excerpt, 90) + "\"";
        break;
      }
  }
  std::string note;
  if (p.origin == "user") note = "they told Nimbo";
  else if (p.confidence == "confirmed")
    note = p.days_seen <= 1 ? "they said so" : fmt::format("seen on {} days", p.days_seen);
  else if (p.confidence == "user_confirmed") note = "they confirmed this";
  else note = fmt::format("hunch, seen on {} day{}", p.days_seen, p.days_seen == 1 ? "" : "s");
  return out + " (" + note + ")";
}

std::string block_text(const storage::Storage& store, const std::vector<Procedure>& list) {
  if (list.empty()) return "";
  std::string out = std::string(kHeader) + "\n";
  for (size_t i = 0; i < list.size(); ++i) out += (i ? "\n" : "") + line_for(store, list[i], false);
  return out + "\n\n";
}

void note_uses(const storage::Storage& store, const std::vector<std::string>& ids, std::string_view surface) {
  if (ids.empty()) return;
  storage::note_procedure_use(store, ids, surface, vclock::get().now_ms());
}

void record_uses(const storage::Storage& store, const std::vector<std::string>& ids, std::string_view surface) {
  note_uses(store, ids, surface);
}

std::string standing_block(const storage::Storage& store, std::string_view surface) {
  const int64_t now = vclock::get().now_ms();
  std::vector<Procedure> list = standing(store, now);
  std::vector<Procedure> rest;
  for (auto& p : storage::active_procedures(store))
    if (p.confidence != "tentative" && !contains_id(list, p.id)) rest.push_back(std::move(p));
  std::stable_sort(rest.begin(), rest.end(),
                   [&](const auto& a, const auto& b) { return standing_score(a, now) > standing_score(b, now); });
  for (size_t i = 0; i < rest.size() && i < 6; ++i) list.push_back(std::move(rest[i]));
  note_uses(store, ids_of(list), surface);
  return block_text(store, list);
}

std::string block_for_query(const storage::Storage& store, std::string_view query,
                            const std::optional<std::vector<float>>& vector, const RankFilter& filter, size_t n,
                            std::string_view surface) {
  const int64_t now = vclock::get().now_ms();
  std::vector<Procedure> list = standing(store, now);
  const size_t s = list.size();
  for (auto& p : rank(store, query, vector, filter, s + n, now)) {
    if (list.size() >= n + 5) break;
    if (!contains_id(list, p.id)) list.push_back(std::move(p));
  }
  note_uses(store, ids_of(list), surface);
  return block_text(store, list);
}

std::string block_for_ask(const storage::Storage& store, std::string_view question,
                          const std::optional<std::vector<float>>& query_vector, size_t limit) {
  return block_for_query(store, question, query_vector, {}, limit, "ask");
}

std::string block_for_task_help(const storage::Storage& store, std::string_view question, size_t limit,
                                std::string_view surface) {
  return block_for_task_help(store, question, RankFilter{}, limit, surface);
}

std::string block_for_task_help(const storage::Storage& store, std::string_view question, const RankFilter& filter,
                                size_t limit, std::string_view surface) {
  if (storage::active_procedures(store).empty()) return "";
  return block_for_query(store, question, embed_if_asked(question), filter, limit, surface);
}

std::vector<std::string> block_for_review(const storage::Storage& store, std::string_view query,
                                          const std::optional<std::string>& person_id, size_t k,
                                          std::string_view surface) {
  if (storage::active_procedures(store).empty()) return {};
  const auto vector = embed_if_asked(query);
  const int64_t now = vclock::get().now_ms();
  std::vector<Procedure> list = standing(store, now);
  RankFilter filter;
  filter.person_id = person_id;
  for (auto& p : rank(store, query, vector, filter, k, now))
    if (!contains_id(list, p.id)) list.push_back(std::move(p));
  if (list.size() > k + 3) list.resize(k + 3);
  note_uses(store, ids_of(list), surface);
  std::vector<std::string> lines;
  for (const auto& p : list) lines.push_back(line_for(store, p, false));
  return lines;
}

std::string block_for_dictation(const storage::Storage& store) {
  std::vector<Procedure> kept;
  for (auto& p : storage::active_procedures(store)) {
    if (kept.size() >= 10) break;
    bool take = p.kind == "style";
    if (p.kind == "preference") {
      const std::string t = text::to_lower(p.title + " " + p.body);
      for (const char* w : {"writ", "message", "reply", "email", "tone"})
        if (t.find(w) != std::string::npos) take = true;
    }
    if (take) kept.push_back(std::move(p));
  }
  if (kept.empty()) return "";
  note_uses(store, ids_of(kept), "dictation");
  std::string out = "HOW THEY WRITE (learned from their own messages; keep to it):\n";
  for (size_t i = 0; i < kept.size(); ++i) out += (i ? "\n" : "") + line_for(store, kept[i], false);
  return out + "\n";
}

std::vector<Procedure> platform_procedures(const std::vector<Procedure>& procedures, bool is_linkedin, size_t limit) {
  std::vector<Procedure> kept;
  for (const auto& p : procedures) {
    if (kept.size() >= limit) break;
    const std::string scope = text::to_lower(text::trim(p.scope));
    const bool fits = is_linkedin ? scope.find("linkedin") != std::string::npos
                                  : (scope == "x" || scope == "x.com" || scope == "twitter");
    if (((p.kind == "preference" || p.kind == "style") && fits) || (p.kind == "style" && scope.empty()))
      kept.push_back(p);
  }
  return kept;
}

std::string block_for_drafts(const storage::Storage& store, std::string_view platform) {
  const bool linkedin = text::ascii_iequal(platform, "linkedin");
  std::vector<Procedure> kept = platform_procedures(storage::active_procedures(store), linkedin, 10);
  if (kept.empty()) return "";
  note_uses(store, ids_of(kept), "draft");
  std::string lines;
  for (size_t i = 0; i < kept.size(); ++i) {
    lines += (i ? "\n" : "") + line_for(store, kept[i], false);
  }
  return fmt::format("HOW THEY WRITE ON {} (learned from their own posts and from how they edited Nimbo's drafts; "
                     "follow these, a hunch more lightly):\n{}\n",
                     linkedin ? "LINKEDIN" : "X", lines);
}

Result<std::vector<Ranked>> rank(const storage::Storage& store, std::string_view query,
                                 const std::optional<std::vector<float>>& query_vector,
                                 const std::optional<std::string>& person_id, int64_t now, size_t limit) {
  RankFilter filter;
  filter.person_id = person_id;
  std::vector<Ranked> out;
  for (const auto& p : rank(store, query, query_vector, filter, limit, now))
    out.push_back({p.id, line_for(store, p, true)});
  return out;
}

}  // namespace procedural
