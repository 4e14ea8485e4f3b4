#pragma once
// Quoting a name for log lines and messages. Header-only, system headers
// only: vellory-mcp (which links nothing of the app) quotes tool names the
// same way the app does.
#include <cstdio>
#include <string>
#include <string_view>

namespace text {

// The text in double quotes, with quotes, backslashes and control
// characters escaped (\n, \r, \t, \0, \u{1b}), as names are quoted in log
// lines and messages.
inline std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char b[16];
          std::snprintf(b, sizeof b, "\\u{%x}", c);
          out += b;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace text
