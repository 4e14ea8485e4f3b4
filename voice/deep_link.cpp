// The deep-link listener.
#include "voice/deep_link.h"

#include "core/app.h"
#include "core/main_window.h"
#include "core/text.h"

namespace voice {

bool is_absolute_url(std::string_view t) {
  const size_t colon = t.find(':');
  if (colon == 0 || colon == std::string_view::npos || colon + 1 >= t.size()) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(t[0])) return false;
  for (size_t i = 1; i < colon; ++i) {
    const char c = t[i];
    if (!(alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return false;
  }
  const std::string_view rest = t.substr(colon + 1);
  for (size_t i = 0; i < rest.size();) {
    if (text::is_white_space(text::decode_next(rest, i))) return false;
  }
  return true;
}

void deep_link_listener(shell::App& app, const nlohmann::json& payload) {
  if (!payload.is_array()) return;
  for (const auto& link : payload)
    if (!link.is_string() || !is_absolute_url(link.get_ref<const std::string&>())) return;
  // Without windows there is nothing to bring forward; the pages still hear.
  if (!app.headless()) shell::request_open_main_window(app);
  (void)app.emit("navigate", "today");
}

}  // namespace voice
