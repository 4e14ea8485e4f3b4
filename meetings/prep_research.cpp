// The meeting research: its tools, lookup log, rendering and the research
// procedure itself (plan, search passes with reviews, final writer, store).
#include "meetings/prep_research.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <limits>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/clock.h"
#include "core/json.h"
#include "core/unfenced.h"
#include "core/log.h"
#include "core/text.h"
#include "meetings/assist.h"
#include "meetings/dossier.h"
#include "meetings/meeting_prep.h"
#include "models/openai.h"
#include "models/prompt_rules.h"
#include "storage/conversations/conversations.h"
#include "storage/events/events.h"
#include "storage/loops/loops.h"
#include "storage/meetings/meetings.h"
#include "storage/research/research.h"
#include "storage/storage.h"

namespace prep_research {
namespace {

constexpr std::string_view kTag = "prep-research";

constexpr std::string_view kRuleLine = prompt_rules::kNoDash;

constexpr std::string_view kPlanPrompt =
    "You direct the research for one meeting the user has. You do not search yourself: a researcher with tools for "
    "the user's memory (mail, chats, screens, meetings, notes, people) and the public web will carry out your plan. "
    "Think about what the user needs to walk in fully prepared for THIS meeting: exactly who each person is (when "
    "the booking says 'the founder' or names only a team, who that person is by name), what their company does and "
    "anything notable lately, why the meeting exists (who asked, when, what they wrote and want), the history "
    "between them and the user, anything still open between them, and which of the user's own work their product or "
    "purpose would directly touch. When NIMBO'S EARLIER NOTES are given, they are Nimbo's own past conclusions, not "
    "evidence: use them to know who and what to look for, make the first question a quick check, in the user's "
    "memory or on the web, of the facts in them this meeting depends on (who each person is, their role, their "
    "company), then ask what may have changed or is new since then (new messages, news, what they want now) and "
    "what they left unknown. Write the questions in priority order, each with where the answer is likely to be and "
    "the searches to try (concrete: memory phrasings, the thread title, names, email domains, web queries, the "
    "company's own site). Respond with JSON only: {\"questions\": [{\"id\": \"q1\", \"question\": \"...\", "
    "\"look\": [\"memory: ...\", \"thread: ...\", \"web: ...\"]}]}.";

constexpr std::string_view kResearcherPrompt =
    "You are a researcher. Carry out the searches you are given for one meeting, using the tools: search memory with "
    "each phrasing, read the thread, look people up, search the web. When a search finds nothing, try the variations "
    "you are given and one or two of your own. Do not judge relevance and do not write a summary for the user; at "
    "the end, list plainly what you found for each question, with where it came from.";

constexpr std::string_view kReviewPrompt =
    "You direct the research for one meeting. Given your plan and the EVIDENCE the researcher gathered so far (every "
    "lookup with its result), decide for each question whether the evidence answers it. For each that is not "
    "answered or only weakly answered, give the next concrete searches to try that have NOT been tried yet (other "
    "phrasings, other places, the web). A question counts as answered when a source settles it; the person who sent "
    "the booking link or signed with the title's role IS who the call is with. Keep to the plan's questions: never "
    "add new ones. Stop (done true) when every question is answered or no untried search is left. Also return KNOWN: "
    "the facts found so far, short lines, each with its source, merging what was KNOWN before with the new evidence; "
    "and KEEP: the numbers of the NEW lookups (each is headed [n]) whose results hold a fact the final research will "
    "use, so the writer reads those in full and not the rest. Respond with JSON only: {\"known\": \"...\", \"keep\": "
    "[3, 7], \"answered\": [\"q1\"], \"open\": [{\"id\": \"q2\", \"question\": \"...\", \"look\": [\"...\"]}], "
    "\"done\": false}.";

constexpr std::string_view kFinalFirst =
    "You are given everything a search of the user's memory and the public web found for one meeting (EVIDENCE, "
    "each lookup with its result) and the researcher's notes. Write the final research from the evidence alone "
    "(Step 1 and Step 2 below were done for you; apply the rest exactly). NIMBO'S EARLIER NOTES, when given, are not "
    "evidence: they are Nimbo's own past conclusions and may be wrong or out of date. State a fact from them only "
    "when KNOWN or a lookup in EVIDENCE confirms it; where they disagree, the evidence wins. What happened at earlier "
    "meetings may be kept as history, with its date. Say what is new since the notes:\n";

constexpr std::string_view kFinalSecond =
    "You prepare the user for one meeting by finding things out, never by guessing. You have tools for the user's "
    "own memory (everything Quillet read: mail, chats, screens, meetings, notes, people) and for the public web.\n"
    "Step 1, plan. Work out what the user needs to know for THIS meeting: exactly who each person is (name, role, "
    "company; when the booking says 'the founder' or names only a team or company, find the person's name), what "
    "the company does and anything notable lately, why the meeting exists (who asked, when, what they wrote and "
    "want), the history with the user, anything still open, and what the user wants from it.\n"
    "Step 2, investigate. Answer each question with the tools: memory with several phrasings (the meeting title, the "
    "company, each name, their email domain), the thread the meeting came from, people lookups, and the web (the "
    "person with the company, the company's own site, their LinkedIn, Y Combinator or press pages). When a search "
    "finds nothing, try other words and other places before giving up. Keep going until each question is answered "
    "or you have looked everywhere it could be.\n"
    "Who the call is with: the person who wrote to the user about this meeting, sent the booking link, or signed "
    "with the role the title names IS the person the user is meeting (a meeting titled \"Chat with the Founder\" "
    "whose e-mail is signed \"Maya, Founder\" is a call with Maya). Do not call that unknown, and never list the "
    "user themselves.\n"
    "Unknowns: only what you searched for in memory and on the web and did not find. Never list as unknown what any "
    "source answered.\n"
    "Step 3, relevance. From the user's own work keep only what the evidence shows would come up, each with that "
    "reason. A point about the user's own work stays only when (a) the evidence shows the other side raised it or "
    "that this meeting's purpose is about it, or (b) you can tie what their product actually does (from a source) to "
    "one specific feature or need in the user's work (from memory) that it would directly serve, naming that feature "
    "and why. List the user's features or needs their product could touch and keep only the one or two it serves "
    "most directly: for a company that gives AI agents live web data, the user's live web research features are "
    "direct; memory sharing, a LinkedIn agent or the pitch are not. Never a link to fundraising, the pitch or generic "
    "'agents'. Never add the user's unrelated projects, fundraising, pitch or other products when nothing about this "
    "meeting links them.\n"
    "Answer with JSON only: {\"people\": [{\"name\": \"...\", \"email\": null or \"...\", \"role\": \"...\", "
    "\"company\": \"...\", \"source\": \"...\"}], \"company\": {\"name\": \"...\", \"what_it_does\": \"...\", "
    "\"notable\": [\"...\"], \"sources\": [\"...\"]}, \"purpose\": {\"why\": \"...\", \"who_asked\": \"...\", "
    "\"what_they_want\": \"...\", \"sources\": [\"...\"]}, \"history\": [{\"when\": \"...\", \"where\": \"...\", "
    "\"what\": \"...\", \"source\": \"...\"}], \"relevant_to_user\": [{\"point\": \"...\", \"why\": \"...\", "
    "\"source\": \"...\"}], \"unknowns\": [\"a question you could not answer after searching\"], \"looked_up\": "
    "[\"one short line per lookup you made\"]}. Every fact carries its source: a web address, or 'memory: <app, "
    "date, a few words>'. Report only what a source says; write 'unknown' rather than guess.";

constexpr std::string_view kWebInstructions =
    "Search the public web for what is asked and report what the pages say, in short lines, each with the page it "
    "came from. Prefer the company's own site, LinkedIn, Y Combinator, Crunchbase and recent press. Say plainly when "
    "nothing matches; never guess.";

constexpr std::string_view kSharedTools[] = {"mail",          "calendar",       "contacts",        "open_loops",
                                             "search_memory", "lookup_person", "recent_activity", "related_memories"};

constexpr int64_t kCurrentMs = 7'200'000;      // 2 hours: current whatever was captured
constexpr int64_t kOutOfDateMs = 259'200'000;  // 72 hours: out of date whatever was captured
constexpr int64_t kBudgetSeconds = 299;
constexpr int kMaxPasses = 4;

std::mutex g_hooks_mutex;
ToolHooks g_hooks;

ToolHooks hooks() {
  std::lock_guard lock(g_hooks_mutex);
  return g_hooks;
}

// The member reached through object keys only ("/company/name").
const json* at(const json& value, std::string_view pointer) {
  const json* cur = &value;
  size_t i = 0;
  while (i < pointer.size()) {
    if (pointer[i] != '/' || !cur->is_object()) return nullptr;
    const size_t next = std::min(pointer.find('/', i + 1), pointer.size());
    auto it = cur->find(std::string(pointer.substr(i + 1, next - i - 1)));
    if (it == cur->end()) return nullptr;
    cur = &*it;
    i = next;
  }
  return cur;
}

std::optional<std::string> string_at(const json& value, std::string_view pointer) {
  const json* v = at(value, pointer);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::string string_or_empty(const json& object, std::string_view key) {
  return jsonx::string_member(object, key).value_or("");
}

// The string elements of the array at the pointer, in order.
std::vector<std::string> strings_at(const json& value, std::string_view pointer) {
  std::vector<std::string> out;
  if (const json* v = at(value, pointer); v && v->is_array())
    for (const auto& e : *v)
      if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

bool is_unknown(std::string_view s) { return text::ascii_iequal(s, "unknown"); }

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  return fmt::format("{}", fmt::join(parts, sep));
}

std::string short_title(const storage::Task& loop) { return text::first_chars(loop.description, 48); }

// A model's reply read as JSON the lenient way; null when it does not read.
json read_reply(std::string_view reply) {
  auto parsed = jsonx::parse_lenient(reply);
  return parsed ? std::move(*parsed) : json(nullptr);
}

// The final writer's reply: fences taken off both ends, then the whole rest
// must be one JSON value.
std::optional<json> read_final(std::string_view reply) {
  auto parsed = jsonx::parse_strict(jsonx::unfenced(reply));
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

int64_t elapsed_seconds(int64_t start_ns) { return (vclock::get().mono_ns() - start_ns) / 1'000'000'000; }

std::string system_text(std::string_view prompt) { return fmt::format("{}\n\n{}", prompt, kRuleLine); }

json function_tool(std::string_view name, std::string_view description, std::string_view param,
                   std::optional<std::string_view> param_description) {
  json property = {{"type", "string"}};
  if (param_description) property["description"] = std::string(*param_description);
  return json{{"type", "function"},
              {"function",
               {{"name", std::string(name)},
                {"description", std::string(description)},
                {"parameters",
                 {{"type", "object"},
                  {"properties", {{std::string(param), property}}},
                  {"required", json::array({std::string(param)})}}}}}};
}

std::string read_thread(const LookupContext& ctx, const json& args) {
  std::string words = jsonx::string_member(args, "title").value_or(ctx.loop.description);
  std::string_view rest = words;
  while (rest.starts_with("Meeting:")) rest.remove_prefix(8);
  const std::string title = text::first_chars(text::trim(rest), 60);
  const auto messages = storage::thread_messages_titled(ctx.store, title, 30);
  const auto captures = storage::captures_titled(ctx.store, title, 5);
  if (messages.empty() && captures.empty()) return "Nothing with that title in memory.";
  std::string out;
  for (const auto& m : messages)
    out += fmt::format("[{}] {} ({}) in \"{}\": {}\n", date_label(m.ts_utc), m.sender.value_or("the user"),
                       m.direction, text::first_chars(m.title, 80), text::first_chars(m.text, 600));
  for (const auto& c : captures)
    out += fmt::format("[{}] on screen, \"{}\":\n{}\n", date_label(c.ts), text::first_chars(c.window_title, 100),
                       text::first_chars(c.content, 2500));
  return out;
}

std::string search_web(const json& args) {
  const std::string query = text::trim(jsonx::string_member(args, "query").value_or(""));
  if (query.empty()) return "Give a query.";
  auto answer = meeting_assist::web_answer("meeting_research", "medium", kWebInstructions, query);
  if (!answer) return fmt::format("The web search failed: {}", answer.error());
  std::vector<std::string> lines;
  for (const auto& s : answer->sources) lines.push_back(fmt::format("- {}: {}", s.title, s.url));
  return fmt::format("{}\n\nSources:\n{}", text::first_chars(text::trim(answer->text), 3000), join(lines, "\n"));
}

struct EarlierNotes {
  json research;
  int64_t researched_at = 0;
};

// Whether a stored research names a person or company the match text holds.
bool names_meeting(const json& research, const std::string& match) {
  auto holds = [&](const std::string& name) {
    return name.size() >= 3 && match.find(text::to_lower(name)) != std::string::npos;
  };
  if (const json* people = at(research, "/people"); people && people->is_array())
    for (const auto& p : *people)
      if (auto name = jsonx::string_member(p, "name"); name && holds(*name)) return true;
  auto company = string_at(research, "/company/name");
  return company && holds(*company);
}

// Another meeting's research about the same people or company, newest first.
std::optional<EarlierNotes> notes_of_another_meeting(const storage::Storage& store, const storage::Task& loop) {
  const std::string match = text::to_lower(fmt::format("{} {}", loop.description, loop.contact.value_or("")));
  const std::string own = research_key(loop.id);
  for (const auto& row : storage::research_with_prefix(store, kKeyPrefix, 40)) {
    if (row.key == own) continue;
    auto parsed = jsonx::parse_strict(row.summary);
    if (!parsed) continue;
    if (names_meeting(*parsed, match)) return EarlierNotes{std::move(*parsed), row.researched_at};
  }
  return std::nullopt;
}

std::string description_block(const storage::Storage& store, const storage::Task& loop,
                              const std::optional<EarlierNotes>& notes) {
  std::string block = fmt::format("MEETING: {}\nWHEN: {}\n", loop.description, loop.deadline_label.value_or(""));
  if (loop.contact && !text::trim(*loop.contact).empty())
    block += fmt::format("NAMED ON THE BOOKING: {}\n", *loop.contact);
  if (!text::trim(loop.source_snippet).empty())
    block += fmt::format("\nTHE BOOKING OR MESSAGE IT CAME FROM:\n{}\n", text::first_chars(loop.source_snippet, 1200));
  const std::string reader = meeting_brief::reader_context(store, vclock::get().now_ms());
  if (!text::trim(reader).empty())
    block += fmt::format("\nABOUT THE USER (for step 3 only; never a reason to bring their work up):\n{}\n",
                         text::first_chars(reader, 3000));
  if (notes)
    block += fmt::format(
        "\nNIMBO'S EARLIER NOTES ({}), written by Nimbo for an earlier meeting; not evidence, and possibly wrong or "
        "out of date):\n{}\n",
        date_label(notes->researched_at), text::first_chars(render(notes->research).text, 5000));
  return block;
}

// The lookups at the indexes, joined as the models read them.
std::string joined_lookups(const LookupLog& log, const std::vector<size_t>& indexes) {
  std::vector<std::string> parts;
  for (size_t i : indexes) parts.push_back(log[i]);
  return join(parts, "\n\n");
}

std::vector<size_t> range(size_t from, size_t to) {
  std::vector<size_t> out;
  for (size_t i = from; i < to; ++i) out.push_back(i);
  return out;
}

// Removes the user themselves (whole name or first word) from `people`.
void drop_user(const storage::Storage& store, json& research) {
  const std::string user = text::to_lower(text::trim(store.get_string_setting("user_name").value_or("")));
  if (user.empty() || !research.is_object()) return;
  auto people = research.find("people");
  if (people == research.end() || !people->is_array()) return;
  const auto words = text::split_white(user);
  const std::string first = words.empty() ? user : words.front();
  json kept = json::array();
  for (auto& p : *people) {
    const std::string name = text::to_lower(text::trim(p.is_object() ? string_or_empty(p, "name") : ""));
    if (name == user || name == first) continue;
    kept.push_back(std::move(p));
  }
  *people = std::move(kept);
}

std::vector<storage::ResearchSource> web_sources(const json& research) {
  std::vector<storage::ResearchSource> out;
  for (std::string_view pointer : {"/company/sources", "/purpose/sources"})
    for (auto& s : strings_at(research, pointer))
      if (s.starts_with("http")) out.emplace_back(s, s);
  return out;
}

}  // namespace

std::string research_key(std::string_view loop_id) { return std::string(kKeyPrefix) + std::string(loop_id); }

// ---- Text rules ----

std::optional<std::string> known_text(const json& object, std::string_view pointer) {
  auto s = string_at(object, pointer);
  if (!s) return std::nullopt;
  std::string t = text::trim(*s);
  if (t.empty() || is_unknown(t)) return std::nullopt;
  return t;
}

std::string date_label(int64_t epoch_ms) {
  const int64_t secs = epoch_ms >= 0 ? epoch_ms / 1000 : -((-(epoch_ms + 1)) / 1000) - 1;
  if (secs < std::numeric_limits<std::time_t>::min() || secs > std::numeric_limits<std::time_t>::max()) return {};
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return {};
  char buf[32];
  const size_t n = std::strftime(buf, sizeof buf, "%-d %b", &tm);
  return std::string(buf, n);
}

std::string tail_chars(std::string_view text, size_t n) { return text::last_chars(text, n); }

// ---- Rendering ----

MeetingResearch render(const json& research) {
  MeetingResearch out;
  std::string who;
  if (const json* people = at(research, "/people"); people && people->is_array())
    for (const auto& p : *people) {
      if (!p.is_object()) continue;
      const std::string name = text::trim(string_or_empty(p, "name"));
      if (name.empty() || is_unknown(name)) continue;
      std::optional<std::string> email;
      if (auto e = jsonx::string_member(p, "email")) {
        std::string t = text::trim(*e);
        if (t.find('@') != std::string::npos) email = text::to_lower(t);
      }
      const std::string role = string_or_empty(p, "role"), company = string_or_empty(p, "company");
      who += fmt::format("- {}{}{}{} [source: {}]\n", name, role.empty() ? "" : ", " + role,
                         company.empty() ? "" : " at " + company, email ? " <" + *email + ">" : "",
                         string_or_empty(p, "source"));
      out.people.push_back({name, email});
    }
  if (!who.empty()) out.text = "WHO:\n" + who;

  if (auto name = known_text(research, "/company/name")) {
    out.text += fmt::format("\nTHEIR COMPANY: {}: {}\n", *name, known_text(research, "/company/what_it_does").value_or(""));
    for (const auto& n : strings_at(research, "/company/notable")) out.text += fmt::format("- {}\n", n);
    const std::string sources = join(strings_at(research, "/company/sources"), ", ");
    if (!sources.empty()) out.text += fmt::format("[sources: {}]\n", sources);
  }

  if (auto why = known_text(research, "/purpose/why"))
    out.text += fmt::format("\nWHY THIS MEETING: {}\nWho asked: {}\nWhat they want: {}\n[sources: {}]\n", *why,
                            known_text(research, "/purpose/who_asked").value_or("unknown"),
                            known_text(research, "/purpose/what_they_want").value_or("unknown"),
                            join(strings_at(research, "/purpose/sources"), ", "));

  std::vector<std::string> history;
  if (const json* h = at(research, "/history"); h && h->is_array())
    for (const auto& e : *h) {
      auto when = jsonx::string_member(e, "when");
      auto what = jsonx::string_member(e, "what");
      if (!when || !what) continue;
      history.push_back(fmt::format("- {} on {}: {} [source: {}]", *when, string_or_empty(e, "where"), *what,
                                    string_or_empty(e, "source")));
    }
  if (!history.empty()) out.text += fmt::format("\nHISTORY WITH THE USER:\n{}\n", join(history, "\n"));

  std::vector<std::string> relevant;
  if (const json* r = at(research, "/relevant_to_user"); r && r->is_array())
    for (const auto& e : *r) {
      auto point = jsonx::string_member(e, "point");
      if (!point) continue;
      relevant.push_back(fmt::format("- {} (why: {}) [source: {}]", *point, string_or_empty(e, "why"),
                                     string_or_empty(e, "source")));
    }
  if (!relevant.empty()) out.text += fmt::format("\nWHAT OF THE USER'S WORK MATTERS HERE, AND WHY:\n{}\n", join(relevant, "\n"));

  out.unknowns = strings_at(research, "/unknowns");
  if (!out.unknowns.empty()) {
    std::vector<std::string> lines;
    for (const auto& u : out.unknowns) lines.push_back("- " + u);
    out.text += fmt::format("\nSTILL UNKNOWN AFTER SEARCHING:\n{}\n", join(lines, "\n"));
  }
  return out;
}

// ---- Tools ----

void set_tool_hooks(ToolHooks h) {
  std::lock_guard lock(g_hooks_mutex);
  g_hooks = std::move(h);
}

std::vector<json> research_tools() {
  std::vector<json> tools;
  if (auto h = hooks(); h.specs)
    for (const auto& spec : h.specs()) {
      auto name = string_at(spec, "/function/name");
      if (name && std::ranges::find(kSharedTools, *name) != std::end(kSharedTools)) tools.push_back(spec);
    }
  tools.push_back(function_tool("read_thread",
                                "The conversation or email thread whose title contains these words, newest first: "
                                "messages Nimbo kept and what it read off the screen. Use the meeting's title or the "
                                "subject of the booking.",
                                "title", "Words from the thread's title or subject, e.g. the meeting title."));
  tools.push_back(function_tool("search_web",
                                "Search the public web and read the pages found. Use it for who a person is (their "
                                "name with the company), what a company does (its own site), and anything notable "
                                "lately (press, LinkedIn, Y Combinator).",
                                "query", "What to find, e.g. 'Acme Robotics founder' or 'Jane Doe Acme Robotics'."));
  return tools;
}

std::string run_lookup(LookupContext& ctx, std::string_view name, const json& args) {
  std::string result;
  if (name == "read_thread") {
    result = read_thread(ctx, args);
  } else if (name == "search_web") {
    result = search_web(args);
  } else if (auto h = hooks(); h.run) {
    result = h.run(ctx.store, ctx.vectors, name, args, ctx.now);
  } else {
    result = fmt::format("No tool called {}.", name);
  }
  ctx.log.push_back(
      fmt::format("### [{}] {} {}\n{}", ctx.log.size() + 1, name, jsonx::dump(args), text::first_chars(result, 6000)));
  return result;
}

// ---- Stored research ----

std::optional<StoredResearch> stored_research(const storage::Storage& store, const storage::Task& loop, int64_t now) {
  auto row = storage::person_research(store, research_key(loop.id));
  if (!row) return std::nullopt;
  auto parsed = jsonx::parse_strict(row->summary);
  if (!parsed) return std::nullopt;
  StoredResearch out{std::move(*parsed), row->researched_at, true};
  const int64_t age = now - out.researched_at;
  if (age >= kOutOfDateMs) {
    out.current = false;
  } else if (age >= kCurrentMs) {
    // Between 2 and 72 hours the research holds until something captured
    // since names one of its people or its company.
    std::vector<std::string> names;
    if (const json* people = at(out.research, "/people"); people && people->is_array())
      for (const auto& p : *people)
        if (auto n = jsonx::string_member(p, "name")) names.push_back(*n);
    if (auto company = string_at(out.research, "/company/name")) names.push_back(*company);
    for (const auto& raw : names) {
      const std::string name = text::trim(raw);
      if (text::char_count(name) < 3 || is_unknown(name)) continue;
      if (!storage::search_events_between(store, name, out.researched_at, now, 1).empty()) {
        out.current = false;
        break;
      }
    }
  }
  return out;
}

// ---- The research ----

std::optional<MeetingResearch> research_meeting(const storage::Storage& store,
                                                const vector_store::VectorStore& vectors, const storage::Task& loop,
                                                int64_t now) {
  std::optional<EarlierNotes> notes;
  if (auto stored = stored_research(store, loop, now)) {
    if (stored->current) return render(stored->research);
    notes = EarlierNotes{std::move(stored->research), stored->researched_at};
  } else {
    notes = notes_of_another_meeting(store, loop);
  }
  const int64_t start_ns = vclock::get().mono_ns();
  const std::string title = vlog::content(short_title(loop));
  const std::string block = description_block(store, loop, notes);

  const std::vector<json> tools = research_tools();
  LookupLog log;
  LookupContext ctx{store, vectors, loop, now, log};
  const openai::ToolRunner runner = [&ctx](const std::string& name, const json& args) {
    return run_lookup(ctx, name, args);
  };

  auto plan = openai::generate_json(system_text(kPlanPrompt), block, "prep_research_plan");
  if (!plan) {
    vlog::info(kTag, "{}: the plan failed: {}", title, plan.error());
    return std::nullopt;
  }
  const std::string plan_text = *plan;
  size_t questions = 0;
  if (const json parsed = read_reply(plan_text); const json* q = at(parsed, "/questions"))
    if (q->is_array()) questions = q->size();

  std::string searches = plan_text;
  int passes = 0;
  size_t reviewed = 0;
  uint64_t previous_open = std::numeric_limits<uint64_t>::max();
  std::string known;
  std::optional<std::vector<size_t>> keep = std::vector<size_t>{};  // none: keep everything
  std::vector<std::string> researcher_notes;

  while (true) {
    if (elapsed_seconds(start_ns) > kBudgetSeconds) break;
    ++passes;
    auto pass = openai::answer_with_tools(
        system_text(kResearcherPrompt),
        fmt::format("{}\n\nTHE SEARCHES TO CARRY OUT (from the plan):\n{}", block, searches), tools, "prep_research",
        runner, openai::ToolSteps::deep_with(6));
    if (pass) researcher_notes.push_back(*pass);
    else vlog::info(kTag, "{}: search pass {} failed: {}", title, passes, pass.error());
    if (elapsed_seconds(start_ns) > kBudgetSeconds || passes == kMaxPasses) break;

    const size_t to = log.size();
    const std::string evidence = tail_chars(joined_lookups(log, range(reviewed, to)), 40'000);
    auto review = openai::generate_json(
        system_text(kReviewPrompt),
        fmt::format("{}\n\nYOUR PLAN:\n{}\n\nKNOWN SO FAR (from your earlier reviews):\n{}\n\nNEW EVIDENCE (lookups "
                    "[{}] to [{}]):\n{}",
                    block, plan_text, known.empty() ? "(nothing yet)" : known, reviewed + 1, to, evidence),
        "prep_research_review");
    if (!review) break;
    const json judged = read_reply(*review);
    if (auto k = jsonx::string_member(judged, "known"); k && !text::trim(*k).empty())
      known = text::first_chars(*k, 8000);
    const json* keep_value = at(judged, "/keep");
    if (keep && keep_value && keep_value->is_array()) {
      for (const auto& e : *keep_value) {
        if (!e.is_number_integer()) continue;
        if (e.is_number_unsigned() || e.get<int64_t>() >= 0) {
          const uint64_t n = e.get<uint64_t>();
          if (n > reviewed && n <= to) keep->push_back(static_cast<size_t>(n - 1));
        }
      }
    } else if (!keep_value || !keep_value->is_array()) {
      keep.reset();
    }
    const json* open_value = at(judged, "/open");
    const uint64_t open = open_value && open_value->is_array() ? open_value->size() : 0;
    vlog::info(kTag, "{} pass {}: {} lookups so far, {} question(s) still open", title, passes, to, open);
    // A review that answered has judged these lookups, however the loop goes on.
    reviewed = to;
    const json* done = at(judged, "/done");
    if ((done && *done == true) || open == 0 || open >= previous_open) break;
    searches = jsonx::dump(*open_value);
    previous_open = open;
    if (passes >= kMaxPasses) break;
  }

  std::vector<size_t> selected;
  std::string evidence;
  if (keep && reviewed > 0) {
    std::set<size_t> kept;
    for (size_t i : *keep)
      if (i < reviewed) kept.insert(i);
    selected.assign(kept.begin(), kept.end());
    for (size_t i = reviewed; i < log.size(); ++i) selected.push_back(i);
    evidence = tail_chars(joined_lookups(log, selected), 40'000);
  } else {
    selected = range(0, log.size());
    evidence = tail_chars(joined_lookups(log, selected), 80'000);
  }
  const std::string notes_text = tail_chars(join(researcher_notes, "\n\n"), 8000);

  auto final_reply = openai::generate_json(
      fmt::format("{}{}\n\n{}", kFinalFirst, kFinalSecond, kRuleLine),
      fmt::format("{}\n\nKNOWN (from the reviews):\n{}\n\nEVIDENCE ({} of {} lookups: the ones the reviews kept, and "
                  "any not yet reviewed):\n{}\n\nTHE RESEARCHER'S NOTES:\n{}",
                  block, known, selected.size(), log.size(), evidence, notes_text),
      "prep_research_final");
  if (!final_reply) {
    vlog::info(kTag, "{}: the final pass failed: {}", title, final_reply.error());
    return std::nullopt;
  }
  auto research = read_final(*final_reply);
  if (!research) {
    vlog::info(kTag, "{}: the answer was not JSON", title);
    return std::nullopt;
  }

  const auto sources = web_sources(*research);
  drop_user(store, *research);
  std::string name;
  if (const json* people = at(*research, "/people"); people && people->is_array() && !people->empty())
    name = jsonx::string_member(people->front(), "name").value_or("");
  storage::save_person_research(store, research_key(loop.id), name, std::nullopt, jsonx::dump(*research), sources,
                                now);

  MeetingResearch rendered = render(*research);
  std::vector<std::string> names;
  for (const auto& p : rendered.people) names.push_back(p.name);
  vlog::info(kTag, "{} in {} s: plan of {} question(s), {} search pass(es), {} people ({}), {} lookups, {} unknowns",
             title, elapsed_seconds(start_ns), questions, passes, rendered.people.size(),
             vlog::content(join(names, ", ")), log.size(), rendered.unknowns.size());
  return rendered;
}

// ---- Research ahead ----

namespace {
constexpr int64_t kAheadWindowMs = 604'800'000;  // 7 days of bookings
constexpr int64_t kBriefWindowMs = 57'600'000;   // 16 hours: the brief rebuilds these
constexpr int64_t kQuietLogMs = 3'600'000;
// When "nothing to research ahead" was last printed; once an hour at most.
std::atomic<int64_t> g_quiet_logged_at{0};
}  // namespace

void research_ahead(shell::App& app, const storage::Storage& store, const vector_store::VectorStore& vectors,
                    int64_t now) {
  std::vector<storage::Task> candidates;
  std::set<std::string> ids;
  for (auto& loop : storage::list_tasks(store)) {
    if (loop.status != "open" || loop.kind != "meeting" || !loop.deadline_ts) continue;
    if (*loop.deadline_ts <= now || *loop.deadline_ts > now + kAheadWindowMs) continue;
    ids.insert(loop.id);
    candidates.push_back(std::move(loop));
  }
  for (auto& entry : storage::upcoming_meeting_tasks(store)) {
    if (!entry.task.deadline_ts || *entry.task.deadline_ts <= now || !ids.insert(entry.task.id).second) continue;
    candidates.push_back(std::move(entry.task));
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const storage::Task& a, const storage::Task& b) {
    return a.deadline_ts.value_or(std::numeric_limits<int64_t>::max()) <
           b.deadline_ts.value_or(std::numeric_limits<int64_t>::max());
  });
  for (const auto& loop : candidates) {
    auto stored = stored_research(store, loop, now);
    if (stored && stored->current) continue;
    const char* reason = storage::person_research(store, research_key(loop.id)) ? "news since the last research"
                                                                                 : "newly booked";
    if (!research_meeting(store, vectors, loop, now)) return;
    vlog::info(kTag, "{} researched ahead ({})", vlog::content(short_title(loop)), reason);
    if (*loop.deadline_ts > now + kBriefWindowMs || storage::meeting_brief_kept(store, loop.id))
      meeting_helper::rebuild_prep_after_brief(app, loop.id);
    return;
  }
  if (now - g_quiet_logged_at.load() >= kQuietLogMs) {
    g_quiet_logged_at.store(now);
    vlog::info(kTag,
               "nothing to research ahead ({} meeting(s) checked: bookings in the next 7 days, calendar in the next "
               "2, all current)",
               candidates.size());
  }
}

}  // namespace prep_research
