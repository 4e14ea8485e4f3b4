#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/regex.h"

#include <pcre2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <map>
#include <mutex>
#include <stdexcept>

#include "core/log.h"

namespace rx {

struct Regex::Code {
  pcre2_code* code = nullptr;
  bool caseless = false;
  // The gate's bits of each of the pattern's literal words (all of a
  // word's bits set where the word may occur), `gate_ends` where each
  // word's run ends; none when the pattern has no such words.
  std::vector<uint32_t> gate_bits;
  std::vector<uint32_t> gate_ends;
  // The words every match begins with, folded and sorted, each of two
  // bytes or more; none when a match may begin otherwise.
  std::vector<std::string> lead_words;
  // Never reused, unlike an address: a gate's decisions are kept by it.
  uint64_t id = 0;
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

namespace {

// The words a pattern's matches begin with or hold: the pattern read as
// alternatives of sequences of atoms (a literal character, a group, a
// zero-width assertion, or anything else that consumes), each with how
// often it may repeat. What it cannot read (a conditional, \Q, extended
// mode, an early accept) leaves the pattern without words.
namespace lit {

struct Alt;
struct Elem {
  enum Kind { literal, group, zero, other } kind = other;
  std::string text;  // a literal's one character
  std::shared_ptr<Alt> alt;
  unsigned min = 1, max = 1;
};
struct Alt {
  std::vector<std::vector<Elem>> branches;
};

constexpr size_t kMostWords = 20000;

class Parser {
 public:
  // `leads`: read for the words a match begins with, where a group that
  // matches only the empty string and a class of a few characters are
  // read through rather than ending the words.
  explicit Parser(std::string_view p, bool leads = false) : p_(p), leads_(leads) {}
  std::optional<Alt> parse() {
    Alt a;
    if (!alt(a) || i_ != p_.size()) return std::nullopt;
    return a;
  }

