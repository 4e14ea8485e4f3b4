// En and em dashes in model text become what a person would type.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "models/openai.h"

namespace openai {
namespace {

constexpr char32_t kEnDash = 0x2013;
constexpr char32_t kEmDash = 0x2014;

struct Char {
  char32_t cp;  // U+FFFD for an ill-formed byte sequence
  std::string_view bytes;
};

bool white(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }
bool digit(char32_t c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string plain_dashes(std::string_view text) {
  if (text.find("\u2013") == std::string_view::npos && text.find("\u2014") == std::string_view::npos)
    return std::string(text);

  std::vector<Char> in;
  in.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t len = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < len;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, len, c);
    in.push_back({c < 0 ? char32_t(0xFFFD) : static_cast<char32_t>(c),
                  text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start))});
  }

  std::vector<Char> out;
  out.reserve(in.size());
  const size_t n = in.size();
  for (size_t i = 0; i < n;) {
    char32_t c = in[i].cp;
    if (c != kEnDash && c != kEmDash) {
      out.push_back(in[i]);
      ++i;
      continue;
    }
    bool tight = i > 0 && i + 1 < n && !white(in[i - 1].cp) && !white(in[i + 1].cp);
    std::optional<char32_t> before;
    if (!out.empty()) before = out.back().cp;
    size_t next = i + 1;
    while (next < n && white(in[next].cp)) ++next;
    std::optional<char32_t> after;
    if (next < n) after = in[next].cp;

    if (c == kEnDash && tight && before && after && digit(*before) && digit(*after)) {
      out.push_back({'-', "-"});
      ++i;
      continue;
    }
    while (!out.empty() && out.back().cp == ' ') out.pop_back();
    if (before && (*before == '"' || *before == '(' || *before == ',' || *before == '.' || *before == ':' ||
                   *before == ';')) {
      out.push_back({' ', " "});
    } else if (before && after) {
      out.push_back({',', ","});
      out.push_back({' ', " "});
    }
    i = next;
  }

  std::string result;
  result.reserve(text.size());
  for (const auto& ch : out) result.append(ch.bytes);
  return result;
}

}  // namespace openai
