#pragma once
// Look mode: the user holds the hotkey, circles part of the screen and asks;
// Nimbo draws and says an explanation on a click-through overlay. This is
// the one header of the look folder: the shared look state, the gesture,
// the overlay, the capture, the voice tool and the explanation pipeline.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/json.h"
#include "core/result.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace look {

using json = nlohmann::json;
// What goes to the look page keeps the key order it was written in.
using ordered_json = nlohmann::ordered_json;

// ---- time seam ----

// Monotonic nanoseconds and waits; tests install a clock they move.
int64_t mono_ns();
void pause_ms(int64_t ms);
void set_pause(std::function<void(int64_t ms)> pause);  // nullptr: real sleep
// Look mode's background work runs on detached threads that hold the app;
// `spawn` counts them so that whoever ends the app (or a test) can `settle`,
// waiting until every one has returned, once the mode is closed.
void spawn(std::function<void()> task);
void settle();
// `settle` for at most `ms` milliseconds: true when every one has returned,
// false when some are still running (they go on running).
bool settle_for(int64_t ms);
// Whole milliseconds between two monotonic instants.
int64_t ms_between(int64_t from_ns, int64_t to_ns);
// The voice conversation keeps its rings in wall-clock milliseconds; these
// read them from a monotonic instant of look mode.
std::string heard_since(int64_t since_ns);
std::string said_since(int64_t since_ns);

// ---- records ----

struct CircledArea {
  std::string jpeg;  // empty for a topic made without a picture
  std::string app;
  int64_t captured_at = 0;  // monotonic ns
  double x = 0, y = 0, w = 0, h = 0;
  uint32_t pixel_width = 0, pixel_height = 0;
  int32_t app_pid = 0;
};

struct CurrentExplanation {
  std::string question;
  uint64_t generation = 0;
  int64_t started_at = 0;  // monotonic ns
};

struct CardRect {
  bool has = false;
  double x = 0, y = 0, w = 0, h = 0;
};

struct SceneOnScreen {
  std::string title, code, parts;
};

struct SceneSnapshot {
  std::string picture, code;
};

struct ExplainRequest {
  shell::App* app = nullptr;
  std::string said_before;
  std::string question;
  std::string jpeg;
  std::string app_name;
  double x = 0, y = 0, w = 0, h = 0;
  uint32_t pixel_width = 0, pixel_height = 0;
  uint64_t generation = 0;
  bool topic = false;
};

struct Asset {
  std::string id;
  std::string request;  // "lib:{name}" or a prompt
};

struct Plan {
  std::vector<Asset> assets;
  std::string spoken;
  std::string title;
  std::optional<std::string> scene;
  json raw;
  // The same object in the model's own key order: what the page and the
  // library record get.
  ordered_json as_written;
  size_t segments = 0;
  bool card = false, model = false, stage = false;
};

struct Pin {
  std::string label, find;
};

struct StagePicture {
  std::string id, era, caption, picture;
};

// A value behind its own lock.
template <class T>
class Slot {
 public:
  T get() const {
    std::lock_guard l(m_);
    return v_;
  }
  void set(T v) {
    std::lock_guard l(m_);
    v_ = std::move(v);
  }
  T take() {
    std::lock_guard l(m_);
    return std::exchange(v_, T{});
  }
  template <class F>
  auto with(F&& f) {
    std::lock_guard l(m_);
    return f(v_);
  }

 private:
  mutable std::mutex m_;
  T v_{};
};

struct LookState {
  std::atomic<bool> hotkey_held{false}, circling{false}, active{false}, drawing_hidden{false}, capturing{false},
      thinking{false}, board_shown{false}, question_held{false}, watching{false}, pointer_over{false},
      following_app{false}, backdrop_allowed{false}, speaking{false};
  // What the page last said of the scene it was sent: kSceneNone until it
  // reports, then kSceneDrawn or kSceneFailed.
  std::atomic<uint32_t> scene_status{0};
  std::atomic<uint64_t> generation{0};
  std::atomic<uint64_t> lookalike_started_for{0};
  // Explain workers not yet ended (a replaced one runs to its next check).
  std::atomic<int> workers{0};
  // Counts presses, so a tap and a press that follows it never both start
  // circling.
  std::atomic<uint64_t> press_seq{0};

  Slot<std::vector<std::pair<double, double>>> path;
  Slot<std::optional<int64_t>> hold_started_at;
  Slot<std::optional<std::string>> held_question;
  Slot<std::optional<CircledArea>> circled_area;
  Slot<std::optional<CurrentExplanation>> current_explanation;
  Slot<CardRect> card_rect;
  Slot<double> screen_width, screen_height;
  Slot<std::optional<SceneSnapshot>> scene_snapshot;
  Slot<std::optional<std::string>> explanation_title;
  Slot<std::optional<std::pair<uint64_t, std::string>>> lookalike_picture;
  Slot<std::optional<SceneOnScreen>> scene_on_screen;
  Slot<std::pair<uint64_t, std::vector<std::string>>> stage_ready;
};
constexpr uint32_t kSceneNone = 0, kSceneDrawn = 1, kSceneFailed = 2;
LookState& state();
// True while `generation` still equals g (acquire load).
bool current(uint64_t g);

