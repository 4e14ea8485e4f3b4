// The video file chooser.
#include "writing/video_chooser.h"

#include "core/app.h"
#include "writing/edits_clips.h"

namespace edits {

std::vector<std::string> choose_clips(shell::App& app) {
  shell::App::FileChoice choice;
  choice.title = "Choose videos";
  choice.folders = true;
  choice.several = true;
  choice.extensions.assign(kVideoTypes.begin(), kVideoTypes.end());
  return app.choose_files(choice);
}

}  // namespace edits
