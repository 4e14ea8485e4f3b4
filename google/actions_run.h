#pragma once
// Carrying out an approved action card: the approval only a confirmation
// can make, the dispatch by kind and the small steps that touch no Google
// service.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/action_cards.h"
#include "core/result.h"

namespace storage {
class Storage;
}

namespace actions {

// Proof that the user approved one card, by tap or by voice. Only the
// confirmation paths make one, so no model text can reach `run`.
class Approval {
 public:
  enum class Via { tap, voice };
  const std::string& id() const { return id_; }
  Via via() const { return via_; }
  int64_t at() const { return at_; }

 private:
  Approval(std::string id, Via via, int64_t at) : id_(std::move(id)), via_(via), at_(at) {}
  friend struct ApprovalMaker;
  std::string id_;
  Via via_;
  int64_t at_;
};

// What a carried-out card shows: its sentence and, when there is one, the
// link to what was made.
struct RunResult {
  std::string text;
  std::optional<std::string> link;
};

// Carries out the approved card (its id must match the approval) and
// returns when every request has finished.
Result<RunResult> run(const storage::Storage& store, const Approval& approval, const PendingAction& card,
                      const std::optional<std::string>& choice);

// The string at key, or empty when absent or not a string.
std::string str_field(const nlohmann::json& obj, std::string_view key);
std::string str_field(const nlohmann::ordered_json& obj, std::string_view key);

// Starts the installed application whose desktop entry is named so; does
// not wait. False when there is none or it could not start.
bool open_app(std::string_view name);
// Opens a web address in the user's browser; false when that failed.
bool open_url(std::string_view url);

}  // namespace actions