 private:
  bool at(std::string_view s) const { return p_.substr(i_, s.size()) == s; }
  bool skip_past(char c) {
    const size_t e = p_.find(c, i_);
    if (e == std::string_view::npos) return false;
    i_ = e + 1;
    return true;
  }
  bool alt(Alt& out) {
    out.branches.emplace_back();
    while (i_ < p_.size()) {
      const char c = p_[i_];
      if (c == ')') return true;
      if (c == '|') {
        ++i_;
        out.branches.emplace_back();
        continue;
      }
      Elem e;
      if (!atom(e) || !quantifier(e)) return false;
      out.branches.back().push_back(std::move(e));
    }
    return true;
  }
  bool inner(Elem& e, Elem::Kind kind) {
    auto a = std::make_shared<Alt>();
    if (!alt(*a) || i_ >= p_.size() || p_[i_] != ')') return false;
    ++i_;
    // A group that can only match the empty string (assertions, "()")
    // reads as an assertion: what a match begins with is what follows it.
    if (leads_ && kind == Elem::group && std::all_of(a->branches.begin(), a->branches.end(), [](const std::vector<Elem>& b) {
          return std::all_of(b.begin(), b.end(), [](const Elem& x) { return x.kind == Elem::zero; });
        }))
      kind = Elem::zero;
    e.kind = kind;
    if (kind == Elem::group) e.alt = std::move(a);
    return true;
  }
  bool group(Elem& e) {
    ++i_;  // "("
    if (at("*")) {
      const size_t close = p_.find(')', i_);
      if (close == std::string_view::npos) return false;
      const std::string_view verb = p_.substr(i_ + 1, close - i_ - 1);
      if (verb.empty() || !(verb[0] >= 'A' && verb[0] <= 'Z') || verb.starts_with("ACCEPT")) return false;
      i_ = close + 1;
      e.kind = Elem::zero;
      return true;
    }
    if (!at("?")) return inner(e, Elem::group);
    ++i_;
    if (at("#")) {
      e.kind = Elem::zero;
      return skip_past(')');
    }
    if (at(":") || at("|") || at(">")) {
      ++i_;
      return inner(e, Elem::group);
    }
    if (at("=") || at("!")) {
      ++i_;
      return inner(e, Elem::zero);
    }
    if (at("<=") || at("<!")) {
      i_ += 2;
      return inner(e, Elem::zero);
    }
    if (at("<") || at("'") || at("P<")) {
      if (!skip_past(p_[i_] == 'P' ? '>' : (p_[i_] == '<' ? '>' : '\''))) return false;
      return inner(e, Elem::group);
    }
    if (at("(DEFINE)")) {
      i_ += 8;
      return inner(e, Elem::zero);
    }
    if (at("(")) return false;
    auto digit = [&](size_t j) { return j < p_.size() && std::isdigit(static_cast<unsigned char>(p_[j])); };
    if (at("P=") || at("P>") || at("&") || at("R") || digit(i_) || ((at("+") || at("-")) && digit(i_ + 1))) {
      e.kind = Elem::other;
      return skip_past(')');
    }
    // Options: "(?i)" sets them for the rest, "(?-i:" for a group.
    size_t j = i_;
    while (j < p_.size() && (std::isalpha(static_cast<unsigned char>(p_[j])) || p_[j] == '-' || p_[j] == '^')) {
      if (p_[j] == 'x') return false;
      ++j;
    }
    if (j >= p_.size()) return false;
    if (p_[j] == ')') {
      i_ = j + 1;
      e.kind = Elem::zero;
      return true;
    }
    if (p_[j] != ':') return false;
    i_ = j + 1;
    return inner(e, Elem::group);
  }
  bool braces() {
    if (at("{")) return skip_past('}');
    return true;
  }
  bool escape(Elem& e) {
    ++i_;
    if (i_ >= p_.size()) return false;
    const char c = p_[i_++];
    if (std::string_view("bBAzZGKE").find(c) != std::string_view::npos) {
      e.kind = Elem::zero;
      return true;
    }
    e.kind = Elem::other;
    if (std::string_view("dDsShHvVwWRXCntrfea0123456789").find(c) != std::string_view::npos) return true;
    if (c == 'N' || c == 'x' || c == 'o') return braces();
    if (c == 'p' || c == 'P') {
      if (at("{")) return skip_past('}');
      ++i_;
      return true;
    }
    if (c == 'g' || c == 'k') {
      if (at("{")) return skip_past('}');
      if (at("<")) return skip_past('>');
      if (at("'")) {
        ++i_;
        return skip_past('\'');
      }
      while (i_ < p_.size() && (std::isdigit(static_cast<unsigned char>(p_[i_])) || p_[i_] == '-' || p_[i_] == '+')) ++i_;
      return true;
    }
    if (c == 'c') {
      ++i_;
      return true;
    }
    if (std::isalnum(static_cast<unsigned char>(c))) return false;  // \Q and the rest
    e.kind = Elem::literal;
    e.text = std::string(1, c);
    return true;
  }
  bool klass() {
    ++i_;  // "["
    if (at("^")) ++i_;
    if (at("]")) ++i_;
    while (i_ < p_.size() && p_[i_] != ']') {
      if (p_[i_] == '\\') {
        i_ += 2;
        if (i_ <= p_.size() && std::string_view("pPxNo").find(p_[i_ - 1]) != std::string_view::npos && at("{") && !skip_past('}'))
          return false;
      } else if (at("[:")) {
        const size_t close = p_.find(":]", i_ + 2);
        if (close == std::string_view::npos) return false;
        i_ = close + 2;
      } else {
        ++i_;
      }
    }
    if (i_ >= p_.size()) return false;
    ++i_;
    return true;
  }
  // A class of a few plain characters ("[úu]", "[:.]") reads as the
  // alternation of them, so that the words around it run through it.
  static void few_letters(std::string_view set, Elem& e) {
    if (set.empty() || set.find_first_of("^\\[]-") != std::string_view::npos) return;
    auto alt = std::make_shared<Alt>();
    for (size_t k = 0; k < set.size();) {
      const auto lead = static_cast<unsigned char>(set[k]);
      if (lead >= 0x80 && lead < 0xC0) return;
      const size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      Elem letter;
      letter.kind = Elem::literal;
      letter.text = std::string(set.substr(k, n));
      alt->branches.push_back({std::move(letter)});
      k += n;
      if (alt->branches.size() > 8) return;
    }
    e.kind = Elem::group;
    e.alt = std::move(alt);
  }
  bool atom(Elem& e) {
    const char c = p_[i_];
    switch (c) {
      case '(':
        return group(e);
      case '[': {
        const size_t from = i_;
        e.kind = Elem::other;
        if (!klass()) return false;
        if (leads_) few_letters(p_.substr(from + 1, i_ - from - 2), e);
        return true;
      }
      case '\\':
        return escape(e);
      case '.':
        ++i_;
        e.kind = Elem::other;
        return true;
      case '^':
      case '$':
        ++i_;
        e.kind = Elem::zero;
        return true;
      case '*':
      case '+':
      case '?':
        return false;
      default: {
        size_t n = 1;
        const auto lead = static_cast<unsigned char>(c);
        if (lead >= 0xC0) n = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        e.kind = Elem::literal;
        e.text = std::string(p_.substr(i_, n));
        i_ += n;
        return true;
      }
    }
  }
  // A count "{n}", "{n,}" or "{n,m}"; anything else is a literal brace.
  bool count(unsigned& lo, unsigned& hi) {
    size_t j = i_ + 1;
    auto number = [&](unsigned& v) {
      const size_t from = j;
      v = 0;
      while (j < p_.size() && std::isdigit(static_cast<unsigned char>(p_[j]))) v = std::min(v * 10 + static_cast<unsigned>(p_[j++] - '0'), 100000u);
      return j > from;
    };
    if (!number(lo)) return false;
    hi = lo;
    if (j < p_.size() && p_[j] == ',') {
      ++j;
      if (!number(hi)) hi = UINT_MAX;
    }
    if (j >= p_.size() || p_[j] != '}') return false;
    i_ = j + 1;
    return true;
  }
  bool quantifier(Elem& e) {
    if (i_ >= p_.size()) return true;
    unsigned lo = 1, hi = 1;
    const char c = p_[i_];
    if (c == '?') lo = 0, hi = 1, ++i_;
    else if (c == '*') lo = 0, hi = UINT_MAX, ++i_;
    else if (c == '+') lo = 1, hi = UINT_MAX, ++i_;
    else if (c != '{' || !count(lo, hi)) return true;
    if (i_ < p_.size() && (p_[i_] == '?' || p_[i_] == '+')) ++i_;
    if (i_ < p_.size() && (p_[i_] == '?' || p_[i_] == '*' || p_[i_] == '+')) return false;
    e.min = lo;
    e.max = hi;
    return true;
  }

