#pragma once
// The privacy guard: whether the capture engine may read the window in front
// of the user, and the fixed lists of what must never be read (password
// managers, wallets, bank, crypto and identity sites, sensitive titles).
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace guard {

// ---------------------------------------------------------------------------
// Sensitivity tests: pure functions over built-in lists.

// The lower-case host of a page address, without user-info and port;
// nothing for an address without a host.
std::optional<std::string> host_of(std::string_view address);

std::optional<std::string> banking_url(std::string_view address);
std::optional<std::string> crypto_url(std::string_view address);
std::optional<std::string> identity_url(std::string_view address);
// banking_url, then crypto_url, then identity_url.
std::optional<std::string> never_read_url(std::string_view address);

// The name unchanged when the app is a crypto wallet or exchange.
std::optional<std::string> crypto_wallet_app(std::string_view app_name);
// The list's own spelling of a password manager, else crypto_wallet_app.
std::optional<std::string> password_app(std::string_view app_name);
bool is_password_app(std::string_view app_name);

// The first matching phrase, else the first matching word, of each list.
std::optional<std::string> crypto_text(std::string_view text);
std::optional<std::string> banking_text(std::string_view text);
std::optional<std::string> id_document_text(std::string_view text);

// A sensitive word in a window title or file name.
std::optional<std::string> sensitive_file(std::string_view title);

// Whether a captured or fetched text must be treated as sensitive. A
// content whose first line is "URL: <address>" is judged by that address too.
bool sensitive_kind(const std::optional<std::string>& title, std::string_view content);

// Whether the one-time never-read sweep removes a stored capture: a crypto
// wallet's, or one sensitive_kind flags. Until the sweep's mark is set, the
// memory search leaves such captures out, since the sweep walks a large
// store in the background after start-up.
bool never_read_capture(std::string_view app_name, const std::optional<std::string>& title,
                        std::string_view content);
inline constexpr const char* kNeverReadSweepMark = "never_read_sweep_v3";

// Whether a stored episode's searchable text is sensitive for the one-time
// never-read sweep.
bool sensitive_episode_text(std::string_view text);

// ---------------------------------------------------------------------------
// The guard.

enum class GuardState : uint8_t { Off = 0, Active = 1, Blinded = 2, Paused = 3 };

// "off", "active", "blinded", "paused".
std::string_view state_name(GuardState s);

// Where the guard's changes go: window events (name and JSON text), usage
// marks and blind-event rows. Empty members are skipped.
struct Effects {
  std::function<void(std::string_view event, const std::string& payload_json)> emit;
  std::function<void(std::string_view kind)> mark_usage;
  std::function<void(std::string_view trigger_type, std::string_view detail)> record_blind_event;
};

// The "guard-state" payload: {"state": ..., "reason": ... or null}.
std::string guard_state_event(GuardState s, const std::optional<std::string>& reason);

class PrivacyGuard {
 public:
  PrivacyGuard() = default;
  PrivacyGuard(const PrivacyGuard&) = delete;
  PrivacyGuard& operator=(const PrivacyGuard&) = delete;

  GuardState state() const;
  // The one place the state changes; setting the current state is silent.
  void set_state(const Effects& fx, GuardState next, std::optional<std::string> reason);

  // Looks away from the current window. A new look-away records one blind
  // event and shows one notch notice; while blinded it only restarts the
  // recovery timer.
  void blind(const Effects& fx, std::string_view trigger_type, std::string_view detail);

  void activate(const Effects& fx);
  void resume(const Effects& fx);
  void pause(const Effects& fx);
  void blind_now(const Effects& fx);
  void switch_off(const Effects& fx);

  // The per-pass window test of the capture loop; also recovers to active
  // after 2 s in harmless windows.
  void check_window(const Effects& fx, std::string_view app_name, const std::optional<std::string>& title);
  // True when the page address blinded the guard.
  bool check_url(const Effects& fx, std::string_view app_name, const std::optional<std::string>& title,
                 const std::optional<std::string>& address);

 private:
  using Window = std::pair<std::string, std::optional<std::string>>;
  // set_state, telling whether this call changed the state.
  bool change_state(const Effects& fx, GuardState next, std::optional<std::string> reason);

  mutable std::mutex window_mutex_;
  std::optional<Window> last_blinded_window_;
  mutable std::mutex timer_mutex_;
  std::optional<int64_t> clear_since_ns_;  // monotonic
  mutable std::mutex state_mutex_;
  GuardState state_ = GuardState::Off;
  std::atomic<bool> user_paused_{false};
};

}  // namespace guard
