#include "core/accounts.h"

#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "core/app_paths.h"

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

std::filesystem::path data_dir() {
  if (current() == "first") return app_paths::data_dir();
  return app_paths::data_dir() / "accounts" / current();
}

}  // namespace accounts
