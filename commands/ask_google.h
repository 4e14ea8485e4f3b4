#pragma once
// What the ask road reads of the user's Google account while it answers:
// the Calendar, Contacts and mail tools, the Gmail search and the Drive
// files the plan names, as prompt blocks and answer sources.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "google/gmail.h"
#include "loops/ask_plan.h"
#include "storage/events/events.h"
#include "storage/google/google.h"

namespace storage {
class Storage;
}
namespace vector_store {
struct VectorStore;
}

namespace commands {

struct GoogleReads {
  std::string blocks;                    // "FROM …:\n…\n\n" in plan order
  std::vector<storage::Event> sources;   // captured Gmail events and unstored mails and files
  bool found = false;                    // a read found what it was asked for
};

// The unstored source event of a mail (its thread's web link, in the
// account's mailbox when the account is known) and of a Drive file.
storage::Event mail_source(const google_sync::Mail& mail, std::string_view account);
storage::Event drive_source(const storage::google::GdriveFile& file);

// The reads the plan lists, one after another in its order, the typed
// tools run through memory_tools::run_tool.
GoogleReads google_reads(const storage::Storage& db, const vector_store::VectorStore& vectors,
                         const ask_plan::Plan& plan, int64_t now_ms);
// The same with the tools run by `run` (a tool's name and arguments to its
// text): the tools that stand behind the reads are given by the caller.
using ToolRun = std::function<std::string(std::string_view name, const nlohmann::json& args)>;
GoogleReads google_reads(const storage::Storage& db, const ask_plan::Plan& plan, int64_t now_ms, const ToolRun& run);

}  // namespace commands
