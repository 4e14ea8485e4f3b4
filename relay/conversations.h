#pragma once
// Pure recognisers of the messaging module: which mail or messaging app a
// window belongs to, inbox titles, acknowledgements, AI-assistant pages and
// business-like sender names. None touches storage.
#include <optional>
#include <string>
#include <string_view>

namespace conversations {

// The text without U+200B..U+200F, U+202A..U+202E, U+2066..U+2069, U+FEFF.
std::string strip_invisible(std::string_view text);

// A title split at " - " where a part before the last holds an e-mail
// address and the following part's last word is "mail".
bool mail_address_title(std::string_view title);

// The app is a mail client, or the title names a web-mail service or inbox.
bool is_mail_app(std::string_view app, std::string_view title);

// The title is a messaging inbox ("(12) Inbox", "Messages"), not one chat.
bool is_inbox_title(std::string_view title);

// The display name of the messaging or web app an app name or window title
// names ("WhatsApp", "Gmail", "X", ...), or none.
std::optional<std::string> messaging_app_name(std::string_view name);

// A bare acknowledgement or short reaction ("ok", "got it", "theek hai").
bool is_acknowledgement(std::string_view text);

// The address is an AI assistant's chat page (X's assistant included).
bool is_assistant_chat_url(std::string_view url);

// The sender name reads as a business ("Acme Pvt Ltd", "HDFC Bank").
bool sender_reads_as_business(std::string_view name);

}  // namespace conversations
