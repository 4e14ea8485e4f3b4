#pragma once
// Jobs the conversation path queues for the loop engine: extraction and the
// closing passes over a conversation, a person or one mail.
#include <cstdint>
#include <string_view>

namespace storage {
class Storage;
}

namespace conversations {

// "extract_conversation" a minute from now, unless the same job waits.
void queue_extract_later(const storage::Storage& store, std::string_view conversation_id);
// "extract_conversation" at once, ahead of the later ones.
void queue_extract_now(const storage::Storage& store, std::string_view conversation_id);
// "resolve_tasks" over one conversation, unless the same job waits.
void queue_resolve_tasks(const storage::Storage& store, std::string_view conversation_id);
// "resolve_mail" for one incoming mail, unless the same job waits.
void queue_resolve_mail(const storage::Storage& store, std::string_view sender, std::string_view text, int64_t ts);
// "resolve_tasks_for_person", unless the same job waits.
void queue_resolve_tasks_for_person(const storage::Storage& store, std::string_view person_id);

}  // namespace conversations
