#pragma once
// What the update endpoint answers: the release manifest, read strictly,
// and the Semantic Versioning order that decides whether it is newer.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace updater {

struct Version {
  long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // dot-separated identifiers
  std::vector<std::string> build;  // build metadata identifiers
  std::string text;                // as parsed, without leading "v"s
};

// "1.2.3", "1.2.3-rc.1+build.5"; leading "v" characters are dropped.
std::optional<Version> parse_version(std::string_view text);
// <0, 0, >0. Build metadata breaks ties (numeric identifiers by value,
// others by byte order, fewer identifiers first), so only versions that
// are written the same compare equal.
int compare(const Version& a, const Version& b);

struct Release {
  Version version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;  // the signature file's text, base64
};

// The manifest body of a 2xx answer. Error: why the check failed.
Result<Release> parse_manifest(std::string_view body);

}  // namespace updater
