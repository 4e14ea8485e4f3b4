#include "models/endpoints.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>
#include <utility>

#include "core/json.h"
#include "models/backend.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/http.h"

#ifndef QUILLET_AGENTS_PUBLIC_KEY
#define QUILLET_AGENTS_PUBLIC_KEY ""
#endif

namespace endpoints {
namespace {
std::mutex g_mutex;

// The build's agents key; NIMBO_OPENAI_URL moves the model interface's
// address (a local gateway, or a test's loopback server); the HTTP client
// still refuses plain http beyond this machine.
Table from_environment() {
  Table t;
  t.agents_public_key = text::trim(QUILLET_AGENTS_PUBLIC_KEY);
  if (const char* v = std::getenv("NIMBO_OPENAI_URL"); v && *v) {
    std::string_view url(v);
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    if (!url.empty()) t.openai = std::string(url);
  }
  if (const char* path = std::getenv("QUILLET_ENDPOINTS"); path && *path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    auto taken = in ? apply_override_file(t, buf.str()) : Result<Table>(fail("the file could not be read"));
    if (taken) {
      t = std::move(*taken);
      vlog::info("endpoints", "addresses taken from QUILLET_ENDPOINTS");
    } else {
      vlog::info("endpoints", "ignored QUILLET_ENDPOINTS: {}", taken.error());
    }
  }
  return t;
}

Table& table() {
  static Table t = from_environment();
  return t;
}
}  // namespace

namespace {
// Whether the address is http:// or https:// to a loopback host.
bool loopback_address(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("http://")) rest = url.substr(7);
  else if (url.starts_with("https://")) rest = url.substr(8);
  else return false;
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  if (host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    host = host.substr(1, close - 1);
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  return http::is_loopback_host(host);
}
}  // namespace

Result<Table> apply_override_file(Table t, std::string_view json_text) {
  auto parsed = jsonx::parse_strict(json_text);
  if (!parsed || !parsed->is_object()) return fail("it is not one JSON object");
  const std::pair<const char*, std::string Table::*> fields[] = {
      {"backend", &Table::backend},
      {"openai", &Table::openai},
      {"openai_socket", &Table::openai_socket},
      {"deepgram", &Table::deepgram},
      {"deepgram_socket", &Table::deepgram_socket},
      {"google_accounts", &Table::google_accounts},
      {"google_oauth", &Table::google_oauth},
      {"google_api", &Table::google_api},
      {"google_gmail_api", &Table::google_gmail_api},
      {"google_people_api", &Table::google_people_api},
      {"gmail_web", &Table::gmail_web},
      {"calendly_api", &Table::calendly_api},
      {"calendly_auth", &Table::calendly_auth},
      {"maker_site", &Table::maker_site},
      {"google_slides_api", &Table::google_slides_api},
      {"google_docs_web", &Table::google_docs_web},
      {"github_web", &Table::github_web},
      {"github_api", &Table::github_api},
      {"cursor_api", &Table::cursor_api},
      {"edits_mcp", &Table::edits_mcp},
      {"supermemory_api", &Table::supermemory_api},
      {"supermemory_oauth", &Table::supermemory_oauth},
      {"supermemory_mcp", &Table::supermemory_mcp},
      {"google_docs_api", &Table::google_docs_api},
      {"google_sheets_api", &Table::google_sheets_api},
      {"google_sheets_web", &Table::google_sheets_web},
      {"update_manifest", &Table::update_manifest},
  };
  for (const auto& [key, value] : parsed->items()) {
    if (key == "update_public_key") {
      // A key is no address: it may only come with a manifest that the
      // same file moved to loopback, so no file can swap the real key.
      if (!parsed->contains("update_manifest")) return fail("\"update_public_key\" needs \"update_manifest\"");
      if (!value.is_string()) return fail("\"{}\" is not text", key);
      t.update_public_key = value.get<std::string>();
      continue;
    }
    std::string Table::*field = nullptr;
    for (const auto& [name, f] : fields)
      if (key == name) field = f;
    if (!field) return fail("it names an unknown address \"{}\"", key);
    if (!value.is_string()) return fail("\"{}\" is not text", key);
    std::string url = value.get<std::string>();
    while (!url.empty() && url.back() == '/') url.pop_back();
    // Socket addresses are checked in their http form.
    std::string as_http = url.starts_with("ws://") ? "http://" + url.substr(5)
                          : url.starts_with("wss://") ? "https://" + url.substr(6) : url;
    if (!loopback_address(as_http)) return fail("\"{}\" is not a loopback address", key);
    t.*field = std::move(url);
  }
  if (parsed->contains("supermemory_api") && !parsed->contains("supermemory_oauth"))
    t.supermemory_oauth = t.supermemory_api + "/api/auth/oauth2";
  return t;
}

std::string signin_base() {
  const char* env = std::getenv("NIMBO_PROXY_URL");
  if (env && !text::trim(env).empty()) return backend::base_url();
  return get().maker_site;
}

std::string signed_in_page() { return get().maker_site + "/signed-in"; }

Table get() {
  std::lock_guard lock(g_mutex);
  return table();
}

void set(Table t) {
  std::lock_guard lock(g_mutex);
  table() = std::move(t);
}

}  // namespace endpoints
