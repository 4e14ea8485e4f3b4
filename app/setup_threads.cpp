#include "app/setup_threads.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <type_traits>

#include "app/signin.h"
#include "core/startup_mark.h"
#include "capture/capture.h"
#include "capture/debug_dump.h"
#include "core/accounts.h"
#include "core/clock.h"
#include "core/text.h"
#include "loops/checkin.h"
#include "loops/tasks.h"
#include "storage/people/people.h"
#include "loops/progress.h"
#include "memory/relevance.h"
#include "models/openai.h"
#include "platform/processes.h"
#include "storage/conversations/conversations.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"
#include "voice/filler_clips.h"
#include "meetings/voice_out.h"

namespace storage {
// Asks the model whether two loops are the same commitment (the duplicate
// pass's question; the store takes the answer as a function).
Result<std::string> ask_same_commitment(std::string_view text_a, std::optional<std::string_view> said_a,
                                        std::string_view text_b, std::optional<std::string_view> said_b) {
  return openai::require_reasoning_backend(same_commitment_system_prompt(),
                                           same_commitment_user_message(text_a, said_a, text_b, said_b), "json",
                                           "commitment_merge");
}
}  // namespace storage

namespace shell {

namespace {

std::shared_ptr<storage::Storage> storage_of(App& app) {
  auto s = app.state<storage::Storage>();
  if (!s) throw std::runtime_error(s.error());
  return *s;
}

// One repair: its failure is logged and counts as nothing done, so the
// later repairs still run.
template <class F>
int64_t repair(const char* what, F&& f) {
  try {
    auto done = f();
    if constexpr (std::is_same_v<decltype(done), Result<int64_t>>) {
      if (!done) {
        vlog::info("startup", "{} failed: {}", what, done.error());
        return 0;
      }
      return *done;
    } else {
      return done;
    }
  } catch (const std::exception& e) {
    vlog::info("startup", "{} failed: {}", what, e.what());
    return 0;
  }
}

}  // namespace

bool data_file_gone(const std::filesystem::path& db_file) {
  struct stat st {};
  return ::stat(db_file.c_str(), &st) != 0;
}

// The database file is watched; once its metadata cannot be read, for
// whatever reason, the program starts over with a fresh one.
void watch_data_folder(App& app, std::chrono::milliseconds every) {
  const auto path = accounts::data_dir() / "vellory.db";
  for (;;) {
    std::this_thread::sleep_for(every);
    if (!data_file_gone(path)) continue;
    vlog::raw("[app] the data folder was deleted -- restarting fresh");
    app.request_restart();
    return;
  }
}

void warm_voice(App&) {
  std::this_thread::sleep_for(std::chrono::seconds(10));
  agent::prepare_fillers(voice_out::aura_voice());
}

void refresh_session(App& app) {
  try {
    signin::refresh(*storage_of(app));
  } catch (const std::exception& e) {
    vlog::info("signin", "refresh failed: {}", e.what());
  }
  // Marked whatever the outcome.
  startup_mark("session refreshed (background)");
}

std::string elapsed_text(int64_t ns) {
  if (ns < 0) ns = 0;
  struct Unit {
    int64_t size;
    int digits;
    const char* name;
  };
  static constexpr Unit kUnits[] = {{1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "µs"}};
  for (const auto& u : kUnits) {
    if (ns < u.size) continue;
    std::string frac = fmt::format("{:0{}}", ns % u.size, u.digits);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    return fmt::format("{}{}{}{}", ns / u.size, frac.empty() ? "" : ".", frac, u.name);
  }
  return fmt::format("{}ns", ns);
}

void startup_repairs(App& app) {
  const int64_t started = vclock::get().mono_ns();
  auto db = storage_of(app);
  int64_t merged = repair("merging duplicate threads", [&] { return storage::merge_duplicate_conversations(*db); });
  vlog::info("conversations", "merged {} duplicate thread(s)", merged);
  int64_t dismissed = repair("the loop dedupe", [&] { return storage::dedupe_open_tasks(*db, storage::ask_same_commitment); });
  vlog::info("tasks", "dedupe: {} duplicate(s) dismissed", dismissed);
  int64_t fixed = repair("revalidating group flags", [&] { return storage::revalidate_group_flags(*db); });
  vlog::info("conversations", "revalidated {} incorrectly-flagged group thread(s)", fixed);
  repair("rereading deadlines", [&] {
    tasks::reread_deadlines(*db);
    return int64_t{0};
  });
  repair("the mention re-check", [&] {
    recheck_mentions(*db);
    return int64_t{0};
  });
  vlog::info("startup", "repairs done in {}", elapsed_text(vclock::get().mono_ns() - started));
  if (dismissed > 0) (void)app.emit("tasks-changed");
}

void recheck_mentions(const storage::Storage& db) {
  auto identities = storage::get_self_identities(db);
  if (identities.empty()) return;
  auto flagged = storage::flagged_mentions(db);
  if (!flagged) {
    vlog::info("mentions", "recheck: {}", flagged.error());
    return;
  }
  const auto& messages = *flagged;
  if (messages.empty()) return;
  std::vector<std::string> at_forms;
  for (const auto& name : identities) {
    at_forms.push_back(std::string("@").append(text::to_lower(text::trim(name))));
  }
  int64_t cleared = 0;
  for (const auto& m : messages) {
    std::string lower = text::to_lower(m.text);
    bool at_found = std::any_of(at_forms.begin(), at_forms.end(),
                                [&](const std::string& f) { return f.size() > 1 && lower.find(f) != std::string::npos; });
    bool clear = conversations::is_mail_thread(m.filed_as_mail, m.app_name, m.conversation_title)
                     ? !at_found
                     : relevance::named_only_in_greeting(m.text, identities);
    if (!clear) continue;
    if (auto r = storage::clear_message_mention(db, m.id); !r) {
      vlog::info("mentions", "recheck: {}", r.error());
      continue;
    }
    ++cleared;
  }
  vlog::info("mentions", "recheck: {}/{} cleared as not addressed to the reader", cleared, messages.size());
}

void debug_dump_ax(App& app, const std::string& app_name) {
  std::this_thread::sleep_for(std::chrono::seconds(3));
  std::shared_ptr<ax::Accessibility> bus;
  if (auto engine = app.state<capture::CaptureEngine>()) bus = (*engine)->accessibility();
  if (!bus)
    if (auto opened = ax::open_bus()) bus = std::move(*opened);
  if (bus) capture::ax_debug_dump(*bus, app_name);
}

void delayed_integrity_check(App& app) {
  std::this_thread::sleep_for(std::chrono::seconds(15));
  // On a connection of its own and not under the lock: at the least
  // priority, the first questions go first (at a million events the check
  // is seconds of reads and processor).
  if (!processes::lower_this_thread()) vlog::info("storage", "could not lower the integrity check's priority");
  storage_of(app)->quick_check();
}

void delayed_progress_pass(App& app) {
  std::this_thread::sleep_for(std::chrono::seconds(45));
  tasks::track_progress_from_capture(app);
}

}  // namespace shell
