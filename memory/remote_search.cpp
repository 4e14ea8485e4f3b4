// The live remote-memory search started by the memory search.
#include "memory/remote_search.h"

#include <atomic>
#include <string>
#include <system_error>
#include <thread>

#include "connectors/placeholders_search.h"
#include "core/fatal.h"
#include "core/text.h"
#include "memory/memory_search.h"

namespace supermemory {
namespace {

// 0: not asked yet, 1: configured, 2: not configured (for the whole run).
std::atomic<int> g_configured{0};

bool configured() {
  int known = g_configured.load(std::memory_order_acquire);
  if (known == 0) {
    auto tokens = load();
    known = tokens && !tokens->access_token.empty() ? 1 : 2;
    g_configured.store(known, std::memory_order_release);
  }
  return known == 1;
}

}  // namespace

std::optional<oneshot::Receiver<std::vector<storage::NoteHit>>> search_live(std::string_view query) {
  std::string q = text::trim(query);
  if (q.empty() || memory_search::REMOTE_SEARCH_OFF || !configured()) return std::nullopt;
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
