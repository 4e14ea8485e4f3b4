#pragma once
// The tools that read the user's Gmail, calendar, contacts and Drive as the
// app keeps them (the live Gmail search aside), and the lines they write.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/memory_tools.h"

namespace google_sync {
struct Mail;
}
namespace storage::google {
struct GcalEvent;
struct GdriveFile;
}  // namespace storage::google

namespace memory_tools {

// ---- Mail ----

std::string mail(const storage::Storage& store, const json& args, int64_t now);
// The read messages one after another, each body cut to limit characters,
// joined with a blank line.
std::string mail_read_text(const std::vector<google_sync::Mail>& messages, size_t limit);
// The trimmed value of the first line of a stored mail that starts with the
// prefix ("From:", "Subject:"); empty when none does.
std::string header_value(std::string_view text, std::string_view prefix);

// ---- Calendar, contacts and documents ----

std::string calendar(const storage::Storage& store, const json& args, int64_t now);
std::string calendar_line(const storage::google::GcalEvent& event, int64_t now);

// The note for a contact's address, when one of the user's family names is
// in it.
using FamilyNote = std::function<std::optional<std::string>(std::string_view email)>;
std::string contacts(const storage::Storage& store, const json& args);
std::string contacts(const storage::Storage& store, const json& args, const FamilyNote& family_note);

std::string documents(const storage::Storage& store, const json& args);
std::string document_line(const storage::google::GdriveFile& file);

}  // namespace memory_tools
