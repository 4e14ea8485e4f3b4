// The next-step decision for one moment: the prompt, one model call, the
// reading of its reply and the offer made from the best surviving
// candidate.
#include "loops/next_step.h"

#include <fmt/format.h>

#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "core/uuid.h"
#include "google/google_auth.h"
#include "models/openai.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"

namespace next_step {
namespace {

constexpr int64_t kDayMs = 86'400'000;
constexpr size_t kMinHappened = 20;
constexpr size_t kKeptChoices = 2;

struct KindRow {
  std::string_view kind;
  std::string_view line;
};
constexpr KindRow kKindLines[] = {
    {"email", "email (a Gmail draft)"},
    {"chat_message", "chat_message (a message drafted for a chat app, copied for the reader to paste)"},
    {"doc", "doc (a Google Doc)"},
    {"sheet", "sheet (a Google Sheet)"},
    {"slides", "slides (a Google Slides deck)"},
    {"calendar", "calendar (an event or invite)"},
    {"reminder", "reminder"},
    {"call_prep", "call_prep (the prep for a call)"},
    {"research", "research (looking something up)"},
    {"agent_work",
     "agent_work (one of their agents does a piece of the work now and leaves it for their OK: a code change on its "
     "own branch, a doc or slides, or research; set agent_kind on its choice to code, docs, reply or research)"},
};

bool is_citation(std::string_view inner) {
  if (inner.size() < 2 || inner.size() > 4) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!letter(inner[0])) return false;
  for (size_t i = 1; i < inner.size(); ++i)
    if (inner[i] < '0' || inner[i] > '9') return false;
  return true;
}

// ---- Reading members by their JSON type; a wrong type fails the reply ----

struct Reader {
  const nlohmann::json& obj;
  bool ok = true;

  const nlohmann::json* member(const char* name) const {
    auto it = obj.find(name);
    return it == obj.end() ? nullptr : &*it;
  }
  std::string text(const char* name) {
    const auto* v = member(name);
    if (!v) return {};
    if (!v->is_string()) return ok = false, std::string();
    return v->get<std::string>();
  }
  std::optional<std::string> text_or_null(const char* name) {
    const auto* v = member(name);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) return ok = false, std::nullopt;
    return v->get<std::string>();
  }
  bool boolean(const char* name) {
    const auto* v = member(name);
    if (!v) return false;
    if (!v->is_boolean()) return ok = false;
    return v->get<bool>();
  }
  std::vector<std::string> texts(const char* name) {
    std::vector<std::string> out;
    const auto* v = member(name);
    if (!v) return out;
    if (!v->is_array()) return ok = false, out;
    for (const auto& e : *v) {
      if (!e.is_string()) return ok = false, out;
      out.push_back(e.get<std::string>());
    }
    return out;
  }
};

std::optional<ChoiceIn> read_choice(const nlohmann::json& v) {
  if (!v.is_object()) return std::nullopt;
  Reader r{v};
  ChoiceIn c{r.text("label"), r.text_or_null("ask"), r.text_or_null("agent_kind")};
  if (!r.ok) return std::nullopt;
  return c;
}

std::optional<Cand> read_cand(const nlohmann::json& v) {
  if (!v.is_object()) return std::nullopt;
  Reader r{v};
  Cand c;
  c.kind = r.text("kind");
  c.person = r.text_or_null("person");
  c.trigger = r.text("trigger");
  c.evidence = r.texts("evidence");
  c.claims_habit = r.boolean("claims_habit");
  c.habit = r.text_or_null("habit");
  c.already_done = r.boolean("already_done");
  c.declined_before = r.boolean("declined_before");
  c.channel = r.text_or_null("channel");
  c.likely = r.text("likely");
  c.likely_reason = r.text("likely_reason");
  c.why = r.text("why");
  c.question = r.text("question");
  if (const auto* choices = r.member("choices")) {
    if (!choices->is_array()) return std::nullopt;
    for (const auto& e : *choices) {
      auto ch = read_choice(e);
      if (!ch) return std::nullopt;
      c.choices.push_back(std::move(*ch));
    }
  }
  if (!r.ok) return std::nullopt;
  return c;
}

}  // namespace

