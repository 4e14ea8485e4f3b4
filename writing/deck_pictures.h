#pragma once
// The pictures of a deck: which slides get one, making them on the maker's
// back end (one thread per picture, all at once) and deleting them once
// Slides has copied them.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/result.h"
#include "writing/deck.h"

namespace deck {

inline constexpr std::string_view kDefaultPictureStyle = "editorial photography, soft natural light, calm composition";
inline constexpr std::string_view kLandscape = "1536x1024";
inline constexpr std::string_view kPortrait = "1024x1536";

struct PictureJob {
  std::string prompt;
  std::string size;
  bool operator==(const PictureJob&) const = default;
};

struct Picture {
  std::string url;  // where the back end serves it; Slides fetches it from there
  std::string id;   // the back end's id, to delete it
  bool operator==(const Picture&) const = default;
};

// One slide's picture: nothing when it had no job, else the picture or the
// sentence saying why it failed.
using PictureOutcome = std::optional<Result<Picture>>;

// One job per slide that has an image on a cover, bullets, image or closing
// slide; nothing for the others. An empty style takes the default.
std::vector<std::optional<PictureJob>> picture_jobs(const std::vector<Slide>& slides, std::string_view image_style);

// Asks the back end for one picture. Blocks until it answers or 180 s pass.
Result<Picture> make_picture(std::string_view prompt, std::string_view size);

// Starts a thread for some work; a test can make it fail.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;
// Runs every job on a thread of its own at once and waits for all of them;
// one outcome per job entry, in order. A thread that cannot start is that
// slide's failure.
std::vector<PictureOutcome> make_pictures(const std::vector<std::optional<PictureJob>>& jobs,
                                          const ThreadStarter& start = {});

// Counts over the outcomes: slides with a job, pictures made, and the
// first failure in slide order.
struct PictureTally {
  int wanted = 0;
  int made = 0;
  std::optional<std::string> first_error;
};
PictureTally tally(const std::vector<PictureOutcome>& outcomes);

// Deletes every picture made from the back end, one after the other;
// whatever happens is ignored.
void forget_pictures(const std::vector<PictureOutcome>& outcomes);

}  // namespace deck
