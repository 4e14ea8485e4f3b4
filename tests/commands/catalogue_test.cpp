// Every registered command against its row of the command catalogue: where
// it runs and the page arguments it reads (keys, kinds, order). Differences
// the allow-list names carry their reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "commands/registry.h"

namespace {

using commands::Exec;

std::vector<std::vector<std::string>> read_tsv(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::vector<std::vector<std::string>> rows;
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (std::exchange(header, false)) continue;
    std::vector<std::string> cells;
    std::stringstream cut(line);
    for (std::string cell; std::getline(cut, cell, '\t');) cells.push_back(cell);
    rows.push_back(std::move(cells));
  }
  return rows;
}

struct Row {
  std::string mode;
  std::string arguments;
  std::string takes;
};

std::string joined(const std::vector<std::string>& parts) {
  if (parts.empty()) return "-";
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

std::string arguments_of(const commands::Signature& s) {
  std::vector<std::string> parts;
  for (const auto& [key, kind] : s.args) parts.push_back(key + " " + kind);
  return joined(parts);
}

// The catalogue lists the shared values by name, in no particular order.
std::string sorted_takes(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return joined(names);
}

std::string takes_of(const commands::Signature& s) {
  std::vector<std::string> names;
  for (const auto& [key, type] : s.takes) names.push_back(type);
  return sorted_takes(names);
}

std::string takes_of(const std::string& cell) {
  std::vector<std::string> names;
  if (cell == "-") return cell;
  std::stringstream cut(cell);
  for (std::string name; std::getline(cut, name, ',');) names.push_back(name.substr(name.find_first_not_of(' ')));
  return sorted_takes(names);
}

class Catalogue : public ::testing::Test {
 protected:
  Catalogue() {
    commands::register_all(reg);
    for (const auto& cells : read_tsv(QUILLET_TESTS_DIR "/../commands/catalogue.tsv")) {
      EXPECT_EQ(cells.size(), 4u) << cells[0];
      if (cells.size() == 4) rows[cells[0]] = Row{cells[1], cells[2], cells[3]};
    }
    for (const auto& cells : read_tsv(QUILLET_TESTS_DIR "/commands/catalogue_allowed.tsv")) {
      EXPECT_EQ(cells.size(), 3u);
      if (cells.size() == 3 && !cells[2].empty()) allowed.emplace(cells[0], cells[1]);
    }
  }
  bool allows(const std::string& name, const std::string& column) {
    if (!allowed.count({name, column})) return false;
    used.insert({name, column});
    return true;
  }

  commands::Registry reg;
  std::map<std::string, Row> rows;
  std::set<std::pair<std::string, std::string>> allowed, used;
};

TEST_F(Catalogue, HoldsEveryNameOnceWithinTheLengthsTheDispatcherMatches) {
  EXPECT_EQ(rows.size(), 502u);
  size_t sync = 0;
  for (const auto& [name, row] : rows) {
    EXPECT_GE(name.size(), 7u) << name;
    EXPECT_LE(name.size(), 32u) << name;
    EXPECT_NE(name.size(), 29u) << name;
    EXPECT_TRUE(row.mode == "sync" || row.mode == "async") << name;
    sync += row.mode == "sync";
  }
  EXPECT_EQ(sync, 78u);
}

TEST_F(Catalogue, EveryRegisteredCommandReadsWhatItsRowSays) {
  // The key each shared value is declared under, for the not-managed text.
  const std::map<std::string, std::string> keys = {
      {"app", "app"},           {"Storage", "storage"},         {"PrivacyGuard", "guard"},
      {"VoiceListener", "voice"}, {"CaptureEngine", "capture"}, {"VectorStore", "vectors"},
      {"MeetingAudio", "audio"}, {"Updates", "updates"}};
  for (const auto& name : reg.names()) {
    const commands::Command* cmd = reg.find(name);
    auto row = rows.find(name);
    if (row == rows.end()) {
      EXPECT_TRUE(allows(name, "name")) << name << " is not in the catalogue";
      continue;
    }
    const std::string mode = cmd->exec == Exec::main ? "sync" : "async";
    if (mode != row->second.mode) {
      EXPECT_TRUE(allows(name, "mode")) << name << " runs " << mode << ", its row says " << row->second.mode;
    }
    if (arguments_of(cmd->signature) != row->second.arguments) {
      EXPECT_TRUE(allows(name, "arguments"))
          << name << " reads " << arguments_of(cmd->signature) << ", its row says " << row->second.arguments;
    }
    // A body may reach a shared object through the handle instead of
    // declaring it; the difference is shown, not failed.
    if (takes_of(cmd->signature) != takes_of(row->second.takes))
      std::cout << name << " takes " << takes_of(cmd->signature) << ", its row says " << row->second.takes << '\n';
    for (const auto& [key, type] : cmd->signature.takes) {
      auto known = keys.find(type);
      EXPECT_TRUE(known != keys.end() && known->second == key) << name << " takes " << type << " under " << key;
    }
  }
  for (const auto& entry : allowed)
    EXPECT_TRUE(used.count(entry)) << entry.first << " (" << entry.second << ") is allowed but no longer differs";

  // Every catalogued name has a body, except the agents' browser and
  // following, which this build does not have.
  const std::set<std::string> not_built = {"agent_connect_site", "agent_disconnect_site", "agent_follows",
                                           "agent_forget",       "agent_screen_start",    "agent_set_follows"};
  for (const auto& [name, row] : rows)
    if (!not_built.count(name)) { EXPECT_TRUE(reg.find(name)) << name << " is catalogued but has no body"; }
  for (const auto& name : not_built) EXPECT_FALSE(reg.find(name)) << name << " has a body now";
}

}  // namespace
