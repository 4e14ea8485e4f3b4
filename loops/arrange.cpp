// The meeting time or subject a message arranges, and the shortest trailing
// run of words that reads as that time.
//
// The literal search reads every trailing run of words, and for each of
// those every leading run (the deadline reader's own fallback): cubic in
// the words, 31 s on a message of 1,000 words. The bounded search gives the
// same answers by reading only the runs that can give a time, and by reading
// a long run as a short one with the same meaning:
// - the deadline grammar first removes leading words ("due by", "the", ...);
//   a run made only of those never resolves;
// - after them, a run resolves only as a fixed phrase (at most six words),
//   as an "in"/"within" count, or through a weekday, clock, day or date word
//   in it;
// - within a run, the reading depends only on the first few words, the
//   last few, and the first word of each kind in between (first weekday,
//   first clock, first clock after that weekday, first date, month and day
//   word, first word naming today or tomorrow); every other word can be
//   dropped without changing it;
// - shortening a run changes its reading only where the words dropped or
//   newly last are of one of those kinds.
#include <algorithm>
#include <array>

#include "core/text.h"
#include "loops/recognisers.h"
#include "loops/tasks.h"

namespace resolution {
namespace {

using Words = std::vector<std::string>;

using tasks::strip_trailing;

std::string join(const Words& words, size_t from, size_t to) { return tasks::join_words(words, from, to); }

int64_t start_of_day(int64_t now_ms) {
  auto today = tasks::local_date_of(now_ms);
  if (!today) return now_ms;
  return timeref::local_time_on(*today, 0, 0).value_or(now_ms);
}

// The meeting subject after the first meeting word, when no time is set.
ArrangeResult meeting_subject(std::string_view text) {
  const recognise::Lowered lower(text);
  size_t cut = std::string::npos;
  for (std::string_view w : {"meet", "call", "sync", "catch up"})
    if (size_t at = lower.text.find(w); at != std::string::npos) cut = std::min(cut, at + w.size());
  if (cut == std::string::npos) return {};
  std::string rest = trim_leading_non_alnum(text::trim(text.substr(lower.origin[cut])));
  if (rest.size() < 3) return {};
  return {false, 0, std::move(rest)};
}

// The kinds of word that decide a long run's reading.
enum Kind { kWeekday, kClock, kTomorrow, kTodayTonight, kNumericDate, kMonth, kDay, kKinds };

bool clockish(std::string_view w) {
  return !w.empty() && w[0] >= '0' && w[0] <= '9' && w.find_first_not_of("0123456789:") == std::string_view::npos;
}

std::optional<std::string_view> am_pm(std::string_view w) {
  if (w == "am" || w == "a.m" || w == "a.m.") return "am";
  if (w == "pm" || w == "p.m" || w == "p.m.") return "pm";
  return std::nullopt;
}

std::array<bool, kKinds> kinds_of(const std::string& w, const timeref::Date& today) {
  std::array<bool, kKinds> k{};
  k[kWeekday] = timeref::weekday_from_word(w).has_value();
  k[kTomorrow] = w.find("tomorrow") != std::string::npos ||
                 (w.starts_with("tom") && tasks::fix_misspelt_tomorrow(w).find("tomorrow") != std::string::npos);
  k[kTodayTonight] = w.find("today") != std::string::npos || w.find("tonight") != std::string::npos;
  k[kMonth] = tasks::month_number(w).has_value();
  // Clocks, days and dates all hold a digit.
  if (w.find_first_of("0123456789") != std::string::npos) {
    k[kClock] = tasks::parse_clock_time(w).has_value();
    k[kNumericDate] = tasks::numeric_date_word(w, today).has_value();
    k[kDay] = tasks::day_of_month_word(w).has_value();
  }
  return k;
}

bool any_of(const std::array<bool, kKinds>& k) {
  return std::find(k.begin(), k.end(), true) != k.end();
}
bool triggers(const std::array<bool, kKinds>& k) {
  return k[kWeekday] || k[kClock] || k[kNumericDate] || k[kDay];
}

// The words of one message with what the deadline reader needs to know of
// them, and the reading of its runs relative to one instant.
class Runs {
 public:
  Runs(const Words& words, const timeref::Date& today) : w_(words), n_(words.size()) {
    lw_.reserve(n_);
    for (const auto& x : w_) lw_.push_back(text::to_lower(x));
    strip_point();
    classify(today);
  }

