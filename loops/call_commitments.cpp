// Reading ended calls for promises and filing them as loops.
#include "core/app.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "loops/tasks.h"
#include "loops/call_commitments.h"
#include "memory/situation/situation.h"
#include "models/openai.h"
#include "storage/loops/loops.h"
#include "storage/meetings/meetings.h"
#include "storage/notes/notes.h"
#include "storage/people/people.h"
#include "storage/storage.h"

namespace meeting_loops {

namespace {

constexpr int64_t kRetireMs = 259'200'000;  // 72 h
constexpr int64_t kSettleMs = 180'000;      // 3 min

constexpr std::string_view kCommitmentsPrompt =
    "You read the transcript of a call and list the commitments made in it. Lines labelled \"You:\" are the user; "
    "lines labelled \"Others:\" (or with a person's name or \"Speaker N\") are everyone else. The ROSTER names the "
    "other people on the call, never the user; when it has exactly one name, the other side's lines carry that name "
    "and every commitment is with that person.\n"
    "Respond with one JSON object and nothing else:\n"
    "{\"commitments\": [{\"owner\": \"you|them\", \"description\": \"...\", \"contact\": \"...\" or null, "
    "\"deadline\": \"...\" or null, \"due\": \"...\" or null, \"quote\": \"...\"}]}\n"
    "owner \"you\": something concrete the user agreed to do. owner \"them\": something someone else agreed to do "
    "for the user or the group. Only real, specific commitments: not ideas, plans with no one on the hook, things "
    "done during the call, questions or the call's own logistics. description: a short to-do in plain words. "
    "contact: the one person the commitment is to or from, only when the transcript or roster names them. "
    "deadline: the time words actually said. due: the deadline worked out as of the call's end (today, tomorrow, "
    "in N days, a weekday or a date, then HH:MM in 24 h when a time was said). quote: the exact words of the "
    "transcript where it was made, copied character for character.\n"
    "An empty list is a correct answer for most calls.";

std::optional<std::string> opt_text(const nlohmann::json& item, const char* key) {
  auto it = item.find(key);
  if (it == item.end() || !it->is_string()) return std::nullopt;
  std::string v = text::trim(it->get<std::string>());
  if (v.empty()) return std::nullopt;
  return v;
}

std::string plain_dashes(std::string s) {
  for (std::string_view dash : {"\xe2\x80\x94", "\xe2\x80\x93"}) s = text::replace_all(std::move(s), dash, "-");
  return s;
}

}  // namespace

std::string normalize(std::string_view t) {
  std::string out;
  for (const auto& w : text::split_white(t)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return text::to_lower(out);
}

std::optional<initiative::Commitment> parse_commitment(const nlohmann::json& item, const CommitmentContext& context,
                                                       std::optional<std::string>* due) {
  if (!item.is_object()) return std::nullopt;
  auto owner = opt_text(item, "owner");
  auto description = opt_text(item, "description");
  auto quote = opt_text(item, "quote");
  if (!owner || !description || !quote) return std::nullopt;
  const std::string o = text::to_lower(*owner);
  if (o != "you" && o != "them") return std::nullopt;
  if (text::char_count(*description) <= 5 || text::char_count(*quote) <= 5) return std::nullopt;
  if (context.transcript.find(normalize(*quote)) == std::string::npos) return std::nullopt;
  initiative::Commitment c;
  c.mine = o == "you";
  c.description = plain_dashes(*description);
  c.quote = *quote;
  if (auto contact = opt_text(item, "contact")) {
    for (const auto& name : context.roster)
      if (text::ascii_iequal(name, *contact) ||
          text::ascii_iequal(text::split_white(name).front(), text::split_white(*contact).front()))
        c.contact = name;
    if (!c.contact) c.contact = context.default_contact;
  } else {
    c.contact = context.default_contact;
  }
  c.deadline = opt_text(item, "deadline");
  if (due) *due = opt_text(item, "due");
  return c;
}

std::vector<nlohmann::json> reply_commitments(std::string_view reply) {
  // Depth-checked: the items are copied out of the model's reply.
  auto j = jsonx::braced_object(reply);
  if (!j) return {};
  auto it = j->find("commitments");
  if (it == j->end() || !it->is_array()) return {};
  return std::vector<nlohmann::json>(it->begin(), it->end());
}

Result<std::string> ask_commitments(std::string_view transcript, const std::vector<std::string>& roster,
                                    std::string_view call_label) {
  std::string names;
  for (const auto& n : roster) names += (names.empty() ? "" : ", ") + n;
  if (names.empty()) names = "(not known)";
  const std::string user = fmt::format("CALL: {}\nROSTER: {}\n\nTRANSCRIPT:\n{}", call_label, names, transcript);
  const std::string system = fmt::format("{}\n\n{}", kCommitmentsPrompt, tasks::NO_DASH_RULE);
  return openai::require_reasoning_backend(system, user, "json", "meeting_commitments");
}

void scan(shell::App& app) {
  auto store_state = app.state<storage::Storage>();
  if (!store_state) return;
  const storage::Storage& store = **store_state;
  const int64_t now = vclock::get().now_ms();
  if (int64_t retired = storage::skip_old_meetings_for_commitments(store, now - kRetireMs, now); retired > 0)
    vlog::raw(fmt::format("[meeting-loops] {} older call(s) marked read without reading", retired));
  const std::string me = notch::user_first_name(store);
  for (const auto& note : storage::meetings_needing_commitments(store, now - kRetireMs, now - kSettleMs, 3)) {
    std::optional<std::string> thread_contact;
    if (note.meeting_code)
      if (auto thread = storage::meeting_thread_for_code(store, *note.meeting_code); thread && !thread->is_group)
        thread_contact = thread->title;
    std::optional<std::string_view> extra;
    if (thread_contact) extra = *thread_contact;
    const auto roster = meeting_notes::other_attendees(note.participants, me, extra);
    std::string given = note.transcript;
    if (roster.size() == 1) given = commands::relabel_other_side(note.transcript, roster.front());
    auto reply = ask_commitments(given, roster, note.service);
    if (!reply) {
      vlog::raw(fmt::format("[meeting-loops] could not read {} yet: {}", note.id, reply.error()));
      continue;
    }
    // A reply without the asked-for list reads as no commitments and the
    // note is still marked read: asking again every minute for 72 h would
    // cost thousands of model calls for one call's notes.
    const auto items = reply_commitments(*reply);
    CommitmentContext context{normalize(note.transcript) + "\n" + normalize(given), roster, std::nullopt};
    if (roster.size() == 1) context.default_contact = roster.front();
    std::vector<initiative::Commitment> found;
    std::vector<std::optional<std::string>> dues;
    for (const auto& item : items) {
      std::optional<std::string> due;
      if (auto c = parse_commitment(item, context, &due)) {
        found.push_back(std::move(*c));
        dues.push_back(std::move(due));
      }
    }
    int added = 0;
    std::vector<std::string> transcript_lines;
    {
      size_t pos = 0;
      while (pos <= note.transcript.size()) {
        size_t nl = note.transcript.find('\n', pos);
        transcript_lines.push_back(note.transcript.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        if (nl == std::string::npos) break;
        pos = nl + 1;
      }
    }
    for (size_t i = 0; i < found.size(); ++i) {
      const auto& c = found[i];
      std::optional<int64_t> deadline_ts;
      if (dues[i]) deadline_ts = tasks::deadline_ts_from_label(*dues[i], note.ended_at);
      if (!deadline_ts && c.deadline) deadline_ts = tasks::resolve_deadline_phrase(*c.deadline, note.ended_at);
      const std::string reason =
          fmt::format("{} on the {} call, {}.", c.mine ? "You agreed to this" : "This was promised to you",
                      note.service, storage::local_label(note.ended_at, "%-d %b, %-I:%M %p"));
      std::string source = c.quote;
      const std::string nq = normalize(c.quote);
      for (size_t l = 0; l < transcript_lines.size(); ++l)
        if (normalize(transcript_lines[l]).find(nq) != std::string::npos) {
          source = transcript_lines[l];
          if (l > 0) source = transcript_lines[l - 1] + "\n" + source;
          if (l + 1 < transcript_lines.size()) source += "\n" + transcript_lines[l + 1];
          break;
        }
      tasks::ExtractedTask candidate;
      candidate.task = c.description;
      candidate.deadline = c.deadline;
      candidate.deadline_ts = deadline_ts;
      candidate.confidence = "high";
      candidate.reason = reason;
      auto id = tasks::add_extracted_task(app, store, candidate, std::nullopt, std::nullopt, note.service,
                                          std::nullopt, source, std::nullopt, std::nullopt);
      if (!id) continue;
      storage::set_task_origin(store, *id, "call");
      const char* kind = c.mine ? "task" : "followup";
      if (c.contact)
        storage::set_task_contact_and_kind(store, *id, *c.contact, kind);
      else
        storage::set_task_kind(store, *id, kind);
      ++added;
    }
    initiative::draft_call_followup(app, store, note, found, roster);
    storage::mark_meeting_commitments_scanned(store, note.id, vclock::get().now_ms());
    situation::after_call(store, note.id, roster);
    vlog::raw(fmt::format("[meeting-loops] read {} ({}): {} loop(s) added", note.id, note.service, added));
  }
}

}  // namespace meeting_loops

namespace commands {

std::string relabel_other_side(std::string_view transcript, std::string_view name) {
  std::string out;
  size_t pos = 0;
  const std::string label = std::string(name) + ": ";
  while (pos <= transcript.size()) {
    size_t nl = transcript.find('\n', pos);
    std::string line(transcript.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    if (line.starts_with("Others: ")) {
      line = label + line.substr(8);
    } else if (line == "[cloud, Others]") {
      line = "[cloud, " + std::string(name) + "]";
    } else if (line.starts_with("Speaker ")) {
      size_t sep = line.find(": ");
      if (sep != std::string::npos && sep > 8 &&
          line.find_first_not_of("0123456789", 8) == sep)
        line = label + line.substr(sep + 2);
    }
    out += line;
    if (nl == std::string_view::npos) break;
    out += '\n';
    pos = nl + 1;
  }
  return out;
}

}  // namespace commands
