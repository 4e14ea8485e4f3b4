#pragma once
// The egress log: what the program sends off the machine (model and speech
// calls carrying the user's words or voice, and every other request, which
// the HTTP client records as it sends). Calls are recorded into a
// process-wide queue in memory, so no call waits for the database, and
// written to the egress_log table by the next flush.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace egress {

// The destination name of this program's own back end (the relay, the cloud
// copy, the agents' Library and reports).
inline constexpr std::string_view kBackEnd = "Nimbo's server";

struct Pending {
  int64_t at = 0;  // ms since the epoch
  std::string purpose;
  std::string label;
  std::string destination;
  std::string kind;  // "text" or "audio"
  int64_t chars = 0;
  double seconds = 0;
  std::string body;
};

// Recording; callable from any thread, never fails.
void record(Pending p);
void record_text(std::string_view purpose, bool via_backend, std::string_view destination, std::string_view body);
void record_audio(std::string_view purpose, bool via_backend, std::string_view destination, std::string_view body,
                  double seconds);
void record_line_page(int64_t at_ms, std::string_view host, int64_t chars);
void voice_started();
void voice_ended();

// Body forms: the app's own instructions are replaced by one line giving
// only their length.
std::string prompt_text(std::string_view system_text, std::string_view user_text);
std::string body_text(const nlohmann::json& messages);
std::string message_line(std::string_view role, std::string_view content);

// The words shown for a purpose and a destination.
std::string purpose_label(std::string_view purpose);
std::string destination_label(std::string_view name, bool via_backend);

// Takes the whole queue out and writes each record in order through
// `write`; when at least one record was taken, calls `sweep` with the
// cutoff (now − 7 days). A record whose write throws is dropped.
void flush_with(const std::function<void(const Pending&)>& write, const std::function<void(int64_t cutoff)>& sweep);

// Records waiting in the queue (for tests and the exit path).
size_t queued();

}  // namespace egress