  // The reading of the run from `s` to the end by the deadline reader: the
  // first of its leading runs, longest first, that resolves.
  std::optional<int64_t> first_resolving(size_t s, int64_t now_ms) const {
    const size_t p = p_[s];
    const bool counted = lw_[p] == "in" || lw_[p] == "within";
    const bool long_counted = counted && p + 2 < n_ && count_word(lw_[p + 1]) && unit_word(lw_[p + 2]);
    const bool any_trigger = next_trigger_[p] < n_;
    // Ends to try, longest first: the whole run, the ends next to a word
    // that matters, and the short runs; every other end reads as the end
    // tried just before it.
    auto worth = [&](size_t m) {
      const size_t len = m - p;
      if (len > 6) return counted ? long_counted : next_trigger_[p] < m;
      return counted || next_trigger_[p] < m || vocab_run_[p] >= len;
    };
    size_t last = n_ + 1;
    std::optional<int64_t> found;
    auto attempt = [&](size_t m) {
      if (m >= last || m <= p) return false;
      last = m;
      if (!worth(m)) return false;
      found = tasks::resolve_deadline_phrase(run_text(s, p, m), now_ms);
      return found.has_value();
    };
    if (attempt(n_)) return found;
    if (counted ? long_counted : any_trigger) {
      for (auto it = special_.rbegin(); it != special_.rend() && *it >= p && *it + 1 > p + 6; ++it) {
        if (attempt(*it + 1)) return found;
        if (*it > p + 6 && attempt(*it)) return found;
      }
    }
    for (size_t m = std::min(n_, p + 6); m > p; --m)
      if (attempt(m)) return found;
    return std::nullopt;
  }

  size_t size() const { return n_; }

 private:
  static bool count_word(std::string_view w) {
    return w == "a" || w == "an" || w == "one" || w == "two" || w == "three" ||
           (!w.empty() && (std::isdigit(static_cast<unsigned char>(w[0])) || w[0] == '+' || w[0] == '-'));
  }
  static bool unit_word(std::string_view w) {
    for (std::string_view form : {w, strip_trailing(w, ".!,")}) {
      std::string_view u = strip_trailing(form, "s");
      for (std::string_view unit : {"hr", "hour", "min", "minute", "day", "week", "month"})
        if (u == unit) return true;
    }
    return false;
  }

  // Where the grammar's leading-word removal stops for a run from each
  // word to the end (it stops at the same word for every shorter run that
  // still goes past it).
  void strip_point() {
    std::vector<size_t> group(n_, 0);
    for (size_t q = 0; q < n_; ++q) {
      auto matches = [&](std::string_view g) -> size_t {
        size_t k = 0, at = q;
        for (size_t i = 0; i < g.size();) {
          size_t sp = g.find(' ', i);
          if (at >= n_ || lw_[at] != g.substr(i, sp - i)) return 0;
          ++at;
          ++k;
          i = sp + 1;
        }
        return at < n_ ? k : 0;
      };
      if (matches("by end of ")) {
        group[q] = 1;
        continue;
      }
      for (auto g : tasks::deadline_leading_groups())
        if (size_t k = matches(g)) {
          group[q] = k;
          break;
        }
    }
    p_.assign(n_ + 1, n_);
    for (size_t q = n_; q-- > 0;) p_[q] = group[q] ? p_[q + group[q]] : q;
  }

