#pragma once
// The current account of this run: its identifier and its data folder.
#include <filesystem>
#include <string>

namespace accounts {

void set_current_id(std::string id);
std::string current_id();
// The current account's data folder.
std::filesystem::path data_dir();

}  // namespace accounts
