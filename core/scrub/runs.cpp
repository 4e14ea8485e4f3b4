// Where a text's runs end (its lines, its tokens), remembered while one
// text is scrubbed: the finders read a value from every word they start
// at, and in a text of one long token each of them would read to its end
// again. One scan answers every later question inside the run it crossed.
#include <algorithm>
#include <cctype>
#include <cstdint>

#include "core/scrub/parts.h"
#include "core/text.h"

namespace scrub::parts {

namespace {

thread_local RememberRuns* t_memo = nullptr;

bool stops(std::string_view text, size_t& i, Stop stop) {
  switch (stop) {
    case Stop::line:
      return text[i] == '\n';
    case Stop::space:
      return std::isspace(static_cast<unsigned char>(text[i]));
    case Stop::setting:
      return std::isspace(static_cast<unsigned char>(text[i])) ||
             std::string_view(",;&}])<\"'").find(text[i]) != std::string_view::npos;
    case Stop::token: {
      size_t n = i;
      const int32_t c = text::decode_next(text, n);
      if (text::is_white_space(c) || c == '"' || c == '<' || c == 0x300D || c == 0x3002 || c == 0xFF0C || c == 0x3001)
        return true;
      i = n - 1;
      return false;
    }
    case Stop::digit:
      return ascii_digit(text[i]);
    case Stop::count:
      break;
  }
  return true;
}

}  // namespace

RememberRuns::RememberRuns(std::string_view text) : text_(text), outer_(t_memo), owner_(this) {
  if (outer_ && outer_->text_.data() == text.data() && outer_->text_.size() == text.size()) owner_ = outer_->owner_;
  t_memo = this;
}

RememberRuns::~RememberRuns() { t_memo = outer_; }

RememberRuns* remembered(std::string_view text) {
  return t_memo && t_memo->text_.data() == text.data() && t_memo->text_.size() == text.size() ? t_memo->owner_ : nullptr;
}

size_t run_end(std::string_view text, size_t at, Stop stop) {
  RememberRuns::Run* run = nullptr;
  if (t_memo && t_memo->text_.data() == text.data() && t_memo->text_.size() == text.size()) {
    run = &t_memo->runs_[static_cast<size_t>(stop)];
    if (run->from <= at && at <= run->to) return run->to;
  }
  size_t e = at;
  for (; e < text.size(); ++e)
    if (stops(text, e, stop)) break;
  e = std::min(e, text.size());
  if (run) *run = RememberRuns::Run{at, e};
  return e;
}

size_t stop_in(std::string_view part, Stop stop) {
  if (t_memo) {
    const auto base = reinterpret_cast<uintptr_t>(t_memo->text_.data());
    const auto at = reinterpret_cast<uintptr_t>(part.data());
    if (at >= base && at + part.size() <= base + t_memo->text_.size()) {
      const size_t from = at - base;
      return std::min(run_end(t_memo->text_, from, stop) - from, part.size());
    }
  }
  return run_end(part, 0, stop);
}

}  // namespace scrub::parts