// ---- gesture (look state) ----

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
};
// The loop test over the recorded points: the rectangle around a loop, or
// none.
std::optional<Rect> loop_rect(const std::vector<std::pair<double, double>>& points);
void hold_started(shell::App& app);
void hold_ended(shell::App& app);
void set_mode(shell::App& app);
// Whether look mode keeps the voice overlay open: its board shows, it is
// thinking, or the user is circling.
bool holds_overlay();
// The hotkey note sent into the voice conversation when circling starts.
std::string hotkey_note();

// ---- overlay and pointer ----

void prepare_overlay(shell::App& app);
void show_overlay(shell::App& app);
void set_clickable(shell::App& app, bool clickable);
void follow_cursor(shell::App& app);
std::pair<double, double> pointer();
void follow_app(shell::App& app);
void start_pointer_watch(shell::App& app);
void card_rect(shell::App& app, double x, double y, double w, double h);
void scene_snapshot(std::string_view data, std::string_view code);
// What the board's frame reports of its scene: drawn, or failed and why.
void scene_status(bool ok, std::string_view why);
// The board's own close button: look mode ends.
void close_from_board(shell::App& app);
// Where the pointer comes from; tests install their own.
void set_pointer_source(std::function<std::optional<std::pair<double, double>>()> source);

// ---- capture ----

// The name of the app under the area's centre (or "the screen"), or a short
// reason: "too small", "no screen recording", "never read", "the picture
// could not be taken", "the picture came out empty".
Result<std::string> capture_area(shell::App& app, double x, double y, double w, double h);
int32_t front_app_pid();
// How the rectangle is pictured; the program installs the X11 one, tests
// may install another. Gets top-left-origin points, gives a JPEG and its
// pixel size.
struct Shot {
  std::string jpeg;
  uint32_t width = 0, height = 0;
};
void set_shooter_for_tests(std::function<Result<Shot>(double x, double y, double w, double h)> shooter);

// ---- voice tool ----

std::string answer_look(shell::App& app, std::string_view question);
std::string show_how_it_works(shell::App& app, std::string_view question);
bool look_is_live();
std::string normalise_words(std::string_view text);
bool same_question(std::string_view a, std::string_view b);
uint8_t already_answered(std::string_view question, std::string_view said);
std::optional<std::string> explanation_note();
// Text 4's number of seconds, `elapsed_s` after the start.
int64_t countdown_seconds(int64_t elapsed_s);

// ---- scene model ----

extern const std::vector<std::pair<std::string_view, std::string_view>> kLibrary;
bool library_name(std::string_view name);
std::optional<Plan> parse_plan(std::string_view reply);
ordered_json region_of(const ExplainRequest& r);
std::string parts_summary(const json& parts);
std::string plain_words(std::string_view text);
bool backdrop_asked(std::string_view backdrop, std::string_view question);

// ---- 3D models and the library ----

struct ModelReply {
  long status = 0;
  std::string cache;  // x-nimbo-cache
  std::string body;
};
Result<ModelReply> fetch_model_3d(std::string_view base, std::string_view token, std::optional<std::string> library,
                                  std::string_view request);
std::optional<std::string> model_3d(std::string_view request);
// The cache file a request maps to; none for a "lib:" name outside the
// library.
std::optional<std::string> model_cache_file(std::string_view request);
// Keeps the code of the scene put on screen in looks/last-scene.js.
void write_last_scene(std::string_view code);
void save_to_library(shell::App& app, std::string_view question, const Plan& plan, const ExplainRequest& req);

// ---- look-alike pictures and references ----

void looks_like(shell::App& app, uint64_t generation, const json& object, bool want_picture);
// The references of a candidate list (already joined, page first), at most
// 3; `fetch` gives (bytes, content type).
struct Reference {
  std::string src, credit;
};
std::vector<Reference> pick_references(
    const std::vector<json>& candidates,
    const std::function<std::optional<std::pair<std::string, std::string>>(const std::string& url)>& fetch);

// ---- explain worker ----

void explain(ExplainRequest request);
void release_explanation(uint64_t generation);

// ---- scene writer and review ----

std::optional<std::string> write_scene(std::string_view question, const json& plan);
void review_scene(shell::App& app, uint64_t generation, std::string question, json plan, std::string title,
                  std::string code, json assets);
std::string clean_code(std::string_view reply);

// ---- stage ----

std::vector<StagePicture> keep_stage_pictures(const json& plan);
std::vector<std::string> start_stage(shell::App& app, uint64_t generation, const Plan& plan);
bool stage_picture_ready(uint64_t generation, std::string_view id);

// ---- pins, picture brief, terms ----

std::vector<Pin> segment_pins(const json& segment);
std::vector<json> place_pins(std::string_view jpeg, const std::vector<Pin>& pins);
std::vector<json> match_pins(const std::vector<Pin>& asked, const json& returned);
std::optional<json> picture_brief(std::string_view question);
void remember_terms(std::string_view text);
std::vector<std::string> recent_terms(const storage::Storage& store);
// In-memory terms only (tests).
void forget_terms_for_tests();

// ---- prompts ----

std::string explain_prompt();
std::string scene_intro();
std::string scene_kit();
std::string design_skill();
std::string review_rules();
extern const std::string_view kNoPicture;

// ---- reading model JSON ----

// The text under `key` of an object, or "" (not an object, no such key, not
// text).
std::string text_of(const json& o, const char* key);

}  // namespace look
