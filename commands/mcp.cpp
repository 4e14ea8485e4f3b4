#include "commands/mcp.h"

#include <exception>
#include <filesystem>

#include "commands/config.h"
#include "connectors/export_rows.h"
#include "connectors/mcp_clients.h"
#include "assistant/mcp_socket.h"
#include "core/clock.h"
#include "core/export_policy.h"
#include "core/log.h"
#include "models/features.h"
#include "storage/loops/loops.h"
#include "storage/mail/mail.h"
#include "storage/storage.h"

namespace commands {

namespace {

constexpr size_t kPreviewRows = 10;

export_::ExportPolicy current_policy(const storage::Storage& db) {
  try {
    return export_::read_policy(db.get_string_setting("export_policy"));
  } catch (const std::exception&) {
    return export_::ExportPolicy::standard;
  }
}

// A settings write; its failure as the error text.
Result<void> write_setting(const storage::Storage& db, std::string_view key, std::string_view value) {
  try {
    db.set_string_setting(key, value);
    return {};
  } catch (const std::exception& e) {
    return fail("{}", e.what());
  }
}

}  // namespace

std::string relay_path() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return "vellory-mcp";
  return (exe.parent_path() / "vellory-mcp").string();
}

Result<void> set_mcp_enabled(shell::App& app, const storage::Storage& db, bool enabled) {
  if (enabled) {
    // The admin's switch holds over the user's: sharing stays closed and the
    // setting as it was.
    if (!features::enabled(db, "mcp")) return fail("Sharing with other apps is switched off for this account.");
    TRY(mcp_socket::start(app));
    return write_setting(db, "mcp_enabled", "true");
  }
  mcp_socket::stop(app);
  return write_setting(db, "mcp_enabled", "false");
}

jsonx::ordered_json get_mcp_status_body(const storage::Storage& db) {
  jsonx::ordered_json out;
  out["running"] = mcp_socket::running();
  out["socket_path"] = mcp_socket::socket_path().string();
  out["policy"] = get_export_policy_body(db);
  out["relay_path"] = relay_path();
  return out;
}

Result<void> connect_mcp_client_body(shell::App& app, const storage::Storage& db, std::string_view id,
                                     const std::string& relay) {
  std::error_code ec;
  if (!std::filesystem::exists(relay, ec))
    return fail("This copy of Quillet is missing the helper other apps use. Reinstall Quillet from {}.",
                shell::AppConfig{}.website);
  TRY(set_mcp_enabled(app, db, true));
  TRY(mcp_clients::connect(id, relay));
  mcp_clients::note_added(db, id, vclock::get().now_ms());
  vlog::info("mcp", "added to {}'s settings", id);
  return {};
}

jsonx::ordered_json mcp_clients_body(const storage::Storage& db) {
  const std::string relay = relay_path();
  mcp_clients::fix_cursor_entry(relay);
  jsonx::ordered_json out;
  out["clients"] = mcp_clients::status(db);
  out["snippet"] = mcp_clients::config_snippet(relay);
  return out;
}

Result<void> set_export_policy_body(const storage::Storage& db, std::string_view policy) {
  const std::string_view stored = policy == "minimal" || policy == "full" ? policy : "standard";
  vlog::info("export", "policy set to {}", stored);
  return write_setting(db, "export_policy", stored);
}

std::string get_export_policy_body(const storage::Storage& db) {
  return std::string(export_::policy_name(current_policy(db)));
}

jsonx::ordered_json preview_export_body(const storage::Storage& db) {
  const auto policy = current_policy(db);
  std::vector<storage::Task> loops;
  try {
    loops = storage::list_tasks(db);
  } catch (const std::exception& e) {
    vlog::info("export", "could not read the loops for the preview: {}", e.what());
  }
  jsonx::ordered_json out;
  out["policy"] = std::string(export_::policy_name(policy));
  out["tasks"] = export_::task_rows(std::move(loops), kPreviewRows, policy);
  out["people"] = mcp_socket::people_rows(db, policy, kPreviewRows);
  auto mail = storage::list_mail_items(db, {"pending", "seen", "kept", "remind_pending"});
  if (!mail) vlog::info("export", "could not read the mail items for the preview: {}", mail.error());
  out["mail"] = export_::mail_rows(std::move(mail).value_or(std::vector<storage::MailItem>{}), kPreviewRows, policy);
  return out;
}

void register_mcp(Registry& r) {
  using Db = std::shared_ptr<storage::Storage>;
  r.add(
      "set_mcp_enabled", Exec::pool,
      [](shell::App* app, Db db, bool enabled) { return set_mcp_enabled(*app, *db, enabled); }, app_param(),
      state_param<storage::Storage>("storage"), arg<bool>("enabled"));
  r.add(
      "get_mcp_status", Exec::pool, [](Db db) { return get_mcp_status_body(*db); },
      state_param<storage::Storage>("storage"));
  r.add(
      "mcp_clients", Exec::blocking, [](Db db) { return mcp_clients_body(*db); },
      state_param<storage::Storage>("storage"));
  r.add(
      "connect_mcp_client", Exec::blocking,
      [](shell::App* app, Db db, std::string id) { return connect_mcp_client_body(*app, *db, id, relay_path()); },
      app_param(), state_param<storage::Storage>("storage"), arg<std::string>("id"));
  r.add(
      "reopen_mcp_client", Exec::blocking, [](std::string id) { return mcp_clients::reopen(id); },
      arg<std::string>("id"));
  r.add(
      "disconnect_mcp_client", Exec::blocking, [](std::string id) { return mcp_clients::disconnect(id); },
      arg<std::string>("id"));
  r.add(
      "get_export_policy", Exec::pool, [](Db db) { return get_export_policy_body(*db); },
      state_param<storage::Storage>("storage"));
  r.add(
      "set_export_policy", Exec::pool,
      [](Db db, std::string policy) { return set_export_policy_body(*db, policy); },
      state_param<storage::Storage>("storage"), arg<std::string>("policy"));
  r.add(
      "preview_export", Exec::pool, [](Db db) { return preview_export_body(*db); },
      state_param<storage::Storage>("storage"));
}

}  // namespace commands
