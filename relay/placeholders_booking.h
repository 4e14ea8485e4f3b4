#pragma once
// What the meeting brief asks of the mail reader, until it arrives.

namespace storage {
class Storage;
}

namespace mail {
// placeholder: repairs meeting loops moved by mail; whether any changed.
bool restore_moved_meetings(const storage::Storage& store);
}  // namespace mail
