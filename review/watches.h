#pragma once
// Watches: numbers of the user's own work that an agent reads every morning.
// The list lives in the settings row `watches_v1`; the card the main window
// shows lists the ids in `watches_card`.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace storage {
class Storage;
}

namespace watches {

using ordered_json = nlohmann::ordered_json;

// The latest numbers of one watch.
struct Reading {
  std::string text;
  int64_t at = 0;
  std::vector<std::pair<std::string, std::string>> numbers;  // (name, value)
};

struct Watch {
  std::string id;
  std::string label;
  std::string source;
  std::string url;
  std::string read;
  std::string why;
  bool enabled = false;
  int64_t created_at = 0;
  int64_t picked_at = 0;
  std::optional<std::string> routine_id;
  std::optional<std::string> no_routine;
  std::optional<Reading> last;
  std::optional<std::string> trouble;
  bool suggested = false;
  bool yours = false;
};

struct CardEntry {
  Watch watch;
  std::optional<std::string> reading;
  std::optional<std::string> when;
  std::optional<std::string> trouble;
  bool signin = false;
  std::optional<std::string> next;
};

ordered_json to_json(const Watch& w);
ordered_json to_json(const CardEntry& e);

// The stored watches in stored order; empty when missing or unreadable.
std::vector<Watch> list(const storage::Storage& db);

// "Read today at 7:32 am on this computer", or with "%-d %b" for another day;
// empty when the time has no local form.
std::string read_when(int64_t at_ms, int64_t now_ms);

// What the card needs besides the watch, prepared once per card.
struct CardContext {
  std::vector<std::string> ids;  // the watches to show
  int64_t now_ms = 0;
  bool check_past = false;        // today's check time has passed
  std::string next_check;         // "First check tomorrow at ..."
};
std::optional<CardEntry> card_entry(const Watch& w, const CardContext& ctx);

// The card entries in watch-list order.
std::vector<CardEntry> card(const storage::Storage& db);

}  // namespace watches
