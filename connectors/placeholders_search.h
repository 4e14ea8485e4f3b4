#pragma once
// The remote-memory login and its live search, as the memory search needs
// them, until the connectors arrive.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/oneshot.h"
#include "storage/notes/notes.h"

namespace supermemory {

// The remote-memory login kept in the keyring item "supermemory-tokens".
struct Tokens {
  std::string access_token;
  std::string refresh_token;
  int64_t expires_at = 0;
  std::string client_id;
  std::string email;
  std::string name;
  std::string permission;
  std::string scope;
  std::vector<std::string> spaces;
};

// placeholder: the stored login; none until the connectors are built.
std::optional<Tokens> load();

// placeholder: asks the remote memory for the query and sends at most six
// hits; sends nothing until the connectors are built.
void remote_search(std::string query, oneshot::Sender<std::vector<storage::NoteHit>> reply);

}  // namespace supermemory
