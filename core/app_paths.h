#pragma once
// Where Quillet keeps its data and logs, and the one-time move from the
// product's old name.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace app_paths {

namespace fs = std::filesystem;

// ${XDG_DATA_HOME:-~/.local/share}: the base that holds the data folder.
fs::path data_base();
// The data folder (data_base()/Quillet). Not created here. Fatal when no
// home folder can be named.
fs::path data_dir();
// The logs base ${XDG_STATE_HOME:-$HOME/.local/state}; with HOME unset, the
// relative path ".local/state".
fs::path logs_dir();
// logs_dir()/Quillet, where perf.log and the other log files live.
fs::path product_log_dir();

// Opens a file inside the private log folder for appending (O_APPEND,
// O_NOFOLLOW): the folder, made 0700 when missing, must be a real folder
// owned by the user and closed to others; the file is created 0600. -1 when
// that is not so.
int open_private_log(const fs::path& file);

// The folder the day notes are exported to as Markdown files (the place of
// the Notes app here): data_dir()/"Notes".
fs::path notes_export_dir();

// Moves `from` to `to` when `to` is missing or an empty folder; returns a
// line saying what happened, or nothing when `from` is not a folder.
std::optional<std::string> move_dir_if_target_empty(const fs::path& from, const fs::path& to);

// Moves the old data and log folders; returns zero, one or two lines.
std::vector<std::string> migrate_from_old_name();

// Deletes the login item registered under the old name; true only when a
// file was deleted.
bool remove_old_login_item();
fs::path old_login_item();

}  // namespace app_paths
