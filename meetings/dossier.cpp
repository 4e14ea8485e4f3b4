// The attendees of a meeting loop, their dossiers and the context blocks
// written about them and about the reader.
#include "meetings/dossier.h"

namespace meeting_brief {

// placeholder: the attendee reader lands with the dossier.
std::vector<Attendee> attendees_for(const storage::Storage&, const storage::Task&) { return {}; }
// placeholder: the free mail domains land with the dossier.
std::optional<std::string> company_domain(std::string_view) { return std::nullopt; }
// placeholder: the free mail domains land with the dossier.
bool is_free_mail_domain(std::string_view) { return false; }
// placeholder: the reader block lands with the dossier.
std::string reader_context(const storage::Storage&, int64_t) { return {}; }

}  // namespace meeting_brief

namespace person_dossier {

// placeholder: the dossier builder lands with the dossier.
Dossier build(const storage::Storage&, const storage::Task&, const meeting_brief::Attendee& attendee, int64_t) {
  Dossier d;
  d.name = attendee.name;
  return d;
}
// placeholder: the dossier text lands with the dossier.
std::string render(const Dossier& d) { return "PERSON: " + d.name + "\n"; }
// placeholder: the quote lands with the dossier.
std::optional<std::string> recent_quote(const Dossier&) { return std::nullopt; }
// placeholder: the label lands with the dossier.
std::string when_label(int64_t) { return {}; }
// placeholder: lands with the dossier.
std::string handle_chars(std::string_view) { return {}; }
// placeholder: lands with the dossier.
std::string slug_chars(std::string_view) { return {}; }

}  // namespace person_dossier

namespace meeting_helper {

// placeholder: the thread block lands with the dossier.
std::string thread_block(const storage::MeetingThread&) { return {}; }
// placeholder: the people block lands with the dossier.
std::string call_memory_block(const storage::Storage&, const vector_store::VectorStore&,
                              const std::vector<std::string>&, const std::optional<storage::MeetingThread>&) {
  return {};
}

}  // namespace meeting_helper
