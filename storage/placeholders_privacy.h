#pragma once
// The source shown under an answer, made from captured events.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/events/events.h"

namespace storage {

struct Event;

struct AnswerSource {
  int64_t event_id = 0;
  std::string app;
  std::optional<std::string> title;
  int64_t ts = 0;
  std::optional<std::string> url;
  bool operator==(const AnswerSource&) const = default;

  // At most `max` sources, one per event in the given order, skipping an
  // event whose app and title repeat an earlier source.
  static std::vector<AnswerSource> from_events(const std::vector<Event>& events, size_t max);
};

// {"event_id", "app", "title", "ts", "url"} in that order.
nlohmann::ordered_json answer_source_json(const AnswerSource& s);

}  // namespace storage
