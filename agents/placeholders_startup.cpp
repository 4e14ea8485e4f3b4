#include "agents/placeholders_startup.h"

namespace agent_browser {
// placeholder: no browser is driven, so none is ended.
void kill_strays() {}
void shutdown() {}
}  // namespace agent_browser

namespace agent_watch {
// placeholder: no agent follows anyone; nothing is fetched or sent.
std::vector<std::pair<std::string, Follows>> follows() { return {}; }
void fetch_follows(shell::App&) {}
// placeholder: replaced by the agent watch.
void forward_reply(std::string_view, std::string_view, std::string_view, bool) {}
}  // namespace agent_watch

