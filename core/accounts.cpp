#include "core/accounts.h"

#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include <openssl/sha.h>

#include "core/app_paths.h"
#include "core/hash.h"
#include "core/log.h"
#include "core/text.h"

namespace accounts {
namespace {

std::mutex g_mutex;
std::optional<std::string> g_id;

std::string read_account_file() {
  std::ifstream in(app_paths::data_dir() / "account", std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::string key_from_file_text(std::string_view text) {
  const char* ws = " \t\r\n\f\v";
  auto b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return "first";
  auto e = text.find_last_not_of(ws);
  std::string_view key = text.substr(b, e - b + 1);
  for (unsigned char c : key)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return "first";
  return std::string(key);
}

const std::string& current() {
  std::lock_guard lock(g_mutex);
  if (!g_id) g_id = key_from_file_text(read_account_file());
  return *g_id;
}

const std::string& current_id() { return current(); }

void set_current_id(std::string id) {
  std::lock_guard lock(g_mutex);
  g_id = std::move(id);
}

std::string account_key(std::string_view email) { return text::to_lower(text::trim(email)); }

std::string hashed_folder(std::string_view key) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
  return vhash::hex(std::string_view(reinterpret_cast<const char*>(digest), 6));
}

Map load() {
  std::ifstream in(app_paths::data_dir() / "accounts.json", std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  auto v = jsonx::parse_strict(s.str());
  if (!v || !v->is_object()) return {};
  Map out;
  for (const auto& [k, value] : v->items()) out[k] = value;
  return out;
}

std::string map_text(const Map& map) {
  jsonx::json j = jsonx::json::object();
  for (const auto& [k, v] : map) j[k] = v;
  return j.dump(2, ' ', false, jsonx::json::error_handler_t::replace);
}

void save(const Map& map) {
  std::error_code ec;
  std::filesystem::create_directories(app_paths::data_dir(), ec);
  std::ofstream out(app_paths::data_dir() / "accounts.json", std::ios::binary | std::ios::trunc);
  out << map_text(map);
}

namespace {
bool has_first(const Map& map) {
  for (const auto& [k, v] : map)
    if (v.is_string() && v.get<std::string>() == "first") return true;
  return false;
}
}  // namespace

Result<bool> place(std::string_view email) {
  Map map = load();
  const std::string key = account_key(email);
  const std::string& now = current();
  std::string folder;
  if (auto it = map.find(key); it != map.end() && it->second.is_string()) {
    folder = it->second.get<std::string>();
    if (folder == now) return false;
  } else {
    folder = !has_first(map) && now == "first" ? "first" : hashed_folder(key);
    map[key] = folder;
    save(map);
    if (folder == now) return false;
  }
  // A mapped value this program did not write must not walk out of the
  // application folder.
  if (key_from_file_text(folder) != folder) folder = "first";
  auto target = folder == "first" ? app_paths::data_dir() : app_paths::data_dir() / "accounts" / folder;
  std::error_code ec;
  std::filesystem::create_directories(target, ec);
  std::ofstream out(app_paths::data_dir() / "account", std::ios::binary | std::ios::trunc);
  out << folder;
  out.flush();
  if (!out) return fail("could not switch to your data folder: the account file could not be written");
  return true;
}

void keep_current_folder() {
  std::ofstream out(app_paths::data_dir() / "account", std::ios::binary | std::ios::trunc);
  out << current();
}

void claim_first(std::string_view email) {
  if (text::trim(email).empty() || current() != "first") return;
  Map map = load();
  if (has_first(map)) return;
  const std::string key = account_key(email);
  map[key] = "first";
  save(map);
  vlog::info("accounts", "{} owns the first data folder", key);
}

std::filesystem::path data_dir() {
  if (current() == "first") return app_paths::data_dir();
  return app_paths::data_dir() / "accounts" / current();
}

}  // namespace accounts
