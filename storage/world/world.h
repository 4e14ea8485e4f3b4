#pragma once
// The world-entities store: what the memory learns about the things around
// the user. For now only the record of where a sighting came from, which
// the people store's fact observations read too.
#include <string>

namespace storage {

// Where one sighting came from.
struct EntitySource {
  // The conversation it was read in; empty when not from a thread.
  std::string conversation_id;
  // The app it was read in.
  std::string app;
  // The whole source text, from which quotes are cut.
  std::string text;
  // "thread", "episode" or "meeting".
  std::string origin;
};

}  // namespace storage
