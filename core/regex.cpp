#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/regex.h"

#include <pcre2.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "core/log.h"

namespace rx {

struct Regex::Code {
  pcre2_code* code = nullptr;
  bool caseless = false;
  // The pattern held to the start offset (find_at), compiled when first
  // asked for.
  mutable std::once_flag anchored_once;
  mutable std::optional<Regex> anchored;
  ~Code() { pcre2_code_free(code); }
};

namespace {

thread_local LimitWatch* t_watch = nullptr;
std::atomic<uint32_t> g_match_limit{0};

std::string error_text(int code) {
  PCRE2_UCHAR buf[256];
  int n = pcre2_get_error_message(code, buf, sizeof buf);
  if (n < 0) return fmt::format("error {}", code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

// One character forward from i, treating an ill-formed byte as one unit.
size_t next_char_offset(std::string_view s, size_t i) {
  if (i >= s.size()) return i + 1;
  auto lead = static_cast<unsigned char>(s[i]);
  size_t len = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  size_t j = i + 1;
  while (j < s.size() && j < i + len && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) ++j;
  return j;
}

}  // namespace

std::string_view Match::group(std::string_view subject, size_t i) const {
  if (i >= groups.size() || !groups[i]) return {};
  auto [b, e] = *groups[i];
  if (b > e || e > subject.size()) return {};
  return subject.substr(b, e - b);
}

Result<Regex> Regex::compile(std::string_view pattern, bool caseless) {
  uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (caseless) options |= PCRE2_CASELESS;
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error,
                                   &error_offset, nullptr);
  if (!code) {
    return fail("The search pattern is not valid ({} at offset {}).", error_text(error), error_offset);
  }
  auto shared = std::make_shared<Code>();
  shared->code = code;
  shared->caseless = caseless;
  // Without JIT (an unsupported platform, or memory refused) the
  // interpreter gives the same results, only slower.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return Regex(std::move(shared), std::make_shared<const std::string>(pattern));
}

Regex Regex::must(std::string_view pattern, bool caseless) {
  auto r = compile(pattern, caseless);
  if (!r) throw std::invalid_argument(r.error());
  return std::move(*r);
}

std::optional<Match> Regex::match_at(std::string_view subject, size_t start) const {
  if (start > subject.size()) return std::nullopt;
  // One block of match data per thread serves every pattern with room in
  // it (a match calls no other): the scrub matches short patterns at
  // thousands of places, where allocating one for each cost more than the
  // match.
  static constexpr uint32_t kSharedPairs = 256;
  struct Shared {
    pcre2_match_data* data = pcre2_match_data_create(kSharedPairs, nullptr);
    ~Shared() { pcre2_match_data_free(data); }
  };
  thread_local Shared block;
  pcre2_match_data* const shared = block.data;
  uint32_t captures = 0;
  pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &captures);
  const bool own = !shared || captures + 1 > kSharedPairs;
  pcre2_match_data* md = own ? pcre2_match_data_create_from_pattern(code_->code, nullptr) : shared;
  if (!md) {
    if (t_watch && !t_watch->stopped_) t_watch->stopped_ = *pattern_;
    return std::nullopt;
  }
  // Under the test limit the interpreter runs, whose count of backtracking
  // points the limit bounds exactly (JIT code counts its own way).
  pcre2_match_context* context = nullptr;
  uint32_t options = 0;
  if (uint32_t limit = g_match_limit.load(std::memory_order_relaxed)) {
    context = pcre2_match_context_create(nullptr);
    if (context) pcre2_set_match_limit(context, limit);
    options = PCRE2_NO_JIT;
  }
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, options, md,
                       context);
  pcre2_match_context_free(context);
  std::optional<Match> result;
  if (rc > 0 || rc == 0) {
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    uint32_t pairs = pcre2_get_ovector_count(md);
    Match m;
    m.begin = ov[0];
    m.end = ov[1];
    // \K can put the start after the end; such a match is read as empty.
    if (m.begin > m.end) m.begin = m.end;
    const uint32_t groups = captures;
    m.groups.reserve(groups + 1);
    for (uint32_t g = 0; g <= groups; ++g) {
      if (g < pairs && ov[2 * g] != PCRE2_UNSET && ov[2 * g] <= ov[2 * g + 1]) {
        m.groups.emplace_back(std::make_pair(static_cast<size_t>(ov[2 * g]), static_cast<size_t>(ov[2 * g + 1])));
      } else {
        m.groups.emplace_back(std::nullopt);
      }
    }
    m.groups[0] = std::make_pair(m.begin, m.end);
    result = std::move(m);
  } else if (rc != PCRE2_ERROR_NOMATCH && rc != PCRE2_ERROR_PARTIAL) {
    // A resource limit (backtracking, JIT stack) was hit: report no match
    // and say so, without the subject or the pattern (one built from a name
    // holds that name); a watch learns which pattern it was.
    vlog::info("regex", "matching stopped: {}", error_text(rc));
    if (t_watch && !t_watch->stopped_) t_watch->stopped_ = *pattern_;
  }
  if (own) pcre2_match_data_free(md);
  return result;
}