  std::string_view p_;
  size_t i_ = 0;
  bool leads_ = false;
};

using Words = std::optional<std::vector<std::string>>;

Words held(const std::vector<Elem>& b);
Words held(const Alt& a);

// The length of a set's shortest word: how rarely the set is all absent.
size_t quality(const std::vector<std::string>& words) {
  size_t q = SIZE_MAX;
  for (const std::string& w : words) q = std::min(q, w.size());
  return words.empty() ? 0 : q;
}

// What every match of b[i..] begins with, `acc` said before it: a
// literal run, or the run and each of its group's beginnings. A branch of
// the group that begins with no word gives what it holds instead, where
// that says more; the words are then only held, not begun with
// (`prefix` false), and no run before them may be joined to them.
struct Begun {
  std::vector<std::string> words;
  bool prefix = true;
};

// While set, a branch led by no word gives what comes before it, never
// the words it holds: the words are then all beginnings.
thread_local bool t_prefix_only = false;

Begun begins(const std::vector<Elem>& b, size_t i, std::string acc) {
  for (; i < b.size(); ++i) {
    const Elem& e = b[i];
    if (e.kind == Elem::zero) continue;
    if (e.min == 0) break;
    if (e.kind == Elem::literal) {
      acc += e.text;
      if (e.max != 1) break;
      continue;
    }
    if (e.kind == Elem::group) {
      Begun out;
      for (const auto& branch : e.alt->branches) {
        const Begun g = begins(branch, 0, {});
        if (!g.prefix) {
          out.words.insert(out.words.end(), g.words.begin(), g.words.end());
          out.prefix = false;
        } else {
          for (const std::string& w : g.words) {
            if (!w.empty()) {
              out.words.push_back(acc + w);
              continue;
            }
            const Words h = t_prefix_only ? Words() : held(branch);
            if (h && quality(*h) > acc.size()) {
              out.words.insert(out.words.end(), h->begin(), h->end());
              out.prefix = false;
            } else {
              out.words.push_back(acc);
            }
          }
        }
        if (out.words.size() > kMostWords) return Begun{{acc}, true};
      }
      return out;
    }
    break;
  }
  return Begun{{acc}, true};
}

// What held found of each sequence, while one pattern is read: a group
// is asked of both as a beginning and as a part.
thread_local std::map<const void*, Words>* t_held = nullptr;

Words held(const std::vector<Elem>& b) {
  if (t_held)
    if (const auto it = t_held->find(&b); it != t_held->end()) return it->second;
  Words best;
  auto consider = [&](Words w) {
    if (w && !w->empty() && quality(*w) > 0 && (!best || quality(*w) > quality(*best))) best = std::move(w);
  };
  consider(begins(b, 0, {}).words);
  for (size_t j = 0; j < b.size(); ++j) {
    const Elem& e = b[j];
    if (e.kind == Elem::zero || e.min == 0) continue;
    if (e.kind == Elem::literal) consider(begins(b, j, {}).words);
    else if (e.kind == Elem::group) consider(held(*e.alt));
  }
  if (t_held) t_held->emplace(&b, best);
  return best;
}

Words held(const Alt& a) {
  std::vector<std::string> out;
  for (const auto& b : a.branches) {
    const Words w = held(b);
    if (!w) return std::nullopt;
    out.insert(out.end(), w->begin(), w->end());
    if (out.size() > kMostWords) return std::nullopt;
  }
  return out;
}

}  // namespace lit

// Case folding as caseless matching compares characters (one character
// to one, by its simple folding); a byte that is no character stays.
template <typename F>
void fold_bytes(std::string_view s, F&& emit) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      emit(static_cast<unsigned char>(b >= 'A' && b <= 'Z' ? b + 32 : b));
      ++i;
      continue;
    }
    int32_t at = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(s.data(), at, static_cast<int32_t>(s.size()), c);
    if (c < 0) {
      emit(b);
      ++i;
      continue;
    }
    i = static_cast<size_t>(at);
    c = u_foldCase(c, U_FOLD_CASE_DEFAULT);
    uint8_t buf[4];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, c);
    for (int32_t k = 0; k < n; ++k) emit(buf[k]);
  }
}

