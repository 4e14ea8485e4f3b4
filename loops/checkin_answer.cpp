// Reading the user's words about how an event went: its outcome, the other
// loops they finish, the new to-dos, and one question when something is
// missing; the next-step decision runs beside the model call.
#include <fmt/format.h>

#include <charconv>
#include <future>
#include <thread>

#include "core/app.h"
#include "core/decode.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "loops/checkin.h"
#include "loops/next_step.h"
#include "loops/tasks.h"
#include "models/openai.h"
#include "storage/loops/loops.h"
#include "storage/notes/notes.h"
#include "storage/storage.h"

namespace checkin {
namespace {

constexpr size_t kMaxOpenLoops = 8;
constexpr size_t kMaxNew = 4;

const std::string_view kUnderstandPrompt =
    "The user is telling you, in their own words, about something that happened away from their computer: the "
    "EVENT, an open loop whose time has passed. Read their LINE, in whatever language it is written, and say what "
    "it means for their open loops. Never add anything the line does not say. The LINE may be a short exchange: "
    "their first words, a question you asked them, and their reply; read it as one answer.\n\n"
    "- outcome: \"happened\" if the event took place, \"moved\" if it is now at another time, \"off\" if it is not "
    "happening, \"unclear\" if the line does not say.\n"
    "- moved_to: only when moved -- the new time, worked out as of NOW, written exactly as: today, tomorrow, in N "
    "days, a weekday (friday) or a date (23 oct), then the time as HH:MM in 24 hours when one was said "
    "(\"thursday 09:00\"). Otherwise null.\n"
    "- done: other OPEN LOOPS (by id) the line says are now finished, each with the exact words from the LINE that "
    "say so.\n"
    "- new: things the line says someone will now do -- the user (\"I'll send her the deck\") or the other person "
    "(\"she will share the brief\"), or a new plan (\"demo on Friday\"). text is a short to-do; whose is \"mine\" "
    "or \"theirs\"; due is when, in the same exact form as moved_to, or null; quote is the exact words from the "
    "LINE. Not something already in OPEN LOOPS.\n\n"
    "Quotes are copied from the LINE character for character. Respond with one JSON object and nothing else:\n"
    "{\"outcome\": \"...\", \"moved_to\": \"...\" or null, \"done\": [{\"id\": \"L1\", \"quote\": \"...\"}], "
    "\"new\": [{\"text\": \"...\", \"whose\": \"mine|theirs\", \"due\": \"...\" or null, \"quote\": \"...\"}], "
    "\"ask\": \"...\" or null}";

const std::string_view kAskRule =
    "When what the user said leaves out something you need to act on it correctly (the new time of something that "
    "moved, which of two things they meant, whether it happened at all), do not guess, do not fill in a default "
    "and do not act on half of it: put one short, natural question in \"ask\", in the user's language, asking for "
    "exactly what is missing, and leave everything else as it would be without the answer. Ask only for what is "
    "needed to act, never about what they chose not to say, and never again for something they already answered. "
    "When nothing is missing, \"ask\" is null.";

// A string member, trimmed, that is neither empty nor "null".
std::optional<std::string> word_of(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  std::string s = text::trim(it->get<std::string>());
  if (s.empty() || s == "null") return std::nullopt;
  return s;
}

// The quote when it occurs in the line, letter case aside.
std::optional<std::string> quote_in(const nlohmann::json& j, std::string_view lowered_line) {
  auto q = word_of(j, "quote");
  if (!q || lowered_line.find(text::to_lower(*q)) == std::string_view::npos) return std::nullopt;
  return q;
}

// "L2", "l2", "2" and "+2" name the second loop; none beyond the list.
std::optional<size_t> loop_number(const nlohmann::json& j, size_t count) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find("id");
  if (it == j.end() || !it->is_string()) return std::nullopt;
  std::string_view s = it->get_ref<const std::string&>();
  while (!s.empty() && (s.front() == 'L' || s.front() == 'l')) s.remove_prefix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  size_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || n < 1 || n > count) return std::nullopt;
  return n - 1;
}

