#pragma once
// Whether an address is on X or LinkedIn, and its path there: the capture
// engine picks the post readers by it and the social store names the page.
#include <optional>
#include <string>
#include <string_view>

namespace capture {

// The X site's current host (used in built post addresses) and its former
// one, still accepted; LinkedIn's host and the host form of its built
// addresses.
inline constexpr std::string_view kXHost = "x.com";
inline constexpr std::string_view kXFormerHost = "twitter.com";
inline constexpr std::string_view kLinkedinHost = "linkedin.com";
inline constexpr std::string_view kLinkedinWebHost = "www.linkedin.com";

// The path after the host (cut at "?" or "#", trailing "/" removed) of an
// http(s) address on x.com or twitter.com (with or without "www."); none
// for any other address.
std::optional<std::string> is_x_site(std::string_view address);
// The same for linkedin.com.
std::optional<std::string> is_linkedin_site(std::string_view address);

}  // namespace capture
