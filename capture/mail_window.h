#pragma once
// Mail apps' windows: the message header (sender, recipients, date,
// subject) read beside the message's body, and a read mail filed as one
// message from its sender; a mail app's window that shows no message (a
// start page, a folder list) is never a conversation.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capture/tree.h"

namespace storage {
class Storage;
}

namespace capture {

// The header of the message a window shows, read outside its web areas;
// none when no sender field is on screen. The body is left empty.
std::optional<MailMessage> read_mail_header(ax::Accessibility& ax, const ax::Element& window);

// `read_window_tree`, and for a mail app's window showing a message, or
// any window showing one with its header above its text, the header too:
// the texts then start with the header's lines ("From: ...",
// "To: ...", "Date: ...", "Subject: ..."), the body follows as one text
// from its sender, `thread` is the subject and `mail` is set.
WindowRead read_app_window(ax::Accessibility& ax, const ax::Element& window, std::string_view app_name,
                           const ax::ReadStop& stop = {});

// Hands a stored read to the conversation path: a message read with its
// header, from any app, as one message from its sender (outgoing when the
// sender is the user), a
// mail app's window without a message as no conversation at all (its
// event is marked structured), and any other window's fragments as chat
// messages.
void file_window_read(const storage::Storage& db, int64_t event_id, std::string_view app_name,
                      const std::optional<std::string>& window_title, std::string_view source_type,
                      const WindowRead& read, int64_t now_ms);

// Hands on a read counted as a recapture: one stored earlier from a mail
// app's window as no message (an import window's preview) is filed when it
// shows now as a message. Any other recapture was filed, or left, already.
void file_recaptured_window_read(const storage::Storage& db, int64_t event_id, std::string_view app_name,
                                 const std::optional<std::string>& window_title, std::string_view source_type,
                                 const WindowRead& read);

}  // namespace capture
