// The model's trait operations checked against the material and applied to
// the trait rows: each refusal is noted, the user's own confirmations and
// rejections are respected.
#include <set>

#include <fmt/format.h>

#include "core/json.h"
#include "core/quoted.h"
#include "core/regex.h"
#include "core/text.h"
#include "core/uuid.h"
#include "memory/portrait/portrait.h"
#include "storage/people/people.h"
#include "storage/storage.h"
#include "storage/traits/traits.h"

namespace portrait {
namespace {

struct Op {
  std::string op, id, kind, statement, detail, person, strength;
  std::vector<std::string> evidence;
  std::string reason;
};

std::optional<std::vector<Op>> read_ops(std::string_view reply) {
  auto j = jsonx::parse_strict(object_part(reply));
  if (!j || !j->is_object()) return std::nullopt;
  std::vector<Op> out;
  auto list = j->find("traits");
  if (list == j->end()) return out;
  if (!list->is_array()) return std::nullopt;
  for (const auto& o : *list) {
    if (!o.is_object()) return std::nullopt;
    Op op;
    for (auto [key, field] : {std::pair{"op", &op.op}, {"id", &op.id}, {"kind", &op.kind},
                              {"statement", &op.statement}, {"detail", &op.detail}, {"person", &op.person},
                              {"strength", &op.strength}, {"reason", &op.reason}}) {
      auto it = o.find(key);
      if (it == o.end()) continue;
      if (!it->is_string()) return std::nullopt;
      *field = it->get<std::string>();
    }
    if (auto it = o.find("evidence"); it != o.end()) {
      if (!it->is_array()) return std::nullopt;
      for (const auto& e : *it) {
        if (!e.is_string()) return std::nullopt;
        op.evidence.push_back(e.get<std::string>());
      }
    }
    out.push_back(std::move(op));
  }
  return out;
}

// Lower-cased, letters, digits and whitespace only, words joined by one
// blank: how two statements are found to say the same.
std::string normalised(std::string_view statement) {
  const std::string lower = text::to_lower(statement);
  std::string kept;
  for (size_t i = 0; i < lower.size();) {
    const size_t start = i;
    const int32_t c = text::decode_next(lower, i);
    if (c >= 0 && (text::is_alnum(c) || text::is_white_space(c))) kept.append(lower, start, i - start);
  }
  std::string out;
  for (const auto& w : text::split_white(kept)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

bool known_kind(std::string_view k) {
  for (const char* kind : {"rhythm", "habit", "drawn_to", "chore", "focus", "relationship", "say_vs_do", "interest"})
    if (k == kind) return true;
  return false;
}

std::string new_trait_id() {
  std::string hex;
  for (char c : uuid::v4())
    if (c != '-') hex += c;
  return "tr_" + hex.substr(0, 12);
}

const storage::TraitRow* row_with(const std::vector<storage::TraitRow>& rows, const std::string& id) {
  for (const auto& r : rows)
    if (r.id == id) return &r;
  return nullptr;
}

}  // namespace

const char* const kTraitsSystem =
    "You are building Quillet's understanding of one person: how their days actually go, what they are drawn to, "
    "what they have to do, who matters, and where what they say and what they do part ways. You are given their "
    "screen time, measured only in the apps they let Quillet read; their projects, merged from the subjects of their "
    "days and measured; who they write to; what they told Nimbo about themselves; their open loops; what they said "
    "to Nimbo lately; and the traits Nimbo already holds. Every item has a token.\n"
    "\n"
    "KINDS\n"
    "rhythm: the shape of their days and weeks -- when they start, peak and stop; weekdays against weekends.\n"
    "habit: something they do on most days or at a set point in the day.\n"
    "drawn_to: work they gravitate to. Minutes alone do not show this. Look for what they choose: long sittings, "
    "coming back to it late at night, returning to it day after day, starting it without anyone asking.\n"
    "chore: work they have to do rather than choose: admin, accounts, setup, things that take time but that they "
    "never linger on.\n"
    "focus: how they work -- long sittings or many short ones, how often they switch.\n"
    "relationship: the shape of their contact with one person: how much, when, on what, how quickly they answer. "
    "Describe only their pattern with the person, never the other person's character.\n"
    "say_vs_do: a priority they STATED (an I, L or Q item) set against where their time measurably went. Only when "
    "both sides are in the material. Say it plainly and without judgment.\n"
    "interest: what they spend spare time on.\n"
    "\n"
    "RULES\n"
    "- The statement speaks to them in the second person, one plain sentence (\"You start late and do your best "
    "work after 7 in the evening.\"). The detail is one or two sentences on what shows it.\n"
    "- Use numbers only as they appear in the material, copied exactly. Never compute a new number, total or "
    "percentage.\n"
    "- Cite evidence ONLY by tokens shown (M3, PR1, N2, I4, L1, Q7). Never invent a token. Every add, keep and "
    "revise needs evidence.\n"
    "- strength: strong when several measurements agree over many days, moderate when it is clear but rests on one "
    "kind of evidence, weak when it is a reasonable reading of thin evidence.\n"
    "- Only what helps an assistant help them. Never touch health, mental state, religion, politics, sexuality or "
    "money beyond their work. Never diagnose.\n"
    "- Never propose anything under REJECTED, or anything that means the same.\n"
    "- Prefer keeping or revising an existing T item to adding a near-duplicate. Items marked \"they confirmed it\" "
    "may be kept but never revised or retired.\n"
    "- 6 to 14 operations. Fewer is fine when the evidence is thin.\n"
    "\n"
    "Respond with one JSON object and nothing else:\n"
    "{\"traits\": [\n"
    "  {\"op\": \"add\", \"kind\": \"rhythm\", \"statement\": \"...\", \"detail\": \"...\", \"person\": \"\", "
    "\"strength\": \"moderate\", \"evidence\": [\"M1\", \"PR2\"]},\n"
    "  {\"op\": \"keep\", \"id\": \"T2\", \"evidence\": [\"M3\"]},\n"
    "  {\"op\": \"revise\", \"id\": \"T3\", \"statement\": \"...\", \"detail\": \"...\", \"strength\": \"strong\", "
    "\"evidence\": [\"M2\", \"Q1\"]},\n"
    "  {\"op\": \"retire\", \"id\": \"T4\", \"reason\": \"...\"}\n"
    "]}";

std::vector<std::string> number_tokens(std::string_view text) {
  static const rx::Regex kNumber = rx::Regex::must(R"(\d+(?:[:.,]\d+)*%?)");
  std::vector<std::string> out;
  for (const auto& m : kNumber.find_all(text)) out.emplace_back(text.substr(m.begin, m.end - m.begin));
  return out;
}

std::optional<std::string> numbers_in(std::string_view text, std::string_view reference) {
  const auto held = number_tokens(reference);
  const std::set<std::string> known(held.begin(), held.end());
  for (auto& n : number_tokens(text))
    if (!known.contains(n)) return n;
  return std::nullopt;
}

void apply_traits(const storage::Storage& store, std::string_view reply, const Material& material, int64_t now,
                  RefreshSummary& summary) {
  auto ops = read_ops(reply);
  if (!ops) return;
  if (ops->size() > 14) ops->resize(14);
  auto drop = [&](std::string message) { summary.dropped.push_back(std::move(message)); };
  for (const Op& op : *ops) {
    const auto rows = storage::list_traits(store);
    std::vector<std::string> evidence;
    std::set<std::string> seen;
    for (const auto& e : op.evidence) {
      std::string t = token_text(e);
      if (!seen.insert(t).second) continue;
      if (auto it = material.evidence.find(t); it != material.evidence.end()) evidence.push_back(it->second);
    }
    std::optional<std::string> trait;
    if (auto it = material.traits.find(token_text(op.id)); it != material.traits.end()) trait = it->second;
    const std::string statement = clip(text::trim(op.statement), 220);
    const std::string detail = clip(text::trim(op.detail), 400);

    if (op.op == "add" || op.op == "revise") {
      if (evidence.empty()) {
        drop(fmt::format("\"{}\": no evidence it was shown", statement));
        continue;
      }
      if (statement.empty()) {
        drop("a trait without a statement");
        continue;
      }
      if (auto n = numbers_in(fmt::format("{} {}", statement, detail), material.text)) {
        drop(fmt::format("\"{}\": states {}, which was never measured", statement, *n));
        continue;
      }
    }
    if (op.op == "revise") {
      if (!trait) {
        drop(fmt::format("revise of an unknown trait {}", text::quoted(op.id)));
        continue;
      }
      const storage::TraitRow* row = row_with(rows, *trait);
      if (row && row->confidence == "user_confirmed") {
        drop(fmt::format("revise of {}: they confirmed it", op.id));
        continue;
      }
      // A rejection the user made during the pass stands.
      if (!row || row->status != "active") {
        drop(fmt::format("revise of {}: they rejected it", op.id));
        continue;
      }
      storage::restate_trait(store, *trait, statement, detail, op.strength, evidence, now);
      ++summary.revised;
    } else if (op.op == "add") {
      const std::string kind = text::trim(op.kind);
      if (!known_kind(kind)) {
        drop(fmt::format("\"{}\": unknown kind {}", statement, text::quoted(kind)));
        continue;
      }
      const std::string norm = normalised(statement);
      const storage::TraitRow* same = nullptr;
      for (const auto& r : rows)
        if (r.status != "retired" && normalised(r.statement) == norm) {
          same = &r;
          break;
        }
      if (same && same->status == "rejected") {
        drop(fmt::format("\"{}\": they rejected this before", statement));
        continue;
      }
      if (same) {
        storage::bump_trait(store, same->id, now);
        ++summary.kept;
        continue;
      }
      std::optional<std::string> person;
      if (kind == "relationship")
        if (const std::string name = text::trim(op.person); !name.empty()) person = storage::find_person_by_name(store, name);
      storage::insert_trait(store, new_trait_id(), kind, statement, detail, op.strength, person, evidence, now);
      ++summary.added;
    } else if (op.op == "keep") {
      if (!trait) {
        drop(fmt::format("keep of an unknown trait {}", text::quoted(op.id)));
        continue;
      }
      storage::bump_trait_with_evidence(store, *trait, now, evidence);
      ++summary.kept;
    } else if (op.op == "retire") {
      if (!trait) {
        drop(fmt::format("retire of an unknown trait {}", text::quoted(op.id)));
        continue;
      }
      if (const auto* row = row_with(rows, *trait); row && row->confidence == "user_confirmed") {
        drop(fmt::format("retire of {}: they confirmed it", op.id));
        continue;
      }
      storage::retire_trait(store, *trait, text::trim(op.reason), now);
      ++summary.retired;
    } else {
      drop(fmt::format("unknown operation {}", text::quoted(op.op)));
    }
  }
}

}  // namespace portrait
