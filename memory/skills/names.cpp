// Skill names, ids and folders, the strict readers and the file writer the
// other skill sources share.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "core/accounts.h"
#include "core/json.h"
#include "core/text.h"
#include "memory/skills/inner.h"
#include "memory/skills/skills.h"

namespace skills::inner {

std::string found_text(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", value.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<uint64_t>());
    case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", value.get<double>());
    case nlohmann::json::value_t::string: return "string " + text::quoted(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    default: return "map";
  }
}

Result<nlohmann::json> parse_record(std::string_view text) {
  auto parsed = jsonx::parse_strict(text);
  if (!parsed) {
    // The strict reader names a repeated key in quotes; records say which
    // field was given twice.
    constexpr std::string_view repeated = "The JSON repeats the key \"";
    const std::string& e = parsed.error();
    if (e.starts_with(repeated)) {
      const auto end = e.rfind("\" in one object.");
      if (end != std::string::npos && end >= repeated.size())
        return fail("duplicate field `{}`", e.substr(repeated.size(), end - repeated.size()));
    }
    return fail(e);
  }
  return std::move(*parsed);
}

Result<std::string> text_member(const nlohmann::json& object, std::string_view key, bool required) {
  auto it = object.find(key);
  if (it == object.end()) {
    if (required) return fail("missing field `{}`", key);
    return std::string();
  }
  if (!it->is_string()) return fail("invalid type: {}, expected a string", found_text(*it));
  return it->get<std::string>();
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

bool is_link(const std::filesystem::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::optional<std::tm> local_time(int64_t ms) {
  // Whole seconds towards the past, so times before 1970 stay in their second.
  const std::time_t secs = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  std::tm tm{};
  if (!localtime_r(&secs, &tm)) return std::nullopt;
  return tm;
}

std::string unexpected_folder(std::string_view id) {
  return fmt::format("The skill {} names an unexpected folder.", text::quoted(id));
}

}  // namespace skills::inner

namespace skills {

ordered_json to_json(const Source& source) {
  return ordered_json{{"kind", source.kind}, {"key", source.key}, {"label", source.label},
                      {"platform", source.platform}};
}

std::string source_text(const Source& source) { return jsonx::dump(to_json(source)); }

Result<Source> source_from_text(std::string_view text) {
  auto j = TRY(inner::parse_record(text));
  if (!j.is_object()) return fail("invalid type: {}, expected struct Source", inner::found_text(j));
  Source s;
  s.kind = TRY(inner::text_member(j, "kind", true));
  s.key = TRY(inner::text_member(j, "key", true));
  s.label = TRY(inner::text_member(j, "label", true));
  s.platform = TRY(inner::text_member(j, "platform", false));
  return s;
}

std::string slug(std::string_view text) {
  const std::string lower = text::to_lower(text);
  std::string out;
  for (size_t i = 0; i < lower.size();) {
    const int32_t c = text::decode_next(lower, i);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  if (out.size() > 48) out.resize(48);
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

std::string skill_id(const Source& source) {
  if (source.kind == "voice" || source.kind == "taste")
    return source.platform == "linkedin" ? source.kind + "-linkedin" : source.kind;
  if (source.kind == "style") return "style-" + slug(source.key);
  std::string s = slug(source.label);
  if (s.empty()) s = slug(source.key);
  return "pattern-" + s;
}

std::string yaml_quote(std::string_view text) {
  std::string out = "\"";
  bool first = true;
  for (const auto& word : text::split_white(text)) {
    if (!first) out += ' ';
    first = false;
    for (char c : word) {
      if (c == '\\') out += "\\\\";
      else if (c == '"') out += "\\\"";
      else out += c;
    }
  }
  return out + "\"";
}

std::string shorten(std::string_view text, size_t max) {
  if (text::char_count(text) <= max) return std::string(text);
  std::string cut = text::first_chars(text, max);
  if (auto space = cut.rfind(' '); space != std::string::npos) cut.resize(space);
  return cut + "\u2026";
}

std::string normalized_text(std::string_view text) {
  std::string out;
  for (const auto& word : text::split_white(text::to_lower(text))) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

std::string platform_of(std::string_view key) {
  return text::ascii_iequal(text::trim(key), "linkedin") ? "linkedin" : "x";
}

std::filesystem::path root_dir() { return accounts::data_dir() / "skills"; }

Result<std::filesystem::path> folder_of(const storage::Storage& store, const std::filesystem::path& root,
                                        std::string_view id) {
  auto folder = storage::skill_folder(store, id);
  if (!folder) return fail("There is no skill {}.", text::quoted(id));
  bool plain = !folder->empty();
  for (char c : *folder)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) plain = false;
  if (!plain) return fail(inner::unexpected_folder(id));
  const auto path = root / *folder;
  // A link would lead the skill's files somewhere the folder name does not say.
  if (inner::is_link(path) || inner::is_link(path / "versions")) return fail(inner::unexpected_folder(id));
  return path;
}

Result<void> write_file(const std::filesystem::path& path, std::string_view contents) {
  auto sibling = path;
  sibling.replace_extension("writing");
  const int fd = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("could not write {}: {}", path.string(), std::strerror(errno));
  size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return fail("could not write {}: {}", path.string(), std::strerror(e));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return fail("could not write {}: {}", path.string(), std::strerror(errno));
  if (::rename(sibling.c_str(), path.c_str()) != 0)
    return fail("could not write {}: {}", path.string(), std::strerror(errno));
  return {};
}

std::optional<int64_t> version_of_name(std::string_view file_name) {
  const std::string name = text::sanitize_utf8(file_name);
  if (name.size() < 9 || !name.starts_with("SKILL.") || !name.ends_with(".md")) return std::nullopt;
  std::string_view middle = std::string_view(name).substr(6, name.size() - 9);
  // One sign at most: "+7" and "-2" read, "+-2" does not.
  if (!middle.empty() && middle.front() == '+') {
    middle.remove_prefix(1);
    if (!middle.empty() && middle.front() == '-') return std::nullopt;
  }
  if (middle.empty()) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(middle.data(), middle.data() + middle.size(), v);
  if (ec != std::errc() || end != middle.data() + middle.size()) return std::nullopt;
  return v;
}

}  // namespace skills