// The gate's bits: every byte, every pair of bytes exactly, and the runs
// of three and of four bytes hashed, of the folded text.
constexpr uint32_t kPairBase = 256;
constexpr uint32_t kHashBase = kPairBase + 65536;
constexpr uint32_t kHashBits = 21;
constexpr uint32_t kGateBits = kHashBase + (1u << kHashBits);
inline uint32_t hash3(uint32_t x) { return kHashBase + (((x & 0xFFFFFFu) * 0x9E3779B1u) >> (32 - kHashBits)); }
inline uint32_t hash4(uint32_t x) { return kHashBase + (((x ^ 0x5bd1e995u) * 0x85EBCA6Bu) >> (32 - kHashBits)); }

// The bits a folded word sets, all of which a text that holds it has.
void word_bits(const std::string& w, std::vector<uint32_t>& out) {
  const auto* u = reinterpret_cast<const unsigned char*>(w.data());
  if (w.size() == 1) out.push_back(u[0]);
  else if (w.size() == 2) out.push_back(kPairBase + (uint32_t{u[0]} << 8 | u[1]));
  else if (w.size() == 3) out.push_back(hash3(uint32_t{u[0]} << 16 | uint32_t{u[1]} << 8 | u[2]));
  else
    for (size_t i = 0; i + 4 <= w.size(); ++i)
      out.push_back(hash4(uint32_t{u[i]} << 24 | uint32_t{u[i + 1]} << 16 | uint32_t{u[i + 2]} << 8 | u[i + 3]));
}

