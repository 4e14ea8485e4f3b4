#pragma once
// Regular expressions on PCRE2, in UTF mode with Unicode character classes
// (\w, \d, \b and caseless matching know "ï" and "Σ").
//
// A pattern is compiled (and JIT-compiled where the platform allows) once;
// copies share the compiled code, and any number of threads may match with
// it at the same time (each call makes its own match data).
//
// Subjects may hold ill-formed UTF-8: patterns are compiled with
// PCRE2_MATCH_INVALID_UTF, so ill-formed bytes never match any part of a
// pattern but cannot crash the matcher, and all offsets stay byte offsets
// into the caller's subject (no sanitised copy is made).
//
// A match that stops at a resource limit (backtracking, JIT stack) reads
// as "no match", which has not proved the subject free of the pattern: a
// caller that must know (redaction) holds a LimitWatch around its matching.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/result.h"

namespace rx {

struct Match {
  // Byte offsets into the subject; groups[0] is the whole match, an unset
  // group is nullopt.
  size_t begin = 0;
  size_t end = 0;
  std::vector<std::optional<std::pair<size_t, size_t>>> groups;

  // The text of group i, empty when the group is unset or does not exist.
  std::string_view group(std::string_view subject, size_t i) const;
};

class Regex {
 public:
  static Result<Regex> compile(std::string_view pattern, bool caseless = false);
  // For patterns written into the program: a bad one is a bug, so this
  // throws std::invalid_argument.
  static Regex must(std::string_view pattern, bool caseless = false);

  bool search(std::string_view subject) const;
  // The leftmost match starting at or after byte offset start.
  std::optional<Match> find(std::string_view subject, size_t start = 0) const;
  // The match that begins exactly at byte offset at, if there is one: the
  // one find(subject, at) gives when it begins there, found without
  // searching the rest of the subject.
  std::optional<Match> find_at(std::string_view subject, size_t at) const;
  // Leftmost-first, non-overlapping matches. After an empty match the
  // search goes on one character later, and an empty match right where the
  // previous match ended is skipped ("a*" on "baaac" gives 0..0, 1..4, 5..5).
  std::vector<Match> find_all(std::string_view subject) const;
  // The subject with every match of find_all replaced by f(match).
  std::string replace_all(std::string_view subject, const std::function<std::string(const Match&)>& f) const;

  const std::string& pattern() const { return *pattern_; }

 private:
  struct Code;
  Regex(std::shared_ptr<const Code> code, std::shared_ptr<const std::string> pattern)
      : code_(std::move(code)), pattern_(std::move(pattern)) {}
  std::optional<Match> match_at(std::string_view subject, size_t start) const;
  bool gated_out(std::string_view subject) const;
  std::optional<std::optional<Match>> lead_search(std::string_view subject, size_t start) const;
  const Regex& anchored() const;

  std::shared_ptr<const Code> code_;
  std::shared_ptr<const std::string> pattern_;
};

// Notes, on the thread that made it, the first match that stopped at a
// resource limit while the watch lives. Watches nest: what an inner watch
// saw is passed on to the one around it when it ends.
class LimitWatch {
 public:
  LimitWatch();
  ~LimitWatch();
  LimitWatch(const LimitWatch&) = delete;
  LimitWatch& operator=(const LimitWatch&) = delete;
  // The pattern whose match stopped, if one did.
  const std::optional<std::string>& stopped() const { return stopped_; }

 private:
  friend class Regex;
  std::optional<std::string> stopped_;
  LimitWatch* outer_;
};

// A long gated text is also indexed by its pairs of folded bytes: a
// pattern every match of which begins with one of its words is tried only
// where one of them stands there.
//
// While a TextGate of a text lives on its thread, a pattern every match of
// which holds one of a few literal words (its leading words, read from the
// pattern itself) is not run over that text, nor over any piece of it,
// when the text holds none of them, case folded: a pass that reads one text
// with many word-led patterns pays for those whose words occur. The test
// is a superset (a word may seem present when it is not), never the
// reverse, so every match found without the gate is found with it.
class TextGate {
 public:
  explicit TextGate(std::string_view text);
  ~TextGate();
  TextGate(const TextGate&) = delete;
  TextGate& operator=(const TextGate&) = delete;
  // Whether the gated text holds `subject` (the same bytes or a piece of
  // them), and whether all of `bits` are set for it.
  bool holds(std::string_view subject) const;
  bool has_all(const uint32_t* bits, size_t n) const;

 private:
  friend class Regex;
  std::string_view text_;
  // A gate of the same text as the one around it (a finder that makes its
  // own for a caller that has one) reads that one's bits.
  bool borrowed_ = false;
  // The bits, from a pool kept by the thread: a gate's are cleared word
  // by word as it ends (`touched_`), not allocated and zeroed whole for
  // each text.
  std::vector<uint64_t> seen_;
  std::vector<uint32_t> touched_;
  // Of a long text: the text folded (empty when a character's folding
  // changes its length), and the offsets of each pair of its bytes,
  // those of pair k from pair_start_[k] in pair_at_.
  bool fold_whole();
  void index_pairs();
  std::string folded_;
  std::vector<uint32_t> pair_start_;
  std::vector<uint32_t> pair_at_;
  // Where each word-led pattern's words stand, by the pattern; nothing
  // where they stand too often to be worth it.
  const std::vector<uint32_t>* leads(uint64_t id, const std::vector<std::string>& words) const;
  mutable std::unordered_map<uint64_t, std::optional<std::vector<uint32_t>>> leads_;
  // What was decided of each pattern of many words, asked again at each
  // place a pattern is tried.
  mutable std::unordered_map<uint64_t, bool> decided_;
  TextGate* outer_;
};

// The words every match of a pattern begins with (or holds), as the gate
// reads them, case folded; empty when the pattern has no such words (a
// class, a digit or an optional part leads it). For tests.
std::vector<std::string> literal_words(std::string_view pattern);

// Test seam: while on, a match a gate skips is tried as well, and each one
// found (a match the gate hid, a fault) is counted; so is each search of a
// long text tried only where its pattern's words stand whose match differs
// from the matcher's own, and each such search is counted apart.
void check_gates_for_tests(bool on);
size_t hidden_by_gates_for_tests();
size_t led_searches_for_tests();

// Test seam: every match in the process runs with this match limit; 0
// restores PCRE2's own.
void set_match_limit_for_tests(uint32_t limit);

// A pattern that matches exactly the given text, for building patterns
// from outside text (a name, a word) without letting it change the pattern.
std::string escape(std::string_view literal);

// The pattern wrapped so it matches only as a whole word: no letter, digit
// or underscore right before or after it ("Ann" does not match in "Joann").
std::string whole_word(std::string_view pattern);

// Whether the literal text occurs in the subject as a whole word (exact
// case unless caseless).
bool has_whole_word(std::string_view subject, std::string_view literal, bool caseless = false);

}  // namespace rx
