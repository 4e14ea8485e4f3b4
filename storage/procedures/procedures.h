#pragma once
// The procedures store: what Nimbo learned of how the user works, as its
// readers see it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace procedural {

struct Procedure {
  std::string id;
  std::string kind;
  std::string scope;
  std::optional<std::string> person_id;
  std::optional<std::string> person;
  std::string title;
  std::string body;
  std::vector<std::string> steps;
  std::string trigger;
  std::string confidence;
  std::string status;
  std::string origin;
  int64_t support = 0;
  int64_t against = 0;
  int64_t days_seen = 0;
  int64_t uses = 0;
  std::optional<int64_t> last_used_at;
  int64_t first_seen_at = 0;
  int64_t last_seen_at = 0;
  int64_t updated_at = 0;
  std::optional<std::string> retired_reason;
  std::optional<std::vector<float>> embedding;
};

}  // namespace procedural

namespace storage {

class Storage;

// placeholder: the procedures whose status is "active", latest
// last_seen_at first; none until the procedures store lands.
std::vector<procedural::Procedure> active_procedures(const Storage& store);

}  // namespace storage
