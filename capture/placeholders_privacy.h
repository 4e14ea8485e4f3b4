#pragma once
// The screen-reading service's window finding, as the "what is in front"
// command needs it.
#include <optional>
#include <string>

namespace screen_look {

// One entry of the window list.
struct Win {
  std::string owner_name;
  std::string title;
  int pid = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The front window of the app in front, or none.
std::optional<Win> window_of_app();

// The sentence saying why this window is never read, or none.
std::optional<std::string> window_refusal(const Win& window);

}  // namespace screen_look
