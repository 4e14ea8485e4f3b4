// The live remote-memory search started by the memory search.
#include "memory/remote_search.h"

#include <string>
#include <system_error>
#include <thread>

#include "connectors/supermemory.h"
#include "core/fatal.h"
#include "core/text.h"
#include "memory/memory_search.h"

namespace supermemory {

std::optional<oneshot::Receiver<std::vector<storage::NoteHit>>> search_live(std::string_view query) {
  std::string q = text::trim(query);
  if (q.empty() || memory_search::REMOTE_SEARCH_OFF || !connected()) return std::nullopt;
  auto [sender, receiver] = oneshot::channel<std::vector<storage::NoteHit>>();
  try {
    // The thread owns its copy of the query and its end of the channel: the
    // search may stop waiting long before the answer comes.
    std::thread([q = std::move(q), sender = std::move(sender)]() mutable {
      remote_search(std::move(q), std::move(sender));
    }).detach();
  } catch (const std::system_error&) {
    vfatal::fatal("failed to spawn thread");
  }
  return std::move(receiver);
}

}  // namespace supermemory