const std::string_view kSystemPrompt =
    "You are Nimbo, the reader's personal assistant on their computer. Something just happened (THE MOMENT). Decide "
    "whether there is ONE next thing the reader would very likely want you to do now. Think it through in these steps, writing "
    "each into the JSON:\n"
    "1. moment: one line on what just happened and what it means for the reader.\n"
    "2. candidates: up to three next steps you could take, only of the KINDS NIMBO CAN DO NOW. For each:\n"
    "- kind; person: exactly as named in WHAT YOU KNOW, or null;\n"
    "- trigger: the id of the item that makes it worth doing now;\n"
    "- evidence: every id the offer relies on. Cite only listed ids, and say nothing the cited items don't say;\n"
    "- claims_habit: true when the why says how the reader usually or always does something; then habit is the [H..] "
    "id that says so. A habit not listed may not be claimed;\n"
    "- already_done: true when anything listed shows it done or under way: a later message or mail from the reader "
    "about it, a loop marked DONE, something Nimbo already made ([R..]) that is waiting or sent, a call that already "
    "covered it;\n"
    "- declined_before: true when a [D..] item shows the reader turned this or something like it down;\n"
    "- channel: for chat_message and email, the id of the place to send it: where the two actually talk now (their "
    "card's 'reach them on' and the newest real back-and-forth), never just where something was said once. null for "
    "other kinds;\n"
    "- likely: \"very\" only when the reader would almost surely say yes right now: something they promised and "
    "haven't done, something they are about to need, a reply someone is waiting for. \"maybe\" for nice to have, "
    "\"no\" otherwise; likely_reason: one line on why;\n"
    "- why: one line for the reader naming what you know, from the cited items only, in plain words, without ids;\n"
    "- question: the offer in plain words;\n"
    "- choices: one or two, the likely one first. Each ask is the exact, complete request you will be given if it is "
    "tapped, naming the people, the things and the place (\"Draft a WhatsApp message to Mira with the pricing sheet "
    "from Tuesday's call\"). Don't add 'Not now'; it is added.\n"
    "3. pick: the index of the one candidate to offer, or null. Most moments deserve null: a plain fact, small talk, "
    "something done or under way, something turned down, anything you would have to guess about.\n"
    "No em dashes. Write as the reader would to that person: the language and script their card says; he or she only "
    "as a card's pronoun says, else the name. Never invent people, dates, files or facts.\n"
    "Answer JSON: {\"moment\": \"...\", \"candidates\": [{\"kind\": \"...\", \"person\": null, \"trigger\": \"L1\", "
    "\"evidence\": [\"L1\"], \"claims_habit\": false, \"habit\": null, \"already_done\": false, \"declined_before\": "
    "false, \"channel\": null, \"likely\": \"very\", \"likely_reason\": \"...\", \"why\": \"...\", \"question\": "
    "\"...\", \"choices\": [{\"label\": \"...\", \"ask\": \"...\", \"agent_kind\": null}]}], \"pick\": 0}";

std::string_view moment_text(std::string_view moment) {
  if (moment == "meeting_prep")
    return "A call is coming up (WHAT HAPPENED is its prep). Offer only something worth doing BEFORE the call (a "
           "message so the other person comes prepared, a file the reader owes them, an agenda), never the call's own "
           "topics.";
  if (moment == "meeting_notes")
    return "A call just ended and its notes are written (WHAT HAPPENED). What the reader promised on it is the usual "
           "next step; what the other person promised is watched as a loop and is not the reader's to chase now.";
  if (moment == "checkin")
    return "Something the reader planned away from the computer was due, and they just told you how it went (WHAT "
           "HAPPENED). Offer only the obvious next step that follows from what they said, never the event itself "
           "again.";
  if (moment == "brief") return "You just gave the reader their morning brief (WHAT HAPPENED).";
  return "You just answered the reader in Ask Nimbo (THE QUESTION, then WHAT HAPPENED is your answer).";
}

std::string_view action_kind_description(std::string_view kind) {
  for (const auto& row : kKindLines)
    if (row.kind == kind) return row.line;
  return action_kind_description("research");
}

std::vector<std::string> action_kinds_text(const std::function<bool(std::string_view)>& allowed) {
  std::vector<std::string> out;
  for (const auto& row : kKindLines)
    if (allowed(row.kind)) out.emplace_back(action_kind_description(row.kind));
  return out;
}

KindFlags kind_flags(const storage::Storage&, std::string_view moment) {
  KindFlags f;
  if (auto c = google_auth::load_or_cached(); c && !c->refresh_token.empty()) {
    f.gmail = google_sync::app_enabled(*c, "gmail");
    f.drive = google_sync::app_enabled(*c, "drive");
    f.calendar = google_sync::app_enabled(*c, "calendar");
  }
  f.agents = moment == "brief";
  return f;
}

std::string user_message(std::string_view reader, int64_t now, const Moment& moment, const KindFlags& flags,
                         const std::vector<Item>& items) {
  std::string question;
  if (!text::trim(moment.question).empty()) question = fmt::format("THE QUESTION: {}\n", clip(moment.question, 1500));
  const auto kinds = action_kinds_text([&](std::string_view kind) { return can_do_now(kind, flags); });
  std::string known;
  for (const auto& i : items) {
    if (!known.empty()) known += '\n';
    known += fmt::format("[{}] {}", i.id, i.text);
  }
  if (known.empty()) known = "(nothing more)";
  return fmt::format(
      "THE READER: {}\nNOW: {}\nTHE MOMENT: {}\n{}WHAT HAPPENED:\n{}\n\nKINDS NIMBO CAN DO NOW: {}\n\nWHAT YOU KNOW "
      "(cite by id):\n{}",
      reader, when_label(now), moment_text(moment.moment), question, clip(moment.what_happened, 5000),
      fmt::join(kinds, ", "), known);
}

