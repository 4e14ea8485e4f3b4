#pragma once
// The notch banner's notices.
#include <functional>
#include <string>
#include <string_view>

namespace notch {

// Sends one window event to all windows: event name and JSON text.
using EmitFn = std::function<void(std::string_view event, const std::string& payload_json)>;

// Shows a short notice in the notch banner ("notch-notify" to all windows).
void notify(const EmitFn& emit, std::string_view kind, std::string_view title, std::string_view text);

}  // namespace notch
