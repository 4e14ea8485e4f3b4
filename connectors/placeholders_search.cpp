#include "connectors/placeholders_search.h"

namespace supermemory {

// placeholder: no login is stored.
std::optional<Tokens> load() { return std::nullopt; }

// placeholder: the channel closes without a value.
void remote_search(std::string, oneshot::Sender<std::vector<storage::NoteHit>>) {}

}  // namespace supermemory
