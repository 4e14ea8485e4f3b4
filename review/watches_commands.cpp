// The watch commands of the main window: adding a check, declining or
// switching one, and asking the Morning report agent for a sign-in.
#include <algorithm>

#include <fmt/format.h>

#include "agents/client.h"
#include "core/app.h"
#include "core/guard.h"
#include "core/log.h"
#include "core/text.h"
#include "jobs/worker.h"
#include "review/watches.h"
#include "storage/storage.h"

namespace watches {

namespace {

// Runs the sync after a change; its failure is only logged.
std::vector<Watch> after_change(shell::App& app, const storage::Storage& db, std::string_view what) {
  if (auto done = sync_routines(app); !done) vlog::info("watches", "routines after {}: {}", what, done.error());
  (void)app.emit("watches-changed");
  return list(db);
}

std::string lower_hex(int64_t v) { return fmt::format("{:x}", static_cast<uint64_t>(v)); }

// The first character upper-cased, the rest as typed.
std::string first_upper(const std::string& s) {
  if (s.empty()) return s;
  size_t end = 0;
  text::decode_next(s, end);
  return text::to_upper_full(s.substr(0, end)) + s.substr(end);
}

}  // namespace

Result<std::vector<Watch>> add_watch(shell::App& app, std::string_view url_in, std::string_view read_in) {
  auto db = app.state_or_fatal<storage::Storage>();
  std::string page = text::trim(url_in);
  if (page.find("://") == std::string::npos) page = "https://" + page;
  // Only web pages reach the agents' browser.
  const std::string scheme = text::to_lower(page.substr(0, page.find("://")));
  const std::string host = page_host(page);
  if ((scheme != "http" && scheme != "https") || host.empty() || host.find('.') == std::string::npos)
    return fail("That is not a page address.");
  if (guard::never_read_url(page)) return fail("Nimbo does not read that kind of page.");
  const std::string what = text::first_chars(text::trim(read_in), 300);
  if (what.empty()) return fail("Say what to read there.");

  bool repeated = false;
  const int64_t now = jobs::now_ms();
  change(*db, [&](std::vector<Watch>& current) {
    repeated = std::any_of(current.begin(), current.end(),
                           [&](const Watch& w) { return w.url == page && text::ascii_iequal(w.read, what); });
    if (repeated) return;
    std::string shown(page.substr(page.find("://") + 3));
    shown = shown.substr(0, shown.find("://"));
    while (shown.ends_with('/')) shown.pop_back();
    Watch w;
    w.id = "you_" + lower_hex(now);
    w.label = first_upper(what);
    w.source = source_for_url(page);
    w.url = page;
    w.read = what;
    w.why = fmt::format("You added this. {}, {}.", shown, what);
    w.enabled = true;
    w.created_at = w.picked_at = now;
    w.yours = true;
    current.push_back(w);
    add_to_card(*db, {w.id});
  });
  if (repeated) return fail("That check is already here.");
  return after_change(app, *db, "an added check");
}

std::vector<Watch> decline_watch(shell::App& app, const std::string& id) {
  auto db = app.state_or_fatal<storage::Storage>();
  change(*db, [&](std::vector<Watch>& current) {
    auto it = std::find_if(current.begin(), current.end(), [&](const Watch& w) { return w.id == id; });
    if (it != current.end()) {
      auto refused = declined(*db);
      refused.push_back(it->url);
      write_declined(*db, refused);
    }
    std::erase_if(current, [&](const Watch& w) { return w.id == id; });
  });
  return after_change(app, *db, "a declined check");
}

std::vector<Watch> set_watch_enabled(shell::App& app, const std::string& id, bool on) {
  auto db = app.state_or_fatal<storage::Storage>();
  change(*db, [&](std::vector<Watch>& current) {
    auto it = std::find_if(current.begin(), current.end(), [&](const Watch& w) { return w.id == id; });
    if (it == current.end()) return;
    it->enabled = on;
    if (on) it->suggested = false;
    else it->routine_id = std::nullopt;
  });
  return after_change(app, *db, "a switch");
}

Result<std::string> watch_signin(shell::App& app, const std::string& id) {
  auto db = app.state_or_fatal<storage::Storage>();
  const std::string agent = db->get_string_setting("watches_agent_id").value_or("");
  const auto current = list(*db);
  auto it = std::find_if(current.begin(), current.end(), [&](const Watch& w) { return w.id == id; });
  if (it == current.end()) return fail("That check is no longer here.");
  if (agent.empty()) return fail("The Morning report agent isn't set up yet.");
  TRY(agents::send_message(app, agent,
                           fmt::format("Open {} and ask me to sign in there, so your morning check \"{}\" can read it "
                                       "from now on. Do not read anything else.",
                                       it->url, it->label)));
  return agent;
}

}  // namespace watches
