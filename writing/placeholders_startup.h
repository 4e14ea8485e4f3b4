#pragma once
// Writing-voice duties the housekeeping calls, until drafts arrive.
namespace storage {
class Storage;
}

namespace your_voice {
// placeholder: learns from what the user sent after a draft.
void learn_from_sent(const storage::Storage& db);
}  // namespace your_voice