std::string folded(std::string_view s) {
  std::string out;
  fold_bytes(s, [&](unsigned char b) { out.push_back(static_cast<char>(b)); });
  return out;
}

thread_local TextGate* t_gate = nullptr;
std::atomic<bool> g_check_gates{false};
std::atomic<size_t> g_hidden{0};
std::atomic<size_t> g_led{0};

}  // namespace

std::vector<std::string> literal_words(std::string_view pattern) {
  const auto tree = lit::Parser(pattern).parse();
  if (!tree) return {};
  std::map<const void*, lit::Words> memo;
  lit::t_held = &memo;
  const auto words = lit::held(*tree);
  lit::t_held = nullptr;
  if (!words) return {};
  std::vector<std::string> out;
  for (const std::string& w : *words) {
    std::string f = folded(w);
    if (f.empty()) return {};
    out.push_back(std::move(f));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

namespace {

// The words every match of a pattern begins with, where the pattern says
// so plainly: each branch led by words (after assertions only), none
// shorter than two bytes. A verb ("(*SKIP)") or "\G" changes where a
// search may go on, so a pattern with one has none.
std::vector<std::string> lead_words(std::string_view pattern) {
  if (pattern.find("(*") != std::string_view::npos || pattern.find("\\G") != std::string_view::npos) return {};
  const auto tree = lit::Parser(pattern, true).parse();
  if (!tree) return {};
  std::map<const void*, lit::Words> memo;
  lit::t_held = &memo;
  std::vector<std::string> out;
  bool plain = true;
  lit::t_prefix_only = true;
  for (const auto& branch : tree->branches) {
    const lit::Begun b = lit::begins(branch, 0, {});
    if (!b.prefix) plain = false;
    for (const std::string& w : b.words) {
      std::string f = folded(w);
      if (w.size() < 2 || f.size() < 2) plain = false;
      out.push_back(std::move(f));
    }
    if (!plain) break;
  }
  lit::t_prefix_only = false;
  lit::t_held = nullptr;
  if (!plain || out.empty()) return {};
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Texts this long get an index of where each pair of folded bytes
// stands, so that a pattern led by words is tried only where one of them
// is; shorter ones are searched by the matcher alone.
constexpr size_t kIndexedText = 16 * 1024;
// A pattern whose words stand at more places than one in this many is
// searched by the matcher alone.
constexpr size_t kDenseLeads = 32;

thread_local bool t_no_leads = false;

}  // namespace

namespace {

// Bit tables of ended gates, all words zero, for the next gate to take.
thread_local std::vector<std::vector<uint64_t>> t_gate_pool;

}  // namespace

TextGate::TextGate(std::string_view text) : text_(text), outer_(t_gate) {
  t_gate = this;
  if (outer_ && outer_->text_.data() == text.data() && outer_->text_.size() == text.size()) {
    borrowed_ = true;
    return;
  }
  if (!t_gate_pool.empty()) {
    seen_ = std::move(t_gate_pool.back());
    t_gate_pool.pop_back();
  } else {
    seen_.assign((kGateBits + 63) / 64, 0);
  }
  uint32_t last = 0;
  size_t n = 0;
  auto set = [&](uint32_t bit) {
    uint64_t& word = seen_[bit >> 6];
    if (!word) touched_.push_back(bit >> 6);
    word |= uint64_t{1} << (bit & 63);
  };
  const auto add = [&](unsigned char b) {
    last = last << 8 | b;
    ++n;
    set(b);
    if (n >= 2) set(kPairBase + (last & 0xFFFF));
    if (n >= 3) set(hash3(last));
    if (n >= 4) set(hash4(last));
  };
  // A long text is folded once, for its bits and its index.
  if (text.size() >= kIndexedText && text.size() < UINT32_MAX && fold_whole()) {
    for (const char c : folded_) add(static_cast<unsigned char>(c));
    index_pairs();
  } else {
    fold_bytes(text, add);
  }
}

// The folded text, as fold_bytes gives it, where each character folds to
// as many bytes as it has (so its offsets are the text's); false, and no
// folded text, where one does not.
bool TextGate::fold_whole() {
  folded_.reserve(text_.size());
  for (size_t i = 0; i < text_.size();) {
    const auto b = static_cast<unsigned char>(text_[i]);
    if (b < 0x80) {
      folded_.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b));
      ++i;
      continue;
    }
    int32_t k = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(text_.data(), k, static_cast<int32_t>(text_.size()), c);
    if (c < 0) {
      folded_.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    uint8_t buf[4];
    int32_t len = 0;
    U8_APPEND_UNSAFE(buf, len, u_foldCase(c, U_FOLD_CASE_DEFAULT));
    if (static_cast<size_t>(len) != static_cast<size_t>(k) - i) {
      folded_.clear();
      return false;
    }
    folded_.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
    i = static_cast<size_t>(k);
  }
  return true;
}

// Where each pair of the folded text's bytes stands.
void TextGate::index_pairs() {
  const size_t n = folded_.size();
  if (n < 2) return;
  auto pair = [&](size_t p) {
    return static_cast<uint32_t>(static_cast<unsigned char>(folded_[p])) << 8 | static_cast<unsigned char>(folded_[p + 1]);
  };
  pair_start_.assign(65537, 0);
  for (size_t p = 0; p + 1 < n; ++p) ++pair_start_[pair(p) + 1];
  for (size_t k = 1; k < pair_start_.size(); ++k) pair_start_[k] += pair_start_[k - 1];
  pair_at_.resize(n - 1);
  std::vector<uint32_t> fill(pair_start_.begin(), pair_start_.end() - 1);
  for (size_t p = 0; p + 1 < n; ++p) pair_at_[fill[pair(p)]++] = static_cast<uint32_t>(p);
}

const std::vector<uint32_t>* TextGate::leads(uint64_t id, const std::vector<std::string>& words) const {
  if (pair_at_.empty()) return nullptr;
  if (const auto it = leads_.find(id); it != leads_.end()) return it->second ? &*it->second : nullptr;
  std::vector<uint32_t> at;
  for (size_t w = 0; w < words.size();) {
    const uint32_t key = static_cast<uint32_t>(static_cast<unsigned char>(words[w][0])) << 8 | static_cast<unsigned char>(words[w][1]);
    size_t last = w;
    while (last < words.size() && words[last].compare(0, 2, words[w], 0, 2) == 0) ++last;
    for (uint32_t k = pair_start_[key]; k < pair_start_[key + 1]; ++k) {
      const size_t p = pair_at_[k];
      for (size_t v = w; v < last; ++v)
        if (folded_.compare(p, words[v].size(), words[v]) == 0) {
          at.push_back(static_cast<uint32_t>(p));
          break;
        }
    }
    if (at.size() > text_.size() / kDenseLeads) {
      leads_.emplace(id, std::nullopt);
      return nullptr;
    }
    w = last;
  }
  std::sort(at.begin(), at.end());
  at.erase(std::unique(at.begin(), at.end()), at.end());
  const auto it = leads_.emplace(id, std::move(at)).first;
  return &*it->second;
}

TextGate::~TextGate() {
  t_gate = outer_;
  if (borrowed_) return;
  for (const uint32_t w : touched_) seen_[w] = 0;
  if (t_gate_pool.size() < 4) t_gate_pool.push_back(std::move(seen_));
}

bool TextGate::holds(std::string_view subject) const {
  return !borrowed_ && subject.data() >= text_.data() && subject.data() + subject.size() <= text_.data() + text_.size();
}

bool TextGate::has_all(const uint32_t* bits, size_t n) const {
  if (borrowed_) return outer_->has_all(bits, n);
  for (size_t i = 0; i < n; ++i)
    if (!(seen_[bits[i] >> 6] >> (bits[i] & 63) & 1)) return false;
  return true;
}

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
  static std::atomic<uint64_t> ids{0};
  shared->id = ++ids;
  for (const std::string& w : literal_words(pattern)) {
    word_bits(w, shared->gate_bits);
    shared->gate_ends.push_back(static_cast<uint32_t>(shared->gate_bits.size()));
  }
  shared->lead_words = lead_words(pattern);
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

// Whether no word of the pattern occurs in the gated text `subject` is
// part of.
bool Regex::gated_out(std::string_view subject) const {
  if (code_->gate_ends.empty()) return false;
  for (const TextGate* g = t_gate; g; g = g->outer_) {
    if (!g->holds(subject)) continue;
    const bool many = code_->gate_ends.size() > 8;
    if (many)
      if (const auto it = g->decided_.find(code_->id); it != g->decided_.end()) return it->second;
    bool out = true;
    uint32_t from = 0;
    for (const uint32_t end : code_->gate_ends) {
      if (g->has_all(code_->gate_bits.data() + from, end - from)) {
        out = false;
        break;
      }
      from = end;
    }
    if (many) g->decided_.emplace(code_->id, out);
    return out;
  }
  return false;
}

// A search of a long gated text by a pattern led by words: tried only
// where one of them stands, from the first such place on. A match begins
// where the matcher starts it, so the leftmost one starts at one of those
// places, and the first place it holds at gives it. Nothing when the
// search is left to the matcher.
std::optional<std::optional<Match>> Regex::lead_search(std::string_view subject, size_t start) const {
  if (code_->lead_words.empty() || t_no_leads) return std::nullopt;
  const TextGate* g = t_gate;
  while (g && !g->holds(subject)) g = g->outer_;
  if (!g) return std::nullopt;
  const std::vector<uint32_t>* at = g->leads(code_->id, code_->lead_words);
  if (!at) return std::nullopt;
  const size_t off = static_cast<size_t>(subject.data() - g->text_.data());
  std::optional<Match> found;
  for (auto it = std::lower_bound(at->begin(), at->end(), off + start); it != at->end() && *it - off < subject.size(); ++it)
    if ((found = anchored().match_at(subject, *it - off))) break;
  if (g_check_gates.load(std::memory_order_relaxed)) {
    g_led.fetch_add(1, std::memory_order_relaxed);
    t_no_leads = true;
    const auto plain = match_at(subject, start);
    t_no_leads = false;
    if (plain.has_value() != found.has_value() || (plain && (plain->begin != found->begin || plain->end != found->end)))
      g_hidden.fetch_add(1, std::memory_order_relaxed);
  }
  return found;
}

std::optional<Match> Regex::match_at(std::string_view subject, size_t start) const {
  if (start > subject.size()) return std::nullopt;
  if (gated_out(subject)) {
    if (g_check_gates.load(std::memory_order_relaxed)) {
      TextGate* const gate = t_gate;
      t_gate = nullptr;
      if (match_at(subject, start)) g_hidden.fetch_add(1, std::memory_order_relaxed);
      t_gate = gate;
    }
    return std::nullopt;
  }
  if (const auto found = lead_search(subject, start)) return *found;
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

void check_gates_for_tests(bool on) { g_check_gates.store(on, std::memory_order_relaxed); }
size_t hidden_by_gates_for_tests() { return g_hidden.load(std::memory_order_relaxed); }
size_t led_searches_for_tests() { return g_led.load(std::memory_order_relaxed); }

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
    Regex held = must(std::string(p.substr(0, lead)) + "\\G(?:" + std::string(p.substr(lead)) + ")", code_->caseless);
    // Each of its matches is one of the pattern's own, so the pattern's
    // words gate it too (the words of a pattern led by \G are not read).
    if (held.code_->gate_ends.empty()) {
      auto& code = const_cast<Code&>(*held.code_);  // made here, not yet shared
      code.gate_bits = code_->gate_bits;
      code.gate_ends = code_->gate_ends;
    }
    code_->anchored = std::move(held);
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
