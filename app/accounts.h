#pragma once
// The current account: fixed once per run before the database is opened.
#include <filesystem>
#include <string>

namespace accounts {

// "first" names the account that owns the application data folder.
const std::string& current_id();
// Chosen at start-up, before the database opens (tests pick their own).
void set_current_id(std::string id);
// The current account's data folder: app_paths::data_dir() for "first",
// otherwise data_dir()/accounts/{id}. Not created here.
std::filesystem::path data_dir();

}  // namespace accounts
