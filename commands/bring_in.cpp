// The commands that choose clips and bring them into the clips folder.
#include "commands/bring_in.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/registry.h"
#include "storage/storage.h"
#include "writing/edits_bring_in.h"
#include "writing/video_chooser.h"

namespace commands {

void register_bring_in(Registry& r) {
  // Both wait long (the user at the chooser, a copy of many clips), so they
  // hold a blocking thread, not a worker of the pool.
  r.add(
      "edits_choose_clips", Exec::blocking, [](shell::App* app) { return edits::choose_clips(*app); }, app_param());
  r.add(
      "edits_bring_in", Exec::blocking,
      [](shell::App* app, std::shared_ptr<storage::Storage> db, std::vector<std::string> paths,
         std::optional<std::string> agent) -> Result<nlohmann::ordered_json> {
        return edits::to_json(TRY(edits::bring_in(*app, *db, paths, agent)));
      },
      app_param(), state_param<storage::Storage>("storage"), arg<std::vector<std::string>>("paths"),
      arg<std::optional<std::string>>("agent"));
}

}  // namespace commands
