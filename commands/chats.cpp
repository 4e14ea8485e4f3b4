#include "commands/chats.h"

#include "core/shell_services.h"
#include "core/clock.h"
#include "core/text.h"
#include "storage/sessions/sessions.h"
#include "storage/storage.h"

namespace commands {

namespace {
constexpr int64_t kChatListLimit = 60;
constexpr size_t kTitleChars = 80;

}  // namespace

jsonx::ordered_json chat_json(const storage::ChatSummary& chat) {
  jsonx::ordered_json o;
  o["id"] = chat.id;
  o["title"] = chat.title;
  o["started_at"] = chat.started_at;
  o["updated_at"] = chat.updated_at;
  return o;
}

Result<std::string> start_chat_body(const storage::Storage& db) {
  const int64_t now = vclock::get().now_ms();
  auto id = storage::open_session(db, "Quillet", "chat", now);
  // An id without its row would send the page into a chat that does not
  // exist.
  if (!id) return fail("could not start a new chat");
  storage::close_session(db, *id, now);
  storage::update_session_title(db, *id, "New chat");
  return *id;
}

void rename_chat_body(shell::App& app, const storage::Storage& db, std::string_view chat_id, std::string_view title) {
  std::string cut = text::first_chars(text::trim(title), kTitleChars);
  if (cut.empty()) return;
  storage::update_session_title(db, chat_id, cut);
  (void)app.emit("chats-changed");
}

bool delete_chat_body(shell::App& app, const storage::Storage& db, std::string_view chat_id) {
  bool deleted = storage::delete_chat(db, chat_id);
  if (deleted) (void)app.emit("chats-changed");
  return deleted;
}

void hide_quick_ask_body(shell::App& app) {
  if (app.has_window("quickask")) (void)app.hide_window("quickask");
}

void open_main_view_body(shell::App& app, std::string_view view) {
  // Called from the pool: the window itself moves on the main thread.
  shell::request_open_main_window(app);
  (void)app.emit("navigate", std::string(view));
}

void open_chat_in_main_body(shell::App& app, std::string_view chat_id) {
  hide_quick_ask_body(app);
  shell::open_main_window(app);
  (void)app.emit("navigate", "today");
  (void)app.emit("open-chat", std::string(chat_id));
}

void register_chats(Registry& r) {
  using StoragePtr = std::shared_ptr<storage::Storage>;
  const auto storage = state_param<storage::Storage>("storage");
  r.add(
      "list_chats", Exec::pool,
      [](StoragePtr db) {
        jsonx::ordered_json list = jsonx::ordered_json::array();
        for (const auto& chat : storage::list_chats(*db, kChatListLimit)) list.push_back(chat_json(chat));
        return list;
      },
      storage);
  r.add(
      "start_chat", Exec::pool, [](StoragePtr db) { return start_chat_body(*db); }, storage);
  r.add(
      "rename_chat", Exec::pool,
      [](shell::App* app, StoragePtr db, std::string chat_id, std::string title) {
        rename_chat_body(*app, *db, chat_id, title);
      },
      app_param(), storage, arg<std::string>("chatId"), arg<std::string>("title"));
  r.add(
      "delete_chat", Exec::pool,
      [](shell::App* app, StoragePtr db, std::string chat_id) { return delete_chat_body(*app, *db, chat_id); },
      app_param(), storage, arg<std::string>("chatId"));
  r.add(
      "open_main_view", Exec::pool, [](shell::App* app, std::string view) { open_main_view_body(*app, view); },
      app_param(), arg<std::string>("view"));
  r.add("hide_quick_ask", Exec::main, [](shell::App* app) { hide_quick_ask_body(*app); }, app_param());
  r.add(
      "open_chat_in_main", Exec::main,
      [](shell::App* app, std::string chat_id) { open_chat_in_main_body(*app, chat_id); }, app_param(),
      arg<std::string>("chatId"));
}

}  // namespace commands
