#pragma once
// The X and LinkedIn sites: their host names and the page path of an
// address on them. The capture engine and the post readers share these.
#include <optional>
#include <string>
#include <string_view>

namespace sites {

// The X site's current host (used in built post addresses) and its former
// one, which the capture engine still accepts.
inline constexpr std::string_view kXHost = "x.com";
inline constexpr std::string_view kXFormerHost = "twitter.com";
inline constexpr std::string_view kLinkedinHost = "linkedin.com";
// The host form of built LinkedIn addresses.
inline constexpr std::string_view kLinkedinWebHost = "www.linkedin.com";

// The path of an http(s) address on the X site (an optional "www." before
// the host): the rest after the host, cut at the first "?" or "#", without
// trailing slashes; may be empty. None for any other address.
std::optional<std::string> x_path(std::string_view address);
// The same for the LinkedIn site.
std::optional<std::string> linkedin_path(std::string_view address);

}  // namespace sites
