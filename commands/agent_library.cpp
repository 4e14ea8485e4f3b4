// The Library commands on the blocking pool (every one waits on the back end
// or on files).
#include "commands/agent_library.h"

#include "agents/client.h"
#include "agents/saves.h"
#include "commands/registry.h"
#include "core/base64.h"
#include "platform/file_manager.h"

namespace commands {

using ojson = nlohmann::ordered_json;

namespace {

ojson items_json(const std::vector<agents::LibraryItem>& items) {
  ojson out = ojson::array();
  for (const auto& item : items) out.push_back(agents::to_json(item));
  return out;
}

Result<ojson> item_json(Result<agents::LibraryItem> item) {
  if (!item) return fail(item.error());
  return agents::to_json(*item);
}

}  // namespace

Result<std::string> library_picture_url(const agents::LibraryFile& file) {
  if (!file.mime.starts_with("image/") || file.mime.find("svg") != std::string::npos) return fail("not an image");
  return "data:" + file.mime + ";base64," + base64::encode(file.bytes);
}

Result<std::string> agent_library_save_body(std::string_view agent_id, std::string_view item_id, std::string_view name) {
  auto file = TRY(agents::fetch_library_file(agent_id, item_id));
  auto folder = TRY(agents::saves_folder());
  auto saved = TRY(agents::save_new_file(folder, name, file.bytes));
  file_manager::show_item(saved);
  return saved.string();
}

void register_agent_library(Registry& r) {
  using S = std::string;
  r.add(
      "agent_library", Exec::blocking,
      [](S id) -> Result<ojson> { return items_json(TRY(agents::agent_library(id))); }, arg<S>("id"));
  r.add(
      "agent_library_add_text", Exec::blocking,
      [](S id, S kind, S name, S value) { return item_json(agents::add_library_text(id, kind, name, value)); },
      arg<S>("id"), arg<S>("kind"), arg<S>("name"), arg<S>("value"));
  r.add(
      "agent_library_add_path", Exec::blocking,
      [](S id, S path) { return item_json(agents::add_library_path(id, path)); }, arg<S>("id"), arg<S>("path"));
  r.add(
      "agent_library_add_file", Exec::blocking,
      [](S id, S name, S b64) { return item_json(agents::upload_library_file(id, name, b64)); }, arg<S>("id"),
      arg<S>("name"), arg<S>("bytesB64"));
  r.add(
      "agent_library_remove", Exec::blocking, [](S id, S item) { return agents::remove_library_item(id, item); },
      arg<S>("id"), arg<S>("item"));
  r.add(
      "agent_library_file", Exec::blocking,
      [](S id, S item) -> Result<S> { return library_picture_url(TRY(agents::fetch_library_file(id, item))); },
      arg<S>("id"), arg<S>("item"));
  r.add(
      "agent_library_save", Exec::blocking,
      [](S id, S item, S name) { return agent_library_save_body(id, item, name); }, arg<S>("id"), arg<S>("item"),
      arg<S>("name"));
}

}  // namespace commands
