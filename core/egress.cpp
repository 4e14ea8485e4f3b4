#include "core/egress.h"

#include <array>
#include <mutex>
#include <optional>
#include <utility>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include "core/clock.h"
#include "core/json.h"
#include "core/text.h"

namespace egress {

namespace {

constexpr int64_t kKeepMs = 604'800'000;  // 7 days
constexpr size_t kMaxBodyChars = 24'000;

std::mutex queue_mutex;
std::vector<Pending> queue;

std::mutex voice_mutex;
std::optional<int64_t> voice_start_ns;

struct PurposeLabel {
  std::string_view purpose;
  std::string_view label;
};

constexpr std::array<PurposeLabel, 95> kLabels = {{
    {"ask", "Answering your question"},
    {"answer", "Answering your question"},
    {"ask_step", "Answering your question"},
    {"question", "Answering your question"},
    {"ask_nimbo", "Answering your question"},
    {"prep", "Preparing you for a call"},
    {"meeting_prep", "Preparing you for a call"},
    {"hype", "Writing a card for you"},
    {"cards", "Writing a card for you"},
    {"eval", "Testing answer quality"},
    {"voice", "Talking to Nimbo"},
    {"voice_frame", "Talking to Nimbo: the conversation's text"},
    {"speak", "Nimbo saying something aloud"},
    {"draft", "Drafting a post for you"},
    {"skill", "Learning a writing skill"},
    {"world", "Updating what Nimbo knows about people and projects"},
    {"facts", "Tidying facts Nimbo remembers"},
    {"fact_canonical", "Tidying facts Nimbo remembers"},
    {"route", "Understanding what you asked for"},
    {"intent", "Understanding what you asked for"},
    {"review", "Reviewing a task Nimbo got wrong"},
    {"verdict", "Reviewing a task Nimbo got wrong"},
    {"classify_dismissal", "Reviewing a task Nimbo got wrong"},
    {"entity", "Telling people and things apart"},
    {"aliases", "Telling people and things apart"},
    {"identity", "Telling people and things apart"},
    {"same_person", "Telling people and things apart"},
    {"entity_merge", "Telling people and things apart"},
    {"tastes", "Noting your likes"},
    {"summary", "Writing up a meeting"},
    {"meeting_summary", "Writing up a meeting"},
    {"profile", "Writing what Nimbo knows about you"},
    {"command", "Carrying out a spoken request"},
    {"episode", "Writing a moment of your day into memory"},
    {"journal", "Writing up your day"},
    {"day_narrative", "Writing up your day"},
    {"cleanup", "Cleaning up a transcript"},
    {"briefing", "Your morning brief"},
    {"portrait", "Understanding how your days go"},
    {"line_ask", "Answering you on iMessage from the cloud copy"},
    {"addressed", "Judging whether a message was for you"},
    {"embedding", "Indexing for search"},
    {"procedure", "Learning how you like things done"},
    {"ask_route", "Sorting your question (a test, staging only)"},
    {"dev_tasks", "Spotting which tasks are coding work"},
    {"task_help", "Helping with a task"},
    {"reconcile", "Tidying your task list"},
    {"commitment_merge", "Tidying your task list"},
    {"extraction", "Reading a conversation for commitments"},
    {"resolution", "Checking whether a loop was closed"},
    {"transcribe", "Transcribing a recording"},
    {"workstream", "Grouping work into projects"},
    {"needs_reply", "Judging whether a message needs a reply"},
    {"person_kind", "Sorting who someone is to you"},
    {"status_kind", "Sorting who someone is to you"},
    {"meeting_live", "Live meeting audio, for notes"},
    {"world_digest", "Updating what Nimbo knows about people"},
    {"draft_assist", "Helping you write a post"},
    {"entity_edges", "Linking people to projects"},
    {"is_broadcast", "Spotting promotional messages"},
    {"reply_settles", "Checking whether a reply settled an ask"},
    {"classify_mail", "Sorting your mail"},
    {"checkin_judge", "Asking how something away from the computer went"},
    {"checkin_moment", "Asking how something away from the computer went"},
    {"checkin_answer", "Asking how something away from the computer went"},
    {"session_title", "Naming a stretch of your day"},
    {"commit_closes", "Checking whether your code finished a task"},
    {"mail_resolves", "Checking whether an email settled something"},
    {"meeting_helper", "Helping during your call"},
    {"meeting_verify", "Fact-checking a claim on your call"},
    {"meeting_assist", "Answering you during your call"},
    {"line_task_page", "A page Nimbo worked on from iMessage"},
    {"progress_judge", "Checking progress on a task"},
    {"progress_social", "Checking progress on a task"},
    {"progress_assistant", "Checking progress on a task"},
    {"session_summary", "Summarising a stretch of your day"},
    {"summarise_session", "Summarising a stretch of your day"},
    {"fact_attribution", "Checking who a fact is about"},
    {"meeting_call_kind", "Judging what kind of call this is"},
    {"meeting_assist_web", "Searching the web during your call"},
    {"meeting_commitments", "Reading a call for commitments"},
    // Requests that are not model calls.
    {"line_answer", "Answering you on iMessage from this computer"},
    {"line_sync", "Copying your memory to the cloud"},
    {"remote_memory", "Searching and saving in your remote memory"},
    {"remote_memory_copy", "Copying your memory to your remote memory"},
    {"coding_report", "Reporting on a coding job"},
    {"code_push", "Pushing a coding job's change"},
    {"code_pull_request", "Opening a pull request for a coding job"},
    {"library_upload", "Adding to an agent's Library"},
    {"google", "Reading and updating your Google account"},
    {"calendly_available", "Asking whether Calendly can be connected"},
    {"backend", "Keeping in touch with Nimbo's server"},
    {"usage_report", "Your weekly anonymous usage report"},
    {"look_model", "Finding a 3D model to show you"},
    {"web_request", "A request to another service"},
}};

// A row left out of the table would be an empty purpose with an empty label.
constexpr bool labels_filled() {
  for (const auto& e : kLabels) {
    if (e.purpose.empty() || e.label.empty()) return false;
  }
  return true;
}
static_assert(labels_filled());

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lo = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lo(a[i]) != lo(b[i])) return false;
  }
  return true;
}

