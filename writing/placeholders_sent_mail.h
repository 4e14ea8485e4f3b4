#pragma once
// What the writing voice learns from an e-mail that went out, until the
// voice-draft bookkeeping arrives.
#include <string_view>

namespace storage {
class Storage;
}

namespace your_voice {

// placeholder: records nothing about the sent body.
void match_gmail_draft(const storage::Storage& store, std::string_view body);

}  // namespace your_voice
