// The X and LinkedIn site tests.
#include "core/site_paths.h"

#include <initializer_list>

namespace capture {
namespace {

std::optional<std::string> site_path(std::string_view address, std::initializer_list<std::string_view> hosts) {
  std::string_view a = address;
  if (a.starts_with("https://")) a.remove_prefix(8);
  else if (a.starts_with("http://")) a.remove_prefix(7);
  else return std::nullopt;
  if (a.starts_with("www.")) a.remove_prefix(4);
  for (auto h : hosts) {
    if (!a.starts_with(h)) continue;
    std::string_view rest = a.substr(h.size());
    if (!rest.empty() && rest[0] != '/' && rest[0] != '?' && rest[0] != '#') continue;
    if (auto p = rest.find_first_of("?#"); p != std::string_view::npos) rest = rest.substr(0, p);
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    return std::string(rest);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> is_x_site(std::string_view address) { return site_path(address, {kXHost, kXFormerHost}); }
std::optional<std::string> is_linkedin_site(std::string_view address) { return site_path(address, {kLinkedinHost}); }

}  // namespace capture
