// The written summary of a noted call: the prompt, the relabelling of the
// other side, the summarising step and the job that runs it unasked.
#include "commands/meeting_summary.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <vector>

#include "commands/shared_pieces.h"
#include "core/app.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/scrub.h"
#include "core/text.h"
#include "core/unfenced.h"
#include "jobs/dispatch.h"
#include "meetings/meeting_audio.h"
#include "meetings/meeting_transcribe.h"
#include "models/openai.h"
#include "storage/jobs/jobs.h"
#include "storage/meetings/meetings.h"
#include "storage/people/people.h"
#include "storage/usage/usage.h"
#include "storage/world/world.h"

namespace commands {

const char* const kMeetingSummaryPrompt =
    "You write up meetings from an automatic transcript. Write the notes the way a sharp colleague who was in the "
    "room would: organised by what was actually talked about, in the order and weight it had, not forced into a "
    "fixed template.\n\n"
    "WHO SAID WHAT: lines beginning \"You:\" are the reader's own microphone. Lines beginning \"Others:\" are "
    "everyone else on the call, captured together. On a call with one other person, their lines carry that "
    "person's name instead, and WITH names them. Write a named person by name, never as \"someone\" or \"the "
    "others\". Something said on a You line is written \"you agreed to...\", \"you asked...\"; something said on "
    "an Others line without a name is written \"someone agreed to...\". Never call the reader \"one participant\".\n\n"
    "KNOWN NAMES: spell every name in KNOWN NAMES exactly as it is listed. When a transcript word is plainly a "
    "misheard known name, write the known name; never replace a word with a name it does not sound like.\n\n"
    "The transcript is imperfect. Never invent a detail, a number, a date or a name that is not there; when you "
    "cannot tell who said something, say someone. Leave out passages that read as confident gibberish, which is "
    "what the recogniser makes of a language it does not support.\n\n"
    "STRUCTURE: begin with two or three sentences on what the meeting was about. Then use as many \"##\" headings "
    "as the real topics need, each named after its topic, with bullets under them and nested bullets (indented "
    "two spaces) for supporting details. Everything that was genuinely discussed belongs somewhere. When a number "
    "is ambiguous in the transcript, keep it exactly as ambiguous.\n\n"
    "End with two sections, always under these exact headings: \"## Decisions\" (only what was actually settled, "
    "and who settled it) and \"## Follow-ups\" (who owes what, and by when if that was said). Vary how the "
    "sentences and bullets begin. Drop any heading that has nothing real under it, Decisions and Follow-ups "
    "included.\n\n"
    "THE READER'S OWN NOTES: when the message has \"Your notes:\", every line of those notes stays its own "
    "bullet, word for word, under the topic it belongs to, with what the transcript adds written around it. Trust "
    "the way the notes write names.\n\n"
    "Refuse only when there is genuinely no content to summarise. Then reply with exactly NO_CONTENT and nothing "
    "else.";

namespace {

constexpr int64_t kNotesLookedAt = 200;
constexpr size_t kWordFloor = 11;
constexpr int64_t kMaxWaits = 4;
constexpr int64_t kWaitMs = 60'000;
// A summary whose scrub could not finish may hold a secret: it is not kept.
constexpr const char* kSummaryNotChecked =
    "The summary could not be checked for passwords and codes, so it was not kept. Try summarising again.";

std::optional<storage::MeetingNote> newest_note(const storage::Storage& store, std::string_view id) {
  for (auto& note : storage::list_meeting_notes(store, kNotesLookedAt))
    if (note.id == id) return std::move(note);
  return std::nullopt;
}

// "Speaker " + digits + ": " at the start: the length of that label, else 0.
size_t speaker_label(std::string_view line) {
  constexpr std::string_view head = "Speaker ";
  if (!line.starts_with(head)) return 0;
  size_t i = head.size();
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  if (i == head.size() || line.substr(i, 2) != ": ") return 0;
  return i + 2;
}

std::string known_names(const storage::Storage& store, std::string_view reader,
                        const std::vector<std::string>& others, std::string_view transcript) {
  std::vector<std::string> names;
  if (!text::trim(reader).empty()) names.push_back(fmt::format("{} (the reader)", reader));
  for (const auto& name : others) names.push_back(name);
  auto add_new = [&names](std::string entry) {
    for (const auto& had : names)
      if (text::ascii_iequal(had, entry)) return;
    names.push_back(std::move(entry));
  };
  for (const auto& entity : storage::world_entities_for(store, text::split_white(text::to_lower(transcript)), 12))
    add_new(fmt::format("{} ({})", entity.name, entity.kind));
  for (auto& word : vocab_hints(store, 30)) add_new(std::move(word));
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : "; ") + name;
  return out;
}

}  // namespace

std::string no_content_core(std::string_view text) {
  return std::string(text::trim_ends(text, [](int32_t c) { return !(c == '_' || text::is_alnum(c)); }));
}

