#pragma once
// Synthetic key presses into the app in front: the XTest keyboard the
// desktop uses, behind an interface the in-memory tree also implements.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/result.h"

namespace keys {

// The key codes the acting code is written in (the Mac virtual key codes
// its rules name), mapped to X keysyms by the XTest keyboard.
inline constexpr uint16_t kReturn = 36;
inline constexpr uint16_t kTab = 48;
inline constexpr uint16_t kBackspace = 51;
inline constexpr uint16_t kA = 0;
inline constexpr uint16_t kV = 9;
inline constexpr uint16_t kRight = 124;

// The modifier held with Return for a line break inside a field.
enum class LineBreak { ShiftReturn, AltReturn };

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // One key down and up, with Control held when `control` is set (the
  // Command key of the rules). False when the key could not be posted.
  virtual bool press(uint16_t code, bool control = false) = 0;
  // Types the text as key presses, "\n" as Return with the line-break
  // modifier. False when a character could not be posted (what came
  // before stays typed).
  virtual bool type_text(std::string_view text, LineBreak line_break = LineBreak::ShiftReturn) = 0;
};

// The XTest keyboard on its own display connection.
Result<std::unique_ptr<Keyboard>> open_xtest();

// Held for one keyboard or clipboard sequence, so two jobs never interleave
// their keystrokes. Never held across a model call or a wait for a click.
std::mutex& input_lock();

}  // namespace keys