LimitWatch::LimitWatch() : outer_(t_watch) { t_watch = this; }

LimitWatch::~LimitWatch() {
  t_watch = outer_;
  if (outer_ && stopped_ && !outer_->stopped_) outer_->stopped_ = std::move(stopped_);
}

void set_match_limit_for_tests(uint32_t limit) { g_match_limit.store(limit, std::memory_order_relaxed); }

bool Regex::search(std::string_view subject) const { return match_at(subject, 0).has_value(); }

std::optional<Match> Regex::find(std::string_view subject, size_t start) const { return match_at(subject, start); }

// \G outside the whole pattern: the match may begin only where the search
// starts, and the groups keep their numbers. Settings that must open a
// pattern ("(*UCP)", "(*LIMIT_MATCH=n)") stay before it.
const Regex& Regex::anchored() const {
  std::call_once(code_->anchored_once, [&] {
    std::string_view p = *pattern_;
    size_t lead = 0;
    while (p.substr(lead, 2) == "(*") {
      const size_t close = p.find(')', lead);
      if (close == std::string_view::npos) break;
      lead = close + 1;
    }
    code_->anchored = must(std::string(p.substr(0, lead)) + "\\G(?:" + std::string(p.substr(lead)) + ")", code_->caseless);
  });
  return *code_->anchored;
}

std::optional<Match> Regex::find_at(std::string_view subject, size_t at) const {
  auto m = anchored().match_at(subject, at);
  if (m && m->begin != at) return std::nullopt;  // \K can move the start
  return m;
}

std::vector<Match> Regex::find_all(std::string_view subject) const {
  std::vector<Match> out;
  size_t pos = 0;
  std::optional<size_t> last_end;
  while (pos <= subject.size()) {
    auto m = match_at(subject, pos);
    if (!m) break;
    if (m->begin == m->end && last_end && m->begin == *last_end) {
      pos = next_char_offset(subject, m->begin);
      continue;
    }
    pos = m->begin == m->end ? next_char_offset(subject, m->end) : m->end;
    last_end = m->end;
    out.push_back(std::move(*m));
  }
  return out;
}

std::string Regex::replace_all(std::string_view subject, const std::function<std::string(const Match&)>& f) const {
  std::string out;
  out.reserve(subject.size());
  size_t copied = 0;
  for (const Match& m : find_all(subject)) {
    if (m.begin < copied) continue;  // cannot happen without lookaround tricks; never copy twice
    out.append(subject.substr(copied, m.begin - copied));
    out += f(m);
    copied = m.end;
  }
  out.append(subject.substr(copied));
  return out;
}

std::string escape(std::string_view literal) {
  std::string out;
  out.reserve(literal.size() + 8);
  for (char c : literal) {
    auto u = static_cast<unsigned char>(c);
    bool plain = u >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (c == '\0') {
      out += "\\x{0}";
    } else if (!plain && u >= 0x20 && u < 0x7f) {
      out.push_back('\\');
      out.push_back(c);
    } else if (!plain) {
      out += fmt::format("\\x{{{:x}}}", u);
    } else {
      out.push_back(c);
    }
  }
  return out;
}


std::string whole_word(std::string_view pattern) {
  return "(?<![\\p{L}\\p{N}_])(?:" + std::string(pattern) + ")(?![\\p{L}\\p{N}_])";
}

bool has_whole_word(std::string_view subject, std::string_view literal, bool caseless) {
  if (literal.empty()) return false;
  auto re = Regex::compile(whole_word(escape(literal)), caseless);
  return re && re->search(subject);
}

}  // namespace rx