std::optional<Reply> read_reply(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  Reader r{value};
  Reply reply;
  reply.moment = r.text("moment");
  if (const auto* cands = r.member("candidates")) {
    if (!cands->is_array()) return std::nullopt;
    for (const auto& e : *cands) {
      auto c = read_cand(e);
      if (!c) return std::nullopt;
      reply.candidates.push_back(std::move(*c));
    }
  }
  if (const auto* pick = r.member("pick"); pick && !pick->is_null()) {
    if (pick->is_number_unsigned())
      reply.pick = static_cast<int64_t>(std::min<uint64_t>(pick->get<uint64_t>(), INT64_MAX));
    else if (pick->is_number_integer() && pick->get<int64_t>() >= 0)
      reply.pick = pick->get<int64_t>();
    else
      return std::nullopt;
  }
  if (!r.ok) return std::nullopt;
  return reply;
}

std::string clean_for_reader(std::string_view in) {
  std::string s;
  for (size_t i = 0; i < in.size();) {
    if (in[i] == '[') {
      size_t close = in.find(']', i + 1);
      if (close != std::string_view::npos && is_citation(in.substr(i + 1, close - i - 1))) {
        i = close + 1;
        continue;
      }
    }
    s += in[i++];
  }
  s = text::replace_all(std::move(s), " — ", ", ");
  s = text::replace_all(std::move(s), " – ", ", ");
  s = text::replace_all(std::move(s), "—", ", ");
  for (std::string_view empty : {"(see )", "(see: )", "( )", "()"}) s = text::replace_all(std::move(s), empty, "");
  while (s.find("  ") != std::string::npos) s = text::replace_all(std::move(s), "  ", " ");
  s = text::replace_all(std::move(s), " .", ".");
  s = text::replace_all(std::move(s), " ,", ",");
  return text::trim(s);
}

std::optional<offers::OfferChoice> to_offer_choice(const ChoiceIn& choice, std::string_view kind) {
  if (!choice.ask) return std::nullopt;
  std::string ask = clean_for_reader(*choice.ask);
  if (ask.empty()) return std::nullopt;
  offers::OfferChoice out;
  out.label = text::first_chars(clean_for_reader(choice.label), 40);
  if (out.label.empty()) out.label = "Do it";
  out.ask = text::first_chars(ask, 400);
  if (kind == "agent_work") {
    std::string agent = text::trim(choice.agent_kind.value_or(""));
    if (agent != "code" && agent != "docs" && agent != "reply" && agent != "research") agent = "research";
    out.agent = dream::AgentStart{*out.ask, agent};
  }
  return out;
}

offers::Offer make_offer(const Cand& cand, std::string_view moment) {
  offers::Offer offer;
  offer.id = uuid::v4();
  offer.kind = cand.kind;
  if (cand.person && !text::trim(*cand.person).empty() &&
      !(cand.person->size() == 4 && text::ascii_iequal(*cand.person, "null")))
    offer.person = cand.person;
  offer.moment = std::string(moment);
  offer.why = clean_for_reader(cand.why);
  offer.question = clean_for_reader(cand.question);
  for (const auto& c : cand.choices) {
    if (offer.choices.size() == kKeptChoices) break;
    if (auto choice = to_offer_choice(c, cand.kind)) offer.choices.push_back(std::move(*choice));
  }
  offers::OfferChoice not_now;
  not_now.label = "Not now";
  offer.choices.push_back(std::move(not_now));
  return offer;
}

std::optional<offers::Offer> decide(const storage::Storage& store, const Moment& moment) {
  if (text::char_count(text::trim(moment.what_happened)) < kMinHappened) return std::nullopt;
  const int64_t now = vclock::get().now_ms();
  const auto people = people_for(store, moment);
  const Context ctx = gather_context(store, moment, people, now);
  const KindFlags flags = kind_flags(store, moment.moment);
  const auto decisions = storage::offer_decisions(store, now - 60 * kDayMs);
  std::string reader = text::trim(store.get_string_setting("user_name").value_or(""));
  if (reader.empty()) reader = "(name unknown)";

  auto got = openai::generate_json(kSystemPrompt, user_message(reader, now, moment, flags, ctx.items), "next_step");
  if (!got) {
    vlog::info("next-step", "model: {}", got.error());
    return std::nullopt;
  }
  if (got->empty()) return std::nullopt;
  Reply reply;
  if (auto value = parse_json_object(*got))
    if (auto read = read_reply(*value)) reply = std::move(*read);

  vlog::info("next-step", "{} {}: {} ({} people, {} items, {} candidates, pick {})", moment.moment, moment.key,
             vlog::content(clip(reply.moment, 160)), people.size(), ctx.items.size(), reply.candidates.size(),
             reply.pick ? fmt::format("Some({})", *reply.pick) : "None");
  if (!reply.pick) return std::nullopt;

  auto pairs = kept(reply, ctx, decisions, flags, now);
  survivors(pairs, reply.pick, decisions);
  if (pairs.empty()) return std::nullopt;
  offers::Offer offer = make_offer(pairs.front().second, moment.moment);
  vlog::info("next-step", "offering {} for {}: {}", offer.kind, offer.person ? vlog::content(*offer.person) : "-",
             vlog::content(offer.question));
  return offer;
}

}  // namespace next_step
