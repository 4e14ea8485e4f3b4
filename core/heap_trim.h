#pragma once
// Hands the allocator's free pages back to the system a short while after
// the program's last piece of work. What a question allocates and frees
// leaves free pages inside the allocator's arenas, which would otherwise
// stay with the process however long it then sits in the tray (about
// 10 MB over 100 questions at 100,000 events). Blocks of 128 KB and more
// go back as soon as they are freed.
#include <cstdint>
#include <functional>
#include <optional>

namespace heap_trim {

// Quiet after the last piece of work before the free pages go back.
inline constexpr int64_t kQuietMs = 2000;

// Notes that a piece of work (a command's reply) just finished; the pages
// go back once nothing else finished for kQuietMs. Any thread.
void worked();

// Adds what runs on the trimming thread just before the pages go back:
// caches that let their memory go then, so it is among what goes back.
// Kept for the process's life; a hook must cope with whatever it looks
// after being gone.
void before_trim(std::function<void()> hook);

// When the pages go back, apart from the clock and the thread.
class Quiet {
 public:
  void worked(int64_t now_ms) { last_ = now_ms; }
  // How long from now_ms until they are due; nothing while no work waits.
  std::optional<int64_t> wait_ms(int64_t now_ms) const;
  // Whether they are due at now_ms; once they are, not again until more
  // work finishes.
  bool take_due(int64_t now_ms);

 private:
  std::optional<int64_t> last_;
};

}  // namespace heap_trim
