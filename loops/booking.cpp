// The booking matcher.
#include "loops/booking.h"

#include <cstdlib>

#include "core/text.h"
#include "storage/people/people.h"

namespace mail {
namespace {

constexpr int64_t kSameMeetingMs = 1'200'000;      // 20 minutes
constexpr int64_t kFurthestMoveMs = 1'209'600'000;  // 14 days

uint64_t distance(int64_t a, int64_t b) {
  return a > b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b) : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
}

std::optional<std::vector<std::string>> loop_names(const storage::Task& loop, std::string_view user_name) {
  if (loop.contact) return other_people(*loop.contact, user_name);
  constexpr std::string_view kCallWith = "Call with ";
  if (std::string_view(loop.description).starts_with(kCallWith))
    return other_people(std::string_view(loop.description).substr(kCallWith.size()), user_name);
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> other_people(std::string_view names, std::string_view user_name) {
  const std::string me = text::to_lower(text::trim(user_name));
  const auto me_words = text::split_white(me);
  const std::string first = me_words.empty() ? std::string() : me_words.front();
  std::vector<std::string> out;
  auto keep = [&](std::string_view piece) {
    std::string name = text::trim(piece);
    if (name.empty()) return;
    if (!me.empty()) {
      const std::string lower = text::to_lower(name);
      if (lower == me || lower == first || lower.starts_with(first + " ")) return;
    }
    out.push_back(std::move(name));
  };
  size_t from = 0;
  for (size_t i = 0; i <= names.size();) {
    if (i == names.size() || names[i] == ',') {
      keep(names.substr(from, i - from));
      from = ++i;
    } else if (names.substr(i).starts_with(" and ")) {
      keep(names.substr(from, i - from));
      i += 5;
      from = i;
    } else {
      ++i;
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

BookingMatcher booking_moves_loop(MoveQuery booking, std::string user_name) {
  return [booking = std::move(booking), user_name = std::move(user_name)](storage::Task loop) -> std::optional<MovedMatch> {
    if (!loop.deadline_ts) return std::nullopt;
    const uint64_t d = distance(*loop.deadline_ts, booking.start_ms);
    if (d <= kSameMeetingMs || d > kFurthestMoveMs) return std::nullopt;
    const auto names = loop_names(loop, user_name);
    if (booking.people && names) {
      for (const auto& a : *names)
        for (const auto& b : *booking.people)
          if (resolution::same_person(a, b)) return MovedMatch{*loop.deadline_ts, std::move(loop)};
      return std::nullopt;
    }
    if (booking.title.empty()) return std::nullopt;
    const std::string description = text::to_lower(text::trim(loop.description));
    if (description != booking.title && description != "meeting: " + booking.title) return std::nullopt;
    return MovedMatch{*loop.deadline_ts, std::move(loop)};
  };
}

}  // namespace mail
