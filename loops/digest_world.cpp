// The world digest model call: what one conversation says about the
// entities around the user, read strictly and with every stated relation
// and person fact checked by a second, narrower call.
#include "loops/digest_world.h"

#include <algorithm>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/text.h"
#include "core/timeref.h"
#include "loops/remembered_dates.h"
#include "models/openai.h"
#include "storage/people/people.h"

namespace deliberation {
namespace {

using json = nlohmann::json;

constexpr size_t kMaxEntities = 5;
constexpr size_t kMaxRetired = 6;
constexpr size_t kMaxDates = 3;
constexpr size_t kMaxFactsRead = 6;
constexpr size_t kMaxFactsKept = 3;

constexpr std::string_view kWorldPrompt =
    "You maintain a small model of the user's world from their conversations. Given KNOWN ENTITIES (the current "
    "understanding) and a RECENT CONVERSATION, return the entities to create or revise.\n\n"
    "Respond with one JSON object and nothing else:\n"
    "{\"entities\": [{\"name\": \"...\", \"kind\": \"person|project|org|thing\", \"summary\": \"...\", \"status\": "
    "\"...\" or null, \"status_kind\": \"action_needed|awaiting|informational\" or null, \"status_until\": "
    "\"YYYY-MM-DD\" or null, \"relation_to_user\": \"...\" or null, \"facts\": [{\"type\": "
    "\"role|employer|works_on\", \"value\": \"...\"}]}], \"retired\": [{\"person\": \"...\", \"type\": "
    "\"role|employer|works_on\", \"value\": \"...\"}], \"dates\": [{\"person\": \"...\", \"kind\": "
    "\"birthday|anniversary\", \"date\": \"MM-DD\", \"quote\": \"...\"}]}\n\n"
    "retired: only a fact the text says has ENDED, in words (\"left\", \"moved to\", \"no longer\", \"used to\"). "
    "The value is the old one, spelled as in KNOWN ENTITIES or the text. An empty list is the usual answer. A new "
    "employer named without the old one ending is a new fact, not a retirement.\n\n"
    "Rules:\n"
    "- At most 5 entities, only ones that matter to the user's work and appear by name in the conversation.\n"
    "- summary: one or two short sentences of durable fact.\n"
    "- status: the current state in a few words, or null.\n"
    "- status_kind: \"action_needed\" when the user must act, \"awaiting\" when the user waits on someone, "
    "\"informational\" otherwise. Be strict. null without a status.\n"
    "- status_until: the day the status stops being true when the text pins one (\"tomorrow\", \"closes on the "
    "14th\", \"due in 2 days\", \"before Friday\"), else null.\n"
    "- relation_to_user: only when the user says a relationship or role noun in their own words. Warmth, "
    "closeness or working together prove nothing; null is the usual answer.\n"
    "- facts: only when plainly stated, at most 3 per person, a few words each.\n"
    "- A known entity is revised: keep what is still true, fold in what is new, drop what is finished. Keep an "
    "earlier relation unless the user states a different one.\n"
    "- The user, apps and contacts who only exchanged greetings are not entities.\n"
    "- Pasted reports and assistant answers are forwarded text, never facts about the sender.\n"
    "- State only what the conversation says: a congratulation does not make the congratulator hold the role.\n"
    "- Entities must not contradict each other.\n"
    "Trap 1: \"[Maya] Congrats on the new CTO role, Dev!\" -- Dev is the CTO; Maya's role is unknown.\n"
    "Trap 2: \"[You] love working with you Sam, see you tomorrow\" -- warm, but no relationship noun: "
    "relation_to_user is null.\n\n"
    "dates: a birthday or anniversary of someone the user knows, when the conversation states the day. person as "
    "named in the text or KNOWN ENTITIES (the writer of the line for \"my birthday\"); date \"MM-DD\" without a "
    "year; resolve relative days against LATEST MESSAGE DATE, only when said in the last few messages, and leave "
    "the date out when it is unknown or cannot be pinned; quote copied character for character. Never the user's "
    "own; never a deadline, meeting, trip or launch. An empty list is the usual answer.";

constexpr std::string_view kFactCheckPrompt =
    "You are Nimbo, checking ONE claim about a conversation: that a specific PERSON matches a specific CLAIM.\n\n"
    "A line labelled [You] was said by the user. Decide whether the conversation states the claim about that "
    "person. Any phrasing counts: TRUE. Answer FALSE when:\n"
    "1. the claim is about a different name;\n"
    "2. for a relation, the relation is someone else's;\n"
    "3. it is only a form of address (\"bro\", \"bhai\", \"dude\", \"boss\", \"love you\");\n"
    "4. it is not actually stated -- do not infer a job, an employer or a relationship;\n"
    "5. it is negated, hypothetical, a question or in the past;\n"
    "6. you are unsure.\n\n"
    "Examples:\n"
    "- \"[You] meet Priya, my sister, and her friend Ana\" -- PERSON Ana, CLAIM this person is the user's sister: "
    "FALSE (the sister is Priya).\n"
    "- \"[Tom] hey\" ... later \"[Tom] as the PM here I'd say ship it\" -- PERSON Tom, CLAIM this person's role or "
    "job title is PM: TRUE.\n"
    "- Two people in one chat: a fact about one neither supports nor weakens a fact about the other.\n"
    "The relation may come before the name or after it (\"my manager Lee\", \"Lee, my manager\"): both count the "
    "same.\n\n"
    "Respond with a single JSON object and nothing else: {\"holds\": true or false, \"quote\": \"<the exact "
    "sentence from the conversation that states it, or empty string when false>\"}.";

std::string lower(std::string_view s) { return text::to_lower(s); }

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// A trimmed string member; none when missing, not a string, empty or "null".
std::optional<std::string> clean_string(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  std::string v = text::trim(it->get<std::string>());
  if (v.empty() || lower(v) == "null") return std::nullopt;
  return v;
}

std::optional<std::string> string_member(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

const json& list_member(const json& reply, const char* key) {
  static const json empty = json::array();
  if (!reply.is_object()) return empty;
  auto it = reply.find(key);
  return it != reply.end() && it->is_array() ? *it : empty;
}

std::optional<RetiredFact> read_retired(const json& e, std::string_view haystack) {
  if (!e.is_object()) return std::nullopt;
  auto person = string_member(e, "person"), type = string_member(e, "type"), value = string_member(e, "value");
  if (!person || !type || !value) return std::nullopt;
  RetiredFact r{text::trim(*person), lower(text::trim(*type)), text::trim(*value)};
  if (r.person.size() < 2 || r.value.size() < 2) return std::nullopt;
  auto kind = people::fact_kind_in(r.kind);
  if (!kind || *kind == "relation") return std::nullopt;
  if (!contains(haystack, lower(r.value)) || !contains(haystack, lower(r.person))) return std::nullopt;
  r.kind = *kind;
  return r;
}

std::optional<DateMention> read_date(const json& e, std::string_view haystack, std::string_view conversation) {
  if (!e.is_object()) return std::nullopt;
  auto person = string_member(e, "person"), kind = string_member(e, "kind"), date = string_member(e, "date"),
       quote = string_member(e, "quote");
  if (!person || !kind || !date || !quote) return std::nullopt;
  DateMention d{text::trim(*person), lower(text::trim(*kind)), text::trim(*quote), 0, 0};
  if (d.person.size() < 2 || (d.kind != "birthday" && d.kind != "anniversary") || d.quote.size() < 6)
    return std::nullopt;
  if (!contains(normalise(conversation), normalise(d.quote)) || !contains(haystack, lower(d.person)))
    return std::nullopt;
  auto md = remembered_dates::numeric_month_day(text::trim(*date));
  if (!md) return std::nullopt;
  d.month = md->first;
  d.day = md->second;
  return d;
}

std::optional<PersonFact> read_fact(const json& e) {
  if (!e.is_object()) return std::nullopt;
  auto type = string_member(e, "type"), value = string_member(e, "value");
  if (!type || !value) return std::nullopt;
  std::string t = lower(text::trim(*type)), v = text::trim(*value);
  if (v.empty() || lower(v) == "null" || v.size() < 2) return std::nullopt;
  auto kind = people::fact_kind_in(t);
  if (!kind || (*kind != "role" && *kind != "employer" && *kind != "works_on")) {
    vlog::info("world", "dropped a fact of unmapped type {} (value {})", t, vlog::content(v));
    return std::nullopt;
  }
  return PersonFact{*kind, v};
}

std::optional<WorldEntityUpdate> read_entity(const json& e, std::string_view lower_conversation) {
  if (!e.is_object()) return std::nullopt;
  WorldEntityUpdate u;
  u.name = text::trim(string_member(e, "name").value_or(""));
  auto kind = string_member(e, "kind");
  u.kind = kind ? lower(text::trim(*kind)) : "thing";
  u.summary = text::trim(string_member(e, "summary").value_or(""));
  static constexpr std::string_view kKinds[] = {"person", "project", "org", "thing"};
  if (u.name.size() < 2 || u.summary.size() < 8 || std::ranges::find(kKinds, u.kind) == std::end(kKinds) ||
      !contains(lower_conversation, lower(u.name)))
    return std::nullopt;
  const bool person = u.kind == "person";
  if (person) u.relation_to_user = clean_string(e, "relation_to_user");
  u.status = clean_string(e, "status");
  if (auto sk = string_member(e, "status_kind")) {
    std::string k = lower(text::trim(*sk));
    if (k == "awaiting" || k == "action_needed" || k == "informational") u.status_kind = k;
  }
  if (auto until = string_member(e, "status_until")) u.status_until = end_of_day_ms(*until);
  if (person)
    for (const auto& f : list_member(e, "facts")) {
      if (u.facts.size() >= kMaxFactsRead) break;
      if (auto fact = read_fact(f)) u.facts.push_back(std::move(*fact));
    }
  return u;
}

// Where a checked attribution sits: the relation (fact < 0) or a fact.
struct Place {
  size_t entity;
  int fact;
};

}  // namespace

std::string normalise(std::string_view s) {
  std::string out;
  for (const auto& w : text::split_white(lower(s))) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::optional<int64_t> end_of_day_ms(std::string_view text) {
  auto date = timeref::parse_iso_date(text::trim(text));
  if (!date) return std::nullopt;
  auto minute = timeref::local_time_on(*date, 23, 59);
  if (!minute) return std::nullopt;
  return *minute + 59'000;
}

std::optional<std::string> claim_for(std::string_view conversation, std::string_view kind, std::string_view value) {
  const std::string hay = lower(conversation);
  bool grounded = false;
  for (const auto& piece : text::split_white(value))
    if (text::char_count(piece) > 3 && contains(hay, lower(piece))) grounded = true;
  if (!grounded) return std::nullopt;
  if (kind == "role") return fmt::format("this person's role or job title is {}", value);
  if (kind == "relation") return fmt::format("this person is the user's {}", value);
  if (kind == "employer") return fmt::format("this person works at {}", value);
  if (kind == "works_on") return fmt::format("this person works on {}", value);
  return fmt::format("this person's {} is {}", kind, value);
}

bool check_claim(std::string_view conversation, std::string_view person, std::string_view claim) {
  auto reply = openai::require_reasoning_backend(
      kFactCheckPrompt, fmt::format("CONVERSATION:\n{}\n\nPERSON: {}\nCLAIM: {}", conversation, person, claim), "json",
      "fact_attribution");
  // An unreachable check keeps the attribution.
  if (!reply) return true;
  auto j = json::parse(text::trim(*reply), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  auto holds = j.find("holds");
  if (holds == j.end() || !holds->is_boolean() || !holds->get<bool>()) return false;
  auto quote = string_member(j, "quote");
  if (!quote || text::trim(*quote).empty()) return false;
  return contains(normalise(conversation), normalise(*quote));
}

std::vector<bool> check_claims(const std::vector<FactClaim>& claims, std::string_view conversation) {
  std::vector<bool> out;
  for (const auto& c : claims) out.push_back(check_claim(conversation, c.person, c.claim));
  return out;
}

void verify_attributions_in_place(std::vector<WorldEntityUpdate>& entities, std::string_view conversation) {
  std::vector<FactClaim> claims;
  std::vector<Place> queued, dropped;
  for (size_t i = 0; i < entities.size(); ++i) {
    const auto& e = entities[i];
    auto queue = [&](std::string_view kind, std::string_view value, int fact) {
      if (auto claim = claim_for(conversation, kind, value)) {
        claims.push_back({e.name, *claim});
        queued.push_back({i, fact});
      } else {
        dropped.push_back({i, fact});
      }
    };
    if (e.relation_to_user) queue("relation", *e.relation_to_user, -1);
    for (size_t f = 0; f < e.facts.size(); ++f) queue(e.facts[f].kind, e.facts[f].value, static_cast<int>(f));
  }
  auto answers = check_claims(claims, conversation);
  for (size_t k = 0; k < answers.size(); ++k)
    if (!answers[k]) dropped.push_back(queued[k]);
  // Highest place first within an entity, so removing a fact leaves the
  // indexes still to remove in place.
  std::ranges::stable_sort(dropped, [](const Place& a, const Place& b) {
    return std::tie(a.entity, a.fact) > std::tie(b.entity, b.fact);
  });
  for (const auto& p : dropped) {
    auto& e = entities[p.entity];
    if (p.fact < 0)
      e.relation_to_user.reset();
    else if (static_cast<size_t>(p.fact) < e.facts.size())
      e.facts.erase(e.facts.begin() + p.fact);
  }
  for (auto& e : entities)
    if (e.facts.size() > kMaxFactsKept) e.facts.resize(kMaxFactsKept);
}

Result<WorldDigest> digest_world(std::string_view known, std::string_view conversation,
                                 std::optional<timeref::Date> latest) {
  std::string date_text = "unknown";
  if (latest) {
    static constexpr const char* kDays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                            "Friday", "Saturday", "Sunday"};
    date_text = fmt::format("{:04}-{:02}-{:02} ({})", latest->year, latest->month, latest->day,
                            kDays[timeref::weekday_of(*latest) % 7]);
  }
  const std::string user = fmt::format("KNOWN ENTITIES:\n{}\n\nLATEST MESSAGE DATE: {}\n\nRECENT CONVERSATION:\n{}",
                                       known, date_text, conversation);
  auto reply = TRY(openai::require_reasoning_backend(kWorldPrompt, user, "json", "world"));
  json j;
  try {
    j = json::parse(text::trim(reply));
  } catch (const json::exception& e) {
    return fail("world digest JSON unparseable: {}: {}", e.what(), reply);
  }
  const std::string lower_conversation = lower(conversation);
  const std::string haystack = lower(known) + "\n" + lower_conversation;
  WorldDigest out;
  for (const auto& e : list_member(j, "retired")) {
    if (out.retired.size() >= kMaxRetired) break;
    if (auto r = read_retired(e, haystack)) out.retired.push_back(std::move(*r));
  }
  for (const auto& e : list_member(j, "dates")) {
    if (out.dates.size() >= kMaxDates) break;
    if (auto d = read_date(e, haystack, conversation)) out.dates.push_back(std::move(*d));
  }
  for (const auto& e : list_member(j, "entities")) {
    if (out.entities.size() >= kMaxEntities) break;
    if (auto u = read_entity(e, lower_conversation)) out.entities.push_back(std::move(*u));
  }
  verify_attributions_in_place(out.entities, conversation);
  return out;
}

}  // namespace deliberation
