#pragma once
// The current account: fixed once per run before the database is opened.
#include <filesystem>
#include <string>

namespace accounts {

// The current account key, read once per run from the file "account" in the
// application data folder: its trimmed text when that is ASCII letters and
// digits only, else "first" (the account that owns the application folder).
const std::string& current();
// Same as current().
const std::string& current_id();
// Chosen at start-up, before the database opens (tests pick their own).
void set_current_id(std::string id);
// The current account's data folder: app_paths::data_dir() for "first",
// otherwise data_dir()/accounts/{id}. Not created here.
std::filesystem::path data_dir();

// The key the text of an "account" file selects.
std::string key_from_file_text(std::string_view text);

}  // namespace accounts
