#include "core/json.h"
#include "core/json_list.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace jsonx {
namespace {

// nlohmann prefixes messages with "[json.exception.parse_error.101] ".
std::string reason(const nlohmann::json::exception& e) {
  std::string_view what = e.what();
  if (!what.empty() && what.front() == '[') {
    size_t close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return std::string(what);
}

// Deeper nesting is refused: copying, comparing and writing a value recurse
// once per level, and a few hundred thousand levels of "[" in a reply or a
// file would overflow a thread's stack.
constexpr size_t kMaxDepth = 128;

// One parse with the checks both readers share; duplicate keys are refused
// only when asked.
template <class J>
Result<J> parse_checked(std::string_view text, bool refuse_duplicate_keys) {
  // One set of keys per open object (none for arrays); the callback sees
  // every key before its value, at every depth.
  std::vector<std::optional<std::unordered_set<std::string>>> open;
  std::optional<std::string> repeated;
  bool too_deep = false;
  auto callback = [&](int /*depth*/, typename J::parse_event_t event, J& parsed) -> bool {
    using E = typename J::parse_event_t;
    switch (event) {
      case E::object_start:
      case E::array_start:
        // Returning false keeps the deep part out of the value being built.
        // Nothing is noted for it: the parser reports no end for a part left
        // out, so a note pushed for each of its containers would stay (a
        // line of a million brackets cost 64 MB).
        if (too_deep || open.size() >= kMaxDepth) {
          too_deep = true;
          return false;
        }
        if (event == E::object_start && refuse_duplicate_keys) {
          open.emplace_back(std::unordered_set<std::string>{});
        } else {
          open.emplace_back(std::nullopt);
        }
        return true;
      case E::object_end:
      case E::array_end:
        if (!open.empty()) open.pop_back();
        break;
      case E::key:
        if (!open.empty() && open.back()) {
          const auto& key = parsed.template get_ref<const typename J::string_t&>();
          if (!open.back()->insert(key).second && !repeated) repeated = key;
        }
        break;
      case E::value:
        break;
    }
    return true;
  };
  try {
    J value = J::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true, /*ignore_comments=*/false);
    if (too_deep) return fail("The JSON is nested more than {} levels deep.", kMaxDepth);
    if (repeated) return fail("The JSON repeats the key \"{}\" in one object.", *repeated);
    return value;
  } catch (const nlohmann::json::exception& e) {
    return fail("The text is not valid JSON: {}", reason(e));
  }
}

std::optional<json> try_parse(std::string_view text) {
  auto r = parse_checked<json>(text, /*refuse_duplicate_keys=*/false);
  if (!r) return std::nullopt;
  return std::move(*r);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The bodies of ``` fences in order; the opening fence may carry a language
// tag ("json") up to the end of its line.
std::optional<json> from_fences(std::string_view reply) {
  size_t pos = 0;
  while (true) {
    size_t open = reply.find("```", pos);
    if (open == std::string_view::npos) return std::nullopt;
    size_t body = open + 3;
    size_t line_end = reply.find('\n', body);
    size_t close_probe = reply.find("```", body);
    if (line_end != std::string_view::npos && (close_probe == std::string_view::npos || line_end < close_probe)) {
      std::string_view tag = trim_ascii(reply.substr(body, line_end - body));
      bool word = true;
      for (char c : tag) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) {
          word = false;
        }
      }
      if (word) body = line_end + 1;
    }
    size_t close = reply.find("```", body);
    if (close == std::string_view::npos) return std::nullopt;
    if (auto v = try_parse(trim_ascii(reply.substr(body, close - body)))) return v;
    pos = close + 3;
  }
}

// What a scan found for one opening bracket: one past its matching closer
// (none when it never closes or a closer of the other kind comes first),
// and how deeply the run nests.
struct Run {
  std::optional<size_t> end;
  size_t depth = 0;
};

// Scans from the opener at start to its balancing closer, skipping brackets
// inside JSON strings, and records the run of every opener met outside a
// string on the way: a nested opener scanned alone would see the same text,
// so each is scanned once.
void scan_runs(std::string_view s, size_t start, std::unordered_map<size_t, Run>& runs) {
  struct Open {
    size_t pos;
    char closer;
    size_t depth;
  };
  std::vector<Open> stack;
  bool in_string = false;
  for (size_t i = start; i < s.size(); ++i) {
    char c = s[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      stack.push_back({i, c == '{' ? '}' : ']', 1});
    } else if (c == '}' || c == ']') {
      if (stack.back().closer != c) break;
      Open top = stack.back();
      stack.pop_back();
      runs[top.pos] = Run{i + 1, top.depth};
      if (stack.empty()) return;
      stack.back().depth = std::max(stack.back().depth, top.depth + 1);
    }
  }
  for (const Open& o : stack) runs[o.pos] = Run{};
}

std::optional<json> from_prose(std::string_view reply) {
  std::unordered_map<size_t, Run> runs;
  for (size_t start = reply.find_first_of("{["); start != std::string_view::npos;
       start = reply.find_first_of("{[", start + 1)) {
    if (!runs.contains(start)) scan_runs(reply, start, runs);
    const Run& run = runs[start];
    if (!run.end || run.depth > kMaxDepth) continue;
    if (auto v = try_parse(reply.substr(start, *run.end - start))) return v;
  }
  return std::nullopt;
}

// Whether the value holds a parse's "discarded" mark anywhere, which
// nlohmann writes as text that is not JSON.
template <class J>
bool holds_discarded(const J& value) {
  if (value.is_discarded()) return true;
  if (value.is_structured())
    for (const auto& v : value)
      if (holds_discarded(v)) return true;
  return false;
}

template <class J>
std::string dump_as(const J& value) {
  return value.dump(-1, ' ', false, J::error_handler_t::replace);
}

template <class J>
Result<std::string> dump_checked_as(const J& value) {
  constexpr const char* kUnwritable = "The result could not be written as JSON.";
  if (holds_discarded(value)) return fail("{}", kUnwritable);
  try {
    return dump_as(value);
  } catch (const std::exception&) {
    return fail("{}", kUnwritable);
  }
}

}  // namespace

Result<json> parse_strict(std::string_view text) { return parse_checked<json>(text, true); }

Result<ordered_json> parse_strict_ordered(std::string_view text) { return parse_checked<ordered_json>(text, true); }

std::optional<json> parse_lenient(std::string_view model_reply) {
  std::string_view reply = trim_ascii(model_reply);
  if (auto v = try_parse(reply)) return v;
  if (auto v = from_fences(reply)) return v;
  return from_prose(reply);
}

std::optional<json> parse_one(std::string_view text) { return try_parse(text); }

std::optional<json> braced_object(std::string_view reply) {
  const size_t open = reply.find('{'), close = reply.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  return try_parse(reply.substr(open, close - open + 1));
}

std::string dump(const json& value) { return dump_as(value); }
std::string dump(const ordered_json& value) { return dump_as(value); }
Result<std::string> dump_checked(const json& value) { return dump_checked_as(value); }
Result<std::string> dump_checked(const ordered_json& value) { return dump_checked_as(value); }

std::vector<std::string> string_list(std::string_view text) {
  auto parsed = parse_strict(text);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<std::string> out;
  for (const auto& v : *parsed) {
    if (!v.is_string()) return {};
    out.push_back(v.get<std::string>());
  }
  return out;
}

std::optional<std::string> string_member(const json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace jsonx
