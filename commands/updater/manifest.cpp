// The release manifest and version order of the update check.
#include "commands/updater/manifest.h"

#include <algorithm>
#include <cctype>

#include "core/json.h"
#include "core/text.h"
#include "core/timeref.h"

namespace updater {
namespace {

std::vector<std::string> split_dots(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    out.emplace_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

bool numeric(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<long long> number(std::string_view s) {
  if (!numeric(s) || (s.size() > 1 && s[0] == '0') || s.size() > 18) return std::nullopt;
  return std::stoll(std::string(s));
}

std::optional<std::vector<std::string>> identifiers(std::string_view s, bool pre) {
  std::vector<std::string> out;
  for (const auto& id : split_dots(s)) {
    if (id.empty()) return std::nullopt;
    for (char c : id)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return std::nullopt;
    if (pre && numeric(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    out.push_back(id);
  }
  return out;
}

int compare_ids(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool na = numeric(a[i]), nb = numeric(b[i]);
    if (na && nb) {
      if (a[i].size() != b[i].size()) return a[i].size() < b[i].size() ? -1 : 1;
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    } else if (na != nb) {
      return na ? -1 : 1;
    } else if (a[i] != b[i]) {
      return a[i] < b[i] ? -1 : 1;
    }
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return 0;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  Version v;
  v.text = std::string(text);
  std::string_view core = text;
  if (size_t plus = core.find('+'); plus != std::string_view::npos) {
    auto b = identifiers(core.substr(plus + 1), false);
    if (!b) return std::nullopt;
    v.build = *b;
    core = core.substr(0, plus);
  }
  if (size_t dash = core.find('-'); dash != std::string_view::npos) {
    auto p = identifiers(core.substr(dash + 1), true);
    if (!p) return std::nullopt;
    v.pre = *p;
    core = core.substr(0, dash);
  }
  auto parts = split_dots(core);
  if (parts.size() != 3) return std::nullopt;
  auto ma = number(parts[0]), mi = number(parts[1]), pa = number(parts[2]);
  if (!ma || !mi || !pa) return std::nullopt;
  v.major = *ma;
  v.minor = *mi;
  v.patch = *pa;
  return v;
}

int compare(const Version& a, const Version& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (int c = compare_ids(a.pre, b.pre)) return c;
  return compare_ids(a.build, b.build);
}

Result<Release> parse_manifest(std::string_view body) {
  // A repeated key anywhere is refused by the strict reader.
  auto parsed = jsonx::parse_strict(body);
  if (!parsed) return fail("the answer is not a release manifest: {}", parsed.error());
  if (!parsed->is_object()) return fail("the answer is not a release manifest");
  const auto& m = *parsed;
  if (m.contains("version") && m.contains("name")) return fail("duplicate field `version`");
  const char* vkey = m.contains("version") ? "version" : "name";
  auto vit = m.find(vkey);
  if (vit == m.end()) return fail("the `version` field was not set on the updater response");
  if (!vit->is_string()) return fail("invalid value for `version`");
  auto version = parse_version(vit->get<std::string>());
  if (!version) return fail("invalid value for `version`: {}", vit->get<std::string>());
  Release r;
  r.version = *version;
  if (auto n = m.find("notes"); n != m.end() && n->is_string()) r.notes = n->get<std::string>();
  if (auto d = m.find("pub_date"); d != m.end() && !d->is_null()) {
    if (!d->is_string() || !timeref::parse_rfc3339(d->get<std::string>()))
      return fail("invalid value for `pub_date`: {}", d->is_string() ? d->get<std::string>() : d->dump());
  }
  const jsonx::json* entry = &m;
  if (auto p = m.find("platforms"); p != m.end()) {
    if (!p->is_object()) return fail("invalid value for `platforms`");
    // This build is a source build: only the signed source archive applies.
    auto e = p->find("linux-source");
    if (e == p->end() || !e->is_object()) return fail("the update has no entry for linux-source");
    entry = &*e;
  }
  auto url = entry->find("url");
  if (url == entry->end() || !url->is_string()) return fail("the `url` field was not set on the updater response");
  auto sig = entry->find("signature");
  if (sig == entry->end() || !sig->is_string())
    return fail("the `signature` field was not set on the updater response");
  r.url = url->get<std::string>();
  r.signature = sig->get<std::string>();
  return r;
}

}  // namespace updater
