// Carrying out an approved card: the dispatch by kind, the message copy for
// another app, and opening a page or an installed app.
#include "google/actions_run.h"

#include <mutex>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "platform/child_process.h"
#include "platform/clipboard.h"
#include "platform/desktop_entries.h"
#include "platform/url_opener.h"

namespace actions {
namespace {

std::mutex g_hooks_mutex;
RunHooks g_hooks;

template <class J>
std::string str_of(const J& obj, std::string_view key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(std::string(key));
  if (it == obj.end() || !it->is_string()) return "";
  return it->template get<std::string>();
}

}  // namespace

std::string str_field(const nlohmann::json& obj, std::string_view key) { return str_of(obj, key); }
std::string str_field(const nlohmann::ordered_json& obj, std::string_view key) { return str_of(obj, key); }

void set_run_hooks(RunHooks hooks) {
  std::lock_guard lock(g_hooks_mutex);
  g_hooks = std::move(hooks);
}

RunHooks run_hooks() {
  std::lock_guard lock(g_hooks_mutex);
  return g_hooks;
}

Result<void> open_url(std::string_view url) {
  auto opened = url_opener::open(std::string(url));
  if (!opened) return fail("couldn't open it: {}", opened.error());
  return {};
}

bool open_app(std::string_view name) {
  if (text::trim(name).empty()) return false;
  // Only an installed entry, found by its shown name, is started: the card
  // names an app, never a program path.
  for (const auto& entry : desktop_entries::list()) {
    if (!text::ascii_iequal(entry.name, text::trim(name))) continue;
    auto argv = desktop_entries::launch_argv(entry);
    if (!argv || argv->empty()) return false;
    std::vector<std::string> args(argv->begin() + 1, argv->end());
    return child_process::start(argv->front(), args).has_value();
  }
  return false;
}

Result<RunResult> copy_message(const nlohmann::ordered_json& payload) {
  const std::string message = text::trim(str_field(payload, "text"));
  if (message.empty()) return fail("Write the message first.");
  if (auto held = clip::hold_text(message); !held) return fail("couldn't copy it: {}", held.error());
  auto words = [&](const char* key, const char* otherwise) {
    auto it = payload.find(key);
    return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string(otherwise);
  };
  const std::string to = words("to", "them");
  const std::string app = words("app", "the chat");
  auto in_app = [&] { return fmt::format("Copied. Paste it in your {} chat with {} and send.", app, to); };
  auto by_hand = [&] { return fmt::format("Copied. Paste it in {} to {} and send.", app, to); };
  const std::string url = str_field(payload, "url");
  if (url.size() >= 4 && url.starts_with("http")) return RunResult{open_url(url) ? in_app() : by_hand(), url};
  const std::string app_name = str_field(payload, "open_app");
  if (!app_name.empty()) return RunResult{open_app(app_name) ? in_app() : by_hand(), std::nullopt};
  return RunResult{by_hand(), std::nullopt};
}

Result<RunResult> run(const storage::Storage& store, const Approval& approval, const PendingAction& card,
                      const std::optional<std::string>& choice) {
  if (approval.id() != card.id) return fail("That card wasn't the one approved.");
  const auto& kind = card.kind;
  const auto& payload = card.payload;
  if (kind == "doc") return create_doc(store, payload);
  if (kind == "sheet") return create_sheet(store, payload);
  if (kind == "event") return create_event(store, payload, card.id);
  if (kind == "event_move") return move_event(store, payload);
  if (kind == "event_cancel") return cancel_events(store, payload);
  if (kind == "email") return send_mail(store, card, choice);
  if (kind == "slides" || kind == "deck_update") {
    std::optional<std::string> replace;
    if (kind == "deck_update") {
      auto it = payload.find("replace");
      if (it != payload.end() && it->is_string()) replace = it->get<std::string>();
    }
    auto hooks = run_hooks();
    if (!hooks.build_deck) return fail("Decks can't be built in this version yet.");
    return hooks.build_deck(store, payload, replace);
  }
  if (kind == "message") return copy_message(payload);
  return fail("Quillet can't do {}.", kind);
}

}  // namespace actions