  void classify(const timeref::Date& today) {
    glued_.assign(n_, false);
    for (size_t q = 0; q + 1 < n_; ++q)
      glued_[q] = clockish(lw_[q]) && am_pm(strip_trailing(lw_[q + 1], ",!?")).has_value() &&
                  !(q > 0 && glued_[q - 1]);
    for (auto& v : next_) v.assign(n_ + 1, n_);
    next_trigger_.assign(n_ + 1, n_);
    vocab_run_.assign(n_ + 1, 0);
    for (size_t q = n_; q-- > 0;) {
      const bool consumed = q > 0 && glued_[q - 1];
      std::array<bool, kKinds> mid{};
      if (!consumed) {
        std::string eff = lw_[q];
        if (glued_[q]) eff += *am_pm(strip_trailing(lw_[q + 1], ",!?"));
        mid = kinds_of(eff, today);
      }
      const std::string alone(strip_trailing(lw_[q], ".!,"));
      const auto last = !consumed && !glued_[q] && alone == lw_[q] ? mid : kinds_of(alone, today);
      for (int k = 0; k < kKinds; ++k) next_[k][q] = mid[k] ? q : next_[k][q + 1];
      next_trigger_[q] = triggers(mid) || triggers(last) ? q : next_trigger_[q + 1];
      const bool punct = alone.empty();
      if (any_of(mid) || any_of(last) || clockish(lw_[q]) || am_pm(strip_trailing(lw_[q], ".!,?")) || punct)
        special_.push_back(q);
      const bool vocab = punct || tasks::is_fixed_phrase_word(lw_[q]) || tasks::is_fixed_phrase_word(alone) ||
                         tasks::is_misspelt_tomorrow(strip_trailing(lw_[q], ",.!?"));
      vocab_run_[q] = vocab ? vocab_run_[q + 1] + 1 : 0;
    }
    std::reverse(special_.begin(), special_.end());
  }

  // The words of the run from s to m, or a shorter text that reads the same.
  std::string run_text(size_t s, size_t p, size_t m) const {
    if (m - s <= 12) return join(w_, s, m);
    if (m - p <= 12) return join(w_, p, m);
    size_t h = p + 4;
    if (clockish(lw_[h - 1]) && am_pm(strip_trailing(lw_[h], ".!,?"))) ++h;
    const size_t tail = m - 4;
    std::vector<size_t> keep;
    for (int k = 0; k < kKinds; ++k)
      if (next_[k][h] < tail) keep.push_back(next_[k][h]);
    if (size_t wd = next_[kWeekday][h]; wd < tail && next_[kClock][wd + 1] < tail) keep.push_back(next_[kClock][wd + 1]);
    std::sort(keep.begin(), keep.end());
    keep.erase(std::unique(keep.begin(), keep.end()), keep.end());
    std::string out = join(w_, p, h);
    out += " x";
    for (size_t q : keep) {
      out += ' ';
      out += w_[q];
      if (glued_[q]) {
        out += ' ';
        out += w_[q + 1];
      }
      out += " x";
    }
    out += ' ';
    out += join(w_, tail, m);
    return out;
  }

  const Words& w_;
  size_t n_;
  Words lw_;
  std::vector<size_t> p_;
  std::vector<bool> glued_;
  std::array<std::vector<size_t>, kKinds> next_;
  std::vector<size_t> next_trigger_;
  std::vector<size_t> vocab_run_;
  std::vector<size_t> special_;  // ascending
};

}  // namespace

ArrangeResult arranged_meeting_time(std::string_view text, int64_t now_ms) {
  const Words words = text::split_white(text);
  if (words.empty()) return {};
  const auto today = tasks::local_date_of(now_ms);
  if (!today) return meeting_subject(text);
  const Runs runs(words, *today);
  const auto t = runs.first_resolving(0, now_ms);
  if (!t || *t <= now_ms) return meeting_subject(text);
  const int64_t midnight = start_of_day(now_ms);
  const auto t2 = runs.first_resolving(0, midnight);
  for (size_t s = words.size(); s-- > 0;)
    if (runs.first_resolving(s, now_ms) == t && runs.first_resolving(s, midnight) == t2)
      return {true, *t, join(words, s, words.size())};
  return {true, *t, std::string(text)};
}

ArrangeResult arranged_meeting_time_literal_for_tests(std::string_view text, int64_t now_ms) {
  const Words words = text::split_white(text);
  const auto t = tasks::deadline_ts_from_label(text, now_ms);
  if (!t || *t <= now_ms) return meeting_subject(text);
  const int64_t midnight = start_of_day(now_ms);
  const auto t2 = tasks::deadline_ts_from_label(text, midnight);
  for (size_t k = 1; k <= words.size(); ++k) {
    const std::string phrase = join(words, words.size() - k, words.size());
    if (tasks::deadline_ts_from_label(phrase, now_ms) == t && tasks::deadline_ts_from_label(phrase, midnight) == t2)
      return {true, *t, phrase};
  }
  return {true, *t, std::string(text)};
}

}  // namespace resolution