nlohmann::ordered_json or_null(const auto& v) { return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(); }

}  // namespace

std::string answer_user_text(int64_t now, std::string_view description, std::optional<int64_t> deadline_ts,
                             const std::vector<OpenLoop>& open, std::string_view line) {
  std::string loops;
  for (size_t i = 0; i < open.size(); ++i)
    loops += fmt::format("{}[L{}] {}", i ? "\n" : "", i + 1, open[i].description);
  if (open.empty()) loops = "(none)";
  return fmt::format("NOW: {}\nEVENT: {} (was {})\nOPEN LOOPS:\n{}\nLINE: {}", storage::day_label(now), description,
                     deadline_ts ? storage::day_label(*deadline_ts) : "", loops, line);
}

Proposal read_answer_reply(const nlohmann::json& reply, const std::vector<OpenLoop>& open, std::string_view line,
                           int64_t now) {
  const nlohmann::json r = reply.is_object() ? reply : nlohmann::json::object();
  Proposal u;
  if (auto it = r.find("outcome"); it != r.end() && it->is_string()) {
    const auto& o = it->get_ref<const std::string&>();
    if (o == "happened" || o == "moved" || o == "off") u.outcome = o;
  }
  if (u.outcome == "moved") {
    u.moved_to = word_of(r, "moved_to");
    if (u.moved_to)
      if (auto ts = tasks::deadline_ts_from_label(*u.moved_to, now); ts && *ts > now) u.moved_ts = ts;
  }
  const std::string lowered = text::to_lower(line);
  if (auto it = r.find("done"); it != r.end() && it->is_array())
    for (const auto& e : *it) {
      auto n = loop_number(e, open.size());
      auto q = n ? quote_in(e, lowered) : std::nullopt;
      if (q) u.done.push_back({open[*n].id, open[*n].description, *q});
    }
  if (auto it = r.find("new"); it != r.end() && it->is_array())
    for (const auto& e : *it) {
      if (u.new_items.size() == kMaxNew) break;
      auto text = word_of(e, "text");
      auto q = text ? quote_in(e, lowered) : std::nullopt;
      if (!q) continue;
      NewLoop item{openai::plain_dashes(*text), "mine", word_of(e, "due"), std::nullopt, *q};
      if (item.due) item.due_ts = tasks::deadline_ts_from_label(*item.due, now);
      if (auto w = e.find("whose"); w != e.end() && w->is_string() && *w == "theirs") item.whose = "theirs";
      u.new_items.push_back(std::move(item));
    }
  if (auto ask = word_of(r, "ask")) u.ask = openai::plain_dashes(*ask);
  return u;
}

nlohmann::ordered_json to_json(const Proposal& u) {
  nlohmann::ordered_json done = nlohmann::ordered_json::array();
  for (const auto& d : u.done)
    done.push_back({{"task_id", d.task_id}, {"description", d.description}, {"quote", d.quote}});
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (const auto& n : u.new_items)
    items.push_back({{"text", n.text},
                     {"whose", n.whose},
                     {"due", or_null(n.due)},
                     {"due_ts", or_null(n.due_ts)},
                     {"quote", n.quote}});
  return {{"outcome", u.outcome},       {"moved_to", or_null(u.moved_to)}, {"moved_ts", or_null(u.moved_ts)},
          {"done", done},               {"new", items},                    {"offer", or_null(u.offer)},
          {"offer_label", or_null(u.offer_label)}, {"offer_id", or_null(u.offer_id)}, {"ask", or_null(u.ask)}};
}

Result<DoneOther> DoneOther::read_record(const nlohmann::json& v) {
  auto r = TRY(commands::RecordReader::open(v, record_name, fields));
  DoneOther d;
  d.task_id = TRY(r.field<std::string>("task_id"));
  d.description = TRY(r.field<std::string>("description"));
  d.quote = TRY(r.field<std::string>("quote"));
  return d;
}

