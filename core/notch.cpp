#include "core/notch.h"

#include <errno.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "core/json.h"
#include "core/text.h"

namespace notch {

// placeholder: the notch window owns the payload of "notch-notify"; until it
// exists this sends the kind, title and text and nothing more.
void notify(const EmitFn& emit, std::string_view kind, std::string_view title, std::string_view text) {
  if (!emit) return;
  jsonx::ordered_json payload;
  payload["kind"] = kind;
  payload["title"] = title;
  payload["text"] = text;
  emit("notch-notify", jsonx::dump(payload));
}

std::string clean_user_name(std::string_view name) { return text::first_chars(text::trim(name), 40); }

std::string first_name_from_gecos(std::string_view gecos) {
  if (!text::is_valid_utf8(gecos)) return {};
  auto words = text::split_white(gecos.substr(0, gecos.find(',')));
  return words.empty() ? std::string() : words.front();
}

std::string system_first_name() {
  // Read without a child process: the account database answers directly.
  static const std::string name = [] {
    struct passwd pw {};
    struct passwd* found = nullptr;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    int rc;
    while ((rc = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found)) == ERANGE && buf.size() < (1u << 20))
      buf.resize(buf.size() * 2);
    if (rc != 0 || !found || !pw.pw_gecos) return std::string();
    return first_name_from_gecos(pw.pw_gecos);
  }();
  return name;
}

std::string user_first_name(const std::optional<std::string>& stored_user_name) {
  if (stored_user_name) {
    std::string stored = text::trim(*stored_user_name);
    if (!stored.empty()) return stored;
  }
  return system_first_name();
}

}  // namespace notch
