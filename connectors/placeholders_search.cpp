#include "connectors/placeholders_search.h"

namespace supermemory {

// placeholder: the channel closes without a value.
void remote_search(std::string, oneshot::Sender<std::vector<storage::NoteHit>>) {}

}  // namespace supermemory
