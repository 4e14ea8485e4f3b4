#pragma once
// The current account: fixed once per run before the database is opened.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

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

// The account key of an e-mail address: trimmed, lower-cased.
std::string account_key(std::string_view email);
// The folder of a later account: the first six bytes of the SHA-256 of the
// account key, in lower-case hex.
std::string hashed_folder(std::string_view account_key);

// accounts.json in the application folder: account key -> folder key (a
// JSON text; other values are kept but count as unmapped). Empty when the
// file is missing or holds no JSON object.
using Map = std::map<std::string, jsonx::json>;
Map load();
// Written sorted, indented by two spaces, without a final newline; file
// errors are ignored.
void save(const Map& map);
// The pretty form save() writes.
std::string map_text(const Map& map);

// After a sign-in with this e-mail: true when the account's data is in
// another folder, whose key has been written to the file "account" for the
// next start. The first account to sign in keeps the application folder.
// Error: the "account" file could not be written (the switch must stop).
Result<bool> place(std::string_view email);

// Points the file "account" back at the open folder: a switch that could
// not hand its session over does not happen.
void keep_current_folder();

// Records the e-mail stored in the open database as the owner of the
// application folder, once, while that folder is open.
void claim_first(std::string_view email);

}  // namespace accounts
