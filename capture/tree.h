#pragma once
// Reading one window of another app into text: the tree walk with its
// limits, the chat rules that annotate each text with sender, direction
// and conversation, and the helpers that find web areas and windows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/capture_rules.h"
#include "platform/atspi.h"

namespace capture {

struct AnnotatedFragment {
  std::string text;
  std::optional<std::string> sender;
  std::optional<std::string> label;
  std::optional<std::string> thread;
  std::optional<std::string> stamp_label;
  uint64_t seq = 0;
  std::optional<std::string> direction;  // "incoming" or "outgoing"
  bool in_thread = false;
};

// The message a mail app's window shows: its header's fields and its body.
struct MailMessage {
  std::string from;                     // "Name <address>", the name or the address as shown
  std::optional<std::string> sender;    // the display name, else the address
  std::optional<std::string> address;   // the sender's address, when shown
  std::vector<std::string> to, cc;
  std::optional<std::string> date;      // as the app shows it
  std::optional<std::string> subject;
  std::string body;
};

struct WindowRead {
  std::vector<std::string> texts;
  std::vector<AnnotatedFragment> fragments;
  std::vector<std::string> self_names;
  std::optional<std::string> thread;
  std::optional<std::string> page_url;
  uint64_t nodes = 0;
  uint64_t web_area_fragments = 0;
  double text_area = 0;
  bool timed_out = false;
  // The read's stop said so before it was through: what it holds is a part
  // of the window only, and not to be stored.
  bool stopped = false;
  std::optional<bool> group;
  // A password entry was on screen (its text is never read).
  bool secure_field = false;
  // The role of the first native document the window shows
  // ("AXDocumentSpreadsheet", "AXDocumentPresentation", "AXDocumentText").
  std::optional<std::string> document_role;
  // The window shows a conversation (see `read_window_tree`): only then
  // are its pieces filed as messages.
  bool shows_conversation = false;
  // Set by `read_app_window` when the window shows a mail message.
  std::optional<MailMessage> mail;
};

// Walk limits.
inline constexpr uint64_t kMaxNodes = 4000;
// The whole read (read-ahead and walk) stops this long after it started:
// reading another app blocks on that app.
inline constexpr int64_t kMaxWalkNs = 4'000'000'000;
// The read-ahead's share of it, so the walk over what was read ahead (fast)
// still has time left.
inline constexpr int64_t kMaxPrefetchNs = 3'000'000'000;
inline constexpr int kMaxChildDepth = 24;

// What becomes of a piece with no sender of its own once another piece has
// one.
enum class Senderless {
  // A chat: inside the message list it belongs to the message before it
  // (a message's second paragraph); outside it is the page's chrome and
  // left out.
  InThreadOnly,
  // A mail app's window: every piece is the shown message's, and one after
  // a piece with a sender is that piece's.
  All,
};
// `stop`, asked between calls, ends the read early (`stopped`).
WindowRead read_window_tree(ax::Accessibility& ax, const ax::Element& window,
                            Senderless senderless = Senderless::InThreadOnly, const ax::ReadStop& stop = {});
std::vector<ax::Element> find_web_areas(ax::Accessibility& ax, const ax::Element& window);
std::vector<ax::Element> app_windows(ax::Accessibility& ax, const ax::Element& app);
std::optional<std::pair<ax::Element, WindowRead>> read_slack_windows(ax::Accessibility& ax, const ax::Element& app,
                                                                     std::optional<std::string_view> bundle_id);

// The chat rules' pure text tests.
std::optional<std::string> direction_from_classes(const std::vector<std::string>& classes,
                                                  const std::optional<std::string>& description);
std::optional<std::string> teams_chat_title(std::string_view title);
bool member_count_line(std::string_view text);
std::optional<std::pair<std::string, bool>> thread_from_prompt(std::string_view description);
bool looks_like_name(std::string_view text);
// The sender of an X direct-message article from its title ("Ann 10:42 PM"
// -> "Ann").
std::optional<std::string> x_dm_sender(std::string_view title);
// An http or https address with a host. Only such a page address is
// stored: an app's own scheme for the view its web engine shows (a mail
// app's "mail://local/Inbox/...?mode=0", a help viewer's list) names
// nothing a person can open outside that app.
bool is_web_address(std::string_view address);
// The address is an X direct-message page.
bool is_x_dm_address(std::string_view address);

}  // namespace capture
