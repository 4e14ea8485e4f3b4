#pragma once
// The X CLIPBOARD as pasting needs it: a snapshot of what the user had, our
// own offer of a piece in several formats, and putting the user's back.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace clip {

// (target name, bytes) pairs, e.g. ("text/html", ...), ("UTF8_STRING", ...).
using Targets = std::vector<std::pair<std::string, std::string>>;

struct Snapshot {
  Targets targets;
  bool owned = false;  // somebody owned the clipboard
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Every data target of the current owner (each read waits at most 1 s;
  // 32 MiB in all).
  virtual Snapshot snapshot() = 0;
  // Takes the clipboard and serves these targets until someone else takes
  // it or `release` is called.
  virtual bool offer(Targets targets) = 0;
  virtual void release() = 0;
  // Waits until another client has fetched a data target of the current
  // offer: at least `min_ms`, at most `max_ms`. False when none was fetched.
  virtual bool wait_fetched(int64_t min_ms, int64_t max_ms) = 0;
};

// Our own clipboard owner on its own X connection and thread.
Result<std::unique_ptr<Clipboard>> open_x11();

// Puts text on the clipboard through one owner for the whole process, which
// keeps serving it after this returns until another client takes it; the
// reason when it cannot.
Result<void> hold_text(const std::string& text);
// Gives up what `hold_text` holds (tests, exit).
void release_held_for_tests();

}  // namespace clip