std::string to_upper(std::string_view s) {
  std::string clean = text::sanitize_utf8(s);
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(clean.data(), static_cast<int32_t>(clean.size())), sink,
                            nullptr, status);
  return U_FAILURE(status) ? clean : out;
}

std::string own_instructions_line(std::string_view instructions) {
  return fmt::format("[Nimbo's own instructions to the model: {} characters, none of them yours]",
                     text::char_count(instructions));
}

}  // namespace

void record(Pending p) {
  std::lock_guard lock(queue_mutex);
  queue.push_back(std::move(p));
}

void record_text(std::string_view purpose, bool via_backend, std::string_view destination, std::string_view body) {
  std::string clean = text::sanitize_utf8(body);
  size_t n = text::char_count(clean);
  if (n > kMaxBodyChars) {
    clean = fmt::format("{}…\n\n[{} more characters not shown]", text::first_chars(clean, kMaxBodyChars),
                        n - kMaxBodyChars);
  }
  record(Pending{vclock::get().now_ms(), std::string(purpose), purpose_label(purpose),
                 destination_label(destination, via_backend), "text", static_cast<int64_t>(n), 0,
                 std::move(clean)});
}

void record_audio(std::string_view purpose, bool via_backend, std::string_view destination, std::string_view body,
                  double seconds) {
  if (!(seconds > 0)) return;
  record(Pending{vclock::get().now_ms(), std::string(purpose), purpose_label(purpose),
                 destination_label(destination, via_backend), "audio", 0, seconds, text::sanitize_utf8(body)});
}

void record_line_page(int64_t at_ms, std::string_view host, int64_t chars) {
  std::string h = text::sanitize_utf8(host);
  record(Pending{at_ms, "line_task_page", fmt::format("Task page · {}", h), "OpenAI", "text", chars, 0,
                 fmt::format("A page on {}, {} characters, read on the line while doing a task you asked for on "
                             "iMessage. Card fields were masked before it was read; the text itself stayed on the "
                             "line.",
                             h, chars)});
}

void voice_started() {
  std::lock_guard lock(voice_mutex);
  voice_start_ns = vclock::get().mono_ns();
}

void voice_ended() {
  std::lock_guard lock(voice_mutex);
  if (!voice_start_ns) return;
  double seconds = static_cast<double>(vclock::get().mono_ns() - *voice_start_ns) / 1e9;
  voice_start_ns.reset();
  record_audio("voice", true, "deepgram",
               "Your voice while talking to Nimbo, and what Nimbo said back. Streamed as you spoke; nothing kept by "
               "the provider.",
               seconds);
}

std::string prompt_text(std::string_view system_text, std::string_view user_text) {
  return own_instructions_line(system_text) + "\n\nUSER: " + std::string(user_text);
}

std::string message_line(std::string_view role, std::string_view content) {
  if (ascii_iequals(role, "system") || ascii_iequals(role, "developer")) return own_instructions_line(content);
  return to_upper(role) + ": " + std::string(content);
}

std::string body_text(const nlohmann::json& messages) {
  std::string out;
  if (!messages.is_array()) return out;
  bool first = true;
  for (const auto& m : messages) {
    std::string role = "message";
    std::string content;
    if (m.is_object()) {
      if (auto r = m.find("role"); r != m.end() && r->is_string()) role = r->get<std::string>();
      auto c = m.find("content");
      if (c != m.end() && c->is_string()) {
        content = c->get<std::string>();
      } else if (c != m.end() && !c->is_null()) {
        content = jsonx::dump(*c);
      } else if (auto t = m.find("tool_calls"); t != m.end()) {
        content = jsonx::dump(*t);
      }
    }
    if (!first) out += "\n\n";
    first = false;
    out += message_line(role, content);
  }
  return out;
}

std::string purpose_label(std::string_view purpose) {
  for (const auto& e : kLabels) {
    if (e.purpose == purpose) return std::string(e.label);
  }
  std::string spaced(purpose);
  for (char& c : spaced) {
    if (c == '_') c = ' ';
  }
  return fmt::format("Thinking ({})", spaced);
}

std::string destination_label(std::string_view name, bool via_backend) {
  std::string shown = name == "deepgram" ? "Deepgram" : name == "openai" ? "OpenAI" : std::string(name);
  if (via_backend) return shown;
  return fmt::format("{}, with your own key", shown);
}

void flush_with(const std::function<void(const Pending&)>& write, const std::function<void(int64_t cutoff)>& sweep) {
  std::vector<Pending> taken;
  {
    std::lock_guard lock(queue_mutex);
    taken.swap(queue);
  }
  if (taken.empty()) return;
  for (const Pending& p : taken) {
    try {
      write(p);
    } catch (const std::exception&) {
      // A row that cannot be written is lost; the log never blocks a call.
    }
  }
  try {
    sweep(vclock::get().now_ms() - kKeepMs);
  } catch (const std::exception&) {
  }
}

size_t queued() {
  std::lock_guard lock(queue_mutex);
  return queue.size();
}

}  // namespace egress
