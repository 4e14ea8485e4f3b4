#include "writing/placeholders_sent_mail.h"

namespace your_voice {

// placeholder: records nothing about the sent body.
void match_gmail_draft(const storage::Storage&, std::string_view) {}

}  // namespace your_voice
