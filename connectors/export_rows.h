#pragma once
// The plain rows that leave the app for connected AI tools and exports:
// open loops and mail items, each free text under the export policy.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/export_policy.h"
#include "core/json.h"
#include "storage/loops/loops.h"
#include "storage/mail/mail.h"
#include "storage/people/people.h"
#include "storage/storage.h"

namespace export_ {

// One row per loop whose status is exactly "open", in the given order, at
// most `limit`: id, description, app, contact, deadline, status, kind,
// created_at.
jsonx::ordered_json task_rows(std::vector<storage::Task> loops, size_t limit, ExportPolicy policy);

// One row per item, at most `limit`: id, category, sender, summary, state,
// created_at. The raw excerpt never enters a row.
jsonx::ordered_json mail_rows(std::vector<storage::MailItem> items, size_t limit, ExportPolicy policy);

}  // namespace export_

namespace mcp_socket {

// The people the user deals with whose kind is exactly "person", at most
// `limit`: name, relation (the first settled one, or null), and each settled
// fact as "{name}: {fact}", all under the policy.
jsonx::ordered_json people_rows(const storage::Storage& db, export_::ExportPolicy policy, size_t limit);

}  // namespace mcp_socket
