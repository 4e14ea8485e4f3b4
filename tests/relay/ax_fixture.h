#pragma once
// Snapshot fixtures for the post readers: an AxNode tree written as JSON.
// A node is an object with any of "role", "sub" (subrole), "desc", "title",
// "value", "url" and "kids" (a list of nodes); missing keys are empty.
// A fixture file is an object of named trees.
#include <fstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "relay/social.h"

namespace ax_fixture {

inline social::AxNode node_from_json(const nlohmann::json& j) {
  social::AxNode n;
  for (const auto& [key, v] : j.items()) {
    if (key == "kids") {
      for (const auto& k : v) n.children.push_back(node_from_json(k));
      continue;
    }
    const std::string s = v.get<std::string>();
    if (key == "role") n.role = s;
    else if (key == "sub") n.subrole = s;
    else if (key == "desc") n.description = s;
    else if (key == "title") n.title = s;
    else if (key == "value") n.value = s;
    else if (key == "url") n.url = s;
    else throw std::runtime_error("unknown fixture key " + key);
  }
  return n;
}

inline nlohmann::json load(const std::string& file) {
  std::ifstream in(std::string(QUILLET_TESTS_DIR) + "/relay/fixtures/" + file);
  if (!in) throw std::runtime_error("no fixture " + file);
  return nlohmann::json::parse(in);
}

// One named tree of a fixture file.
inline social::AxNode tree(const nlohmann::json& file, const std::string& name) {
  if (!file.contains(name)) throw std::runtime_error("no fixture tree " + name);
  return node_from_json(file.at(name));
}

}  // namespace ax_fixture
