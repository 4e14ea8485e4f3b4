#pragma once
// One table of app names: each app by the name the rest of the program uses
// for it (its canonical name) and the names the same app carries on a Linux
// desktop (accessibility name, WM_CLASS instance and class, desktop file id).
// Every list of apps matches names through it, so a Linux app counts exactly
// where its canonical twin does.
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace app_names {

enum class Kind { Mail, Browser, Chat, Notes, Documents, Terminal, Files, Passwords, System, Other };

struct App {
  std::string_view canonical;
  Kind kind;
  // Empty for an app with no Linux twin.
  std::span<const std::string_view> linux_names;
};

std::span<const App> table();

// The canonical name of `name` (itself a canonical name or one of the Linux
// names), compared exactly but for ASCII case; nothing for an unknown name.
std::optional<std::string_view> canonical(std::string_view name);

// Whether `name` is the app `canonical_name`: the same name but for ASCII
// case, or a name the table gives that app.
bool is(std::string_view name, std::string_view canonical_name);

// The entry of `list` (canonical names) that `name` is, or nothing.
std::optional<std::string_view> among(std::string_view name, std::span<const std::string_view> list);

// The app's canonical name followed by its Linux names: every name a stored
// row of that app may carry.
std::vector<std::string_view> names_of(std::string_view canonical_name);

// Every name of every app of `kind`, canonical names first in each row.
std::vector<std::string_view> names_of_kind(Kind kind);

// The kind of the app `name` is, or nothing for an app the table lacks.
std::optional<Kind> kind_of(std::string_view name);

// Whether the app shows an accessibility tree at all (xterm shows none).
bool readable(std::string_view name);

// Whether the app's message view offers no text on the accessibility bus
// (HexChat's draws its messages itself): its messages are never read.
bool messages_unreadable(std::string_view name);

// The name an app goes by, from its accessibility name and its window's
// class: a process that runs several apps of the table (LibreOffice's
// "soffice") is named as the app its window's title ends with ("Untitled
// 1 - LibreOffice Calc"), else as the app its window's class names; any
// other name stays as it is.
// The name of the office app whose document a window shows, where the
// window was named for the suite's word processor before it had a class
// or title of its own (the suite's start center names its first window):
// a window that shows a spreadsheet ("AXDocumentSpreadsheet") is the
// suite's spreadsheet, one that shows slides ("AXDocumentPresentation")
// its presentations. Any other name or document keeps the name.
std::string_view office_app_of(std::string_view name, std::string_view document_role);
std::string_view app_name(std::string_view name, std::optional<std::string_view> window_class,
                          std::optional<std::string_view> window_title = std::nullopt);

}  // namespace app_names