std::string name_the_other_side(std::string_view transcript, std::string_view name) {
  const auto words = text::split_white(text::trim(name));
  if (words.empty()) return std::string(transcript);
  const std::string& first = words.front();
  std::string out;
  out.reserve(transcript.size());
  size_t at = 0;
  while (at < transcript.size()) {
    size_t end = transcript.find('\n', at);
    const size_t next = end == std::string_view::npos ? transcript.size() : end + 1;
    if (end == std::string_view::npos) end = transcript.size();
    std::string_view line = transcript.substr(at, end - at);
    // The ending (a "\r\n" too) is kept as it was.
    std::string_view ending = transcript.substr(end, next - end);
    std::string_view body = line;
    if (body.ends_with('\r')) {
      body.remove_suffix(1);
      ending = transcript.substr(end - 1, next - end + 1);
    }
    if (body.starts_with("Others: ")) {
      out += first + ": ";
      out += body.substr(8);
    } else if (body == "[cloud, Others]") {
      out += fmt::format("[cloud, {}]", first);
    } else if (size_t label = speaker_label(body)) {
      out += first + ": ";
      out += body.substr(label);
    } else {
      out += body;
    }
    out += ending;
    at = next;
  }
  return out;
}

Result<std::string> summarise_meeting_inner(const storage::Storage& store, std::string_view id) {
  auto note = newest_note(store, id);
  if (!note) return Unexpected("That meeting is no longer here.");
  const std::string transcript = text::trim(note->transcript);
  const std::string notes = text::trim(note->my_notes);
  const size_t words = text::split_white(transcript).size();
  if (notes.empty() && words <= kWordFloor)
    return Unexpected(fmt::format(
        "Only {} words were transcribed -- not enough to summarise. Open the meeting to read what was picked up.",
        words));

  const auto started = std::chrono::steady_clock::now();
  const std::string reader = notch::user_first_name(store);
  const auto others = meeting_notes::other_attendees(note->participants, reader);
  const std::string heard = others.size() == 1 ? name_the_other_side(transcript, others.front()) : transcript;

  std::string with;
  for (const auto& name : others) with += (with.empty() ? "" : ", ") + name;
  const std::string names = known_names(store, reader, others, transcript);
  const std::string with_part = with.empty() ? "" : fmt::format("\nWITH: {}", with);
  const std::string names_part = names.empty() ? "" : fmt::format("\nKNOWN NAMES: {}", names);
  const std::string prompt =
      notes.empty() ? fmt::format("Meeting on {}.{}{}\n\nTranscript:\n{}", note->service, with_part, names_part, heard)
                    : fmt::format("Meeting on {}.{}{}\n\nYour notes:\n{}\n\nTranscript:\n{}", note->service,
                                  with_part, names_part, notes, heard);

  auto reply = openai::chat_text(kMeetingSummaryPrompt, prompt, "meeting_summary");
  if (!reply)
    return Unexpected(fmt::format("Could not summarise: {}", reply.error()));
  const auto said = jsonx::answer_text(*reply);
  if (!said) return Unexpected("The summary came back empty.");
  if (no_content_core(*said) == "NO_CONTENT")
    return Unexpected(
        "There was not enough in this transcript to summarise. The recording picked up too little to work with.");
  // The model may repeat a password or code that was said in the call: the
  // summary is kept as captured text is, scrubbed, or not at all.
  auto scrubbed = scrub::scrub(*said);
  if (!scrubbed.checked) return Unexpected(kSummaryNotChecked);
  const std::string& summary = scrubbed.text;

  storage::set_meeting_summary(store, note->id, summary);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  vlog::info("meeting", "summarised {} ({} chars in) in {} ms", note->id, transcript.size(), ms);
  storage::mark_usage(store, "meeting_summarised");
  return summary;
}

Result<void> summarise_meeting_job(shell::App* app, const storage::Storage& store, const nlohmann::json& payload) {
  const std::string id = TRY(jobs::string_field(payload, "id"));
  auto note = newest_note(store, id);
  if (!note || (note->summary && !text::trim(*note->summary).empty())) return {};

  if (meeting_transcribe::CLOUD_PASSES_RUNNING.load() != 0) {
    int64_t tries = 0;
    if (payload.contains("tries"))
      if (auto n = jobs::whole_number(payload["tries"]); n && *n >= 0) tries = *n;
    if (tries <= kMaxWaits) {
      storage::enqueue_job_with_priority(store, "summarise_meeting", nlohmann::json{{"id", id}, {"tries", tries + 1}},
                                         vclock::get().now_ms() + kWaitMs, kMeetingSummaryPriority);
      return {};
    }
  }

  if (app) (void)app->emit("meeting-summary-writing", id);
  const auto started = std::chrono::steady_clock::now();
  auto summary = summarise_meeting_inner(store, id);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  vlog::info("meeting", "notes for {} written unasked in {} ms: {}", id, ms, summary ? "ok" : "no");
  if (app) (void)app->emit("meeting-notes-changed");
  // Every reason nothing was written fails the job, so it is counted and
  // shown as a failure and the worker's retry rules apply.
  if (!summary) return Unexpected(std::move(summary.error()));
  return {};
}

}  // namespace commands