Result<NewLoop> NewLoop::read_record(const nlohmann::json& v) {
  auto r = TRY(commands::RecordReader::open(v, record_name, fields));
  NewLoop n;
  n.text = TRY(r.field<std::string>("text"));
  n.whose = TRY(r.field<std::string>("whose"));
  n.due = TRY(r.field<std::optional<std::string>>("due"));
  n.due_ts = TRY(r.field<std::optional<int64_t>>("due_ts"));
  n.quote = TRY(r.field<std::string>("quote"));
  return n;
}

Result<Proposal> Proposal::read_record(const nlohmann::json& v) {
  auto r = TRY(commands::RecordReader::open(v, record_name, fields));
  Proposal p;
  p.outcome = TRY(r.field<std::string>("outcome"));
  p.moved_to = TRY(r.field<std::optional<std::string>>("moved_to"));
  p.moved_ts = TRY(r.field<std::optional<int64_t>>("moved_ts"));
  p.done = TRY(r.field<std::vector<DoneOther>>("done"));
  p.new_items = TRY(r.field<std::vector<NewLoop>>("new"));
  p.offer = TRY(r.field<std::optional<std::string>>("offer"));
  p.offer_label = TRY(r.field<std::optional<std::string>>("offer_label"));
  p.offer_id = TRY(r.field<std::optional<std::string>>("offer_id"));
  p.ask = TRY(r.field<std::optional<std::string>>("ask"));
  return p;
}

Result<Proposal> understand(shell::App& app, const storage::Storage& store, std::string_view task_id,
                            std::string_view line, int64_t now) {
  auto task = storage::get_task(store, task_id);
  if (!task) return std::unexpected("That loop is gone.");
  std::vector<OpenLoop> open;
  for (auto& b : storage::open_loops_with_person_of(store, task_id)) {
    if (open.size() == kMaxOpenLoops) break;
    open.push_back({b.id, b.description});
  }
  const std::string day = task->deadline_ts ? storage::day_label(*task->deadline_ts) : "";

  // The next step runs on its own thread beside the model call below, which
  // owns everything it reads; the answer waits for both.
  next_step::Moment moment{std::string(task_id),
                           fmt::format("{} (was {}). The reader says how it went: \"{}\"", task->description, day,
                                       line),
                           "",
                           task->contact ? std::vector<std::string>{*task->contact} : std::vector<std::string>{},
                           "checkin"};
  auto promise = std::make_shared<std::promise<std::optional<offers::Offer>>>();
  auto decided = promise->get_future();
  if (auto db = app.state<storage::Storage>()) {
    std::thread([db = *db, moment = std::move(moment), promise] {
      std::optional<offers::Offer> offer;
      try {
        offer = next_step::decide(*db, moment);
      } catch (const std::exception& e) {
        vlog::info("next-step", "decision failed: {}", e.what());
      }
      promise->set_value(std::move(offer));
    }).detach();
  } else {
    promise->set_value(std::nullopt);
  }

  std::string system = fmt::format("{}\n\n{}\n\n{}", kUnderstandPrompt, kAskRule, tasks::NO_DASH_RULE);
  auto got = openai::generate_json(system, answer_user_text(now, task->description, task->deadline_ts, open, line),
                                   "checkin_answer");
  std::optional<offers::Offer> offer = decided.get();
  if (!got) return std::unexpected(got.error());
  auto reply = jsonx::parse_strict(text::trim(*got));
  if (!reply) return std::unexpected("Nimbo couldn't read that answer.");
  Proposal u = read_answer_reply(*reply, open, line, now);

  storage::log_offer(store, "checkin", task_id, offer, now);
  if (offer)
    for (const auto& c : offer->choices) {
      if (!c.ask) continue;
      u.offer = *c.ask;
      u.offer_label = c.label;
      u.offer_id = offer->id;
      break;
    }
  return u;
}

}  // namespace checkin
