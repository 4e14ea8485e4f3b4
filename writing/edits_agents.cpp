#include "writing/edits_agents.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "writing/clips_known.h"
#include "writing/edits.h"
#include "writing/edits_lessons.h"
#include "writing/edits_mcp.h"

namespace edits {

namespace {

using json = nlohmann::json;

constexpr size_t kArgsShown = 160;
constexpr size_t kTextShown = 200;
constexpr size_t kToolText = 400'000;
constexpr size_t kSchemaText = 3'000;
constexpr size_t kMaxPictures = 6;
constexpr size_t kPictureBytes = 2'500'000;
constexpr size_t kFoldersNamed = 8;
constexpr size_t kFoldersListed = 6;

std::string answer(const char* key, std::string text) { return jsonx::dump(json{{key, std::move(text)}}); }
std::string error_answer(std::string sentence) { return answer("error", std::move(sentence)); }

std::string file_name(const std::string& relative) {
  const size_t slash = relative.rfind('/');
  return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

bool contains(std::string_view haystack, const std::string& needle) {
  return !needle.empty() && haystack.find(needle) != std::string_view::npos;
}

// The goal names this folder, by its own name or one of its clips' file names.
bool names_folder(const Group& g, std::string_view goal_l) {
  if (!g.first.empty() && contains(goal_l, text::to_lower(g.first))) return true;
  return std::any_of(g.second.begin(), g.second.end(),
                     [&](const Clip& c) { return contains(goal_l, text::to_lower(file_name(c.name))); });
}

std::string summary(const std::vector<Clip>& clips) {
  return fmt::format("{}{}, recorded {}", clip_count_phrase(clips.size()), duration_phrase(clips), recorded_span(clips));
}

std::string one_line(std::string s) {
  std::replace(s.begin(), s.end(), '\n', ' ');
  return s;
}

std::string string_arg(const json& args, const char* key) {
  return args.is_object() ? jsonx::string_member(args, key).value_or("") : std::string();
}

std::string editor_tool(std::string_view tool, const json& args) {
  auto out = call(tool, args);
  if (!out) {
    vlog::info("edits", "{}: {}", tool, out.error());
    return error_answer(out.error());
  }
  const std::string pictures = out->images.empty() ? "" : fmt::format(" +{} picture(s)", out->images.size());
  // Arguments and answers can hold the user's own words.
  vlog::info("edits", "{} {} -> {}{}: {}", tool, vlog::content(text::first_chars(jsonx::dump(args), kArgsShown)),
             out->is_error ? "ERROR" : "ok", pictures,
             vlog::content(text::first_chars(one_line(out->text), kTextShown)));
  const auto parsed = jsonx::parse_one(out->text);
  json reply{{"text", text::first_chars(parsed ? jsonx::dump(*parsed) : out->text, kToolText)},
             {"is_error", out->is_error}};
  if (!out->images.empty()) {
    json images = json::array();
    size_t bytes = 0;
    for (const auto& image : out->images) {
      if (images.size() == kMaxPictures || bytes + image.data.size() >= kPictureBytes) break;
      bytes += image.data.size();
      images.push_back({{"b64", image.data}, {"mime", image.mime_type}});
    }
    reply["images"] = std::move(images);
  }
  return jsonx::dump(reply);
}

std::string list_lines() {
  auto lines = tool_lines();
  if (!lines) return error_answer(lines.error());
  std::string names, joined;
  for (const auto& n : tool_names(*lines)) names += (names.empty() ? "" : " ") + n;
  for (const auto& l : *lines) joined += (joined.empty() ? "" : "\n") + l;
  vlog::info("edits", "tools listed: {} ({})", lines->size(), names);
  return answer("text", joined);
}

std::string one_tool(const json& args) {
  const std::string name = string_arg(args, "name");
  auto tools = list_tools();
  if (!tools) return error_answer(tools.error());
  for (const auto& t : *tools) {
    if (jsonx::string_member(t, "name") != name) continue;
    const std::string description = jsonx::string_member(t, "description").value_or("");
    const json schema = t.value("inputSchema", json());
    return answer("text", text::first_chars(fmt::format("{}: {}\nARGUMENTS (JSON schema):\n{}", name, description,
                                                        schema.dump(2, ' ', false, json::error_handler_t::replace)),
                                            kSchemaText));
  }
  return answer("text", fmt::format("No tool called {} on this screen. The tools change between the home screen and "
                                    "the editor; list them again.",
                                    name));
}

std::string folders(const storage::Storage& db, const json& args) {
  const std::string goal = string_arg(args, "goal");
  const std::string goal_l = text::to_lower(goal);
  mark_named_folders(db, goal);
  make_folders();
  const auto groups = footage_in(clips_dir());
  const bool named = std::any_of(groups.begin(), groups.end(), [&](const Group& g) { return names_folder(g, goal_l); });
  size_t total = 0;
  std::string lines;
  for (size_t i = 0; i < groups.size(); ++i) {
    total += groups[i].second.size();
    lines.append(i ? "\n" : "").append(folder_line(groups[i], i, named, goal_l));
  }
  const std::string listing =
      groups.empty() ? "empty"
                     : "a folder holds one video's clips; a clip's full path is this folder plus its path below.\n" + lines;
  return answer("text", fmt::format("CLIPS FOLDER {} ({}): {}\nEXPORTS FOLDER {}\n{}", clips_dir().string(), total,
                                    listing, exports_dir().string(), how_they_make_videos(db)));
}

}  // namespace

std::string folder_line(const Group& folder, size_t index, bool named, std::string_view goal_l) {
  const std::string label = folder.first.empty() ? "in no folder" : fmt::format("folder \"{}\"", folder.first);
  const bool listed = named ? names_folder(folder, goal_l) : index < kFoldersListed;
  if (!listed) return fmt::format("- {} ({}): another video's clips, not listed", label, summary(folder.second));
  std::string names;
  for (const auto& c : folder.second) names += (names.empty() ? "" : ", ") + c.name;
  return fmt::format("- {} ({}), in the order recorded: {}", label, summary(folder.second), names);
}

std::string agent_call(const storage::Storage& db, std::string_view tool, const json& args) {
  if (!connected()) return error_answer("Edits is not connected on this computer.");
  if (!server_up()) {
    if (!auto_open(db))
      return error_answer("Edits is closed, and it is not allowed to open by itself. Ask the person to open Edits.");
    if (!launch_and_wait())
      return error_answer(
          "Edits would not open on this computer. Ask the person to open Edits and switch on its automation server.");
  }
  if (tool == "__tools") return list_lines();
  if (tool == "__tool") return one_tool(args);
  if (tool == "__folders") return folders(db, args);
  if (tool == "__learned") {
    auto saved = learned(db, args);
    return saved ? answer("text", *saved) : error_answer(saved.error());
  }
  return editor_tool(tool, args);
}

std::string status_line(const storage::Storage& db) {
  if (!connected()) return "Edits: not connected on this computer (Settings > Connections > Edits), so no video editing.";
  const bool up = server_up();
  const std::string state = up ? "open" : "closed";
  const std::string note = up                ? ""
                           : auto_open(db)   ? " (it opens by itself when a job starts)"
                                             : " (ask the person to open Edits; it does not open by itself)";
  const auto groups = footage_in(clips_dir());
  std::string footage = "FOOTAGE: none on this computer yet.";
  if (!groups.empty()) {
    std::string items;
    for (size_t i = 0; i < groups.size() && i < kFoldersNamed; ++i) {
      const auto& [key, clips] = groups[i];
      items += (i ? "; " : "") + (key.empty() ? fmt::format("in no folder ({})", summary(clips))
                                              : fmt::format("folder \"{}\" ({})", key, summary(clips)));
    }
    if (groups.size() > kFoldersNamed) items += fmt::format("; and {} older folders", groups.size() - kFoldersNamed);
    footage = fmt::format("FOOTAGE on this computer, newest first, a folder for each video: {}.", items);
  }
  return fmt::format(
      "Edits: connected on this computer; the app is {}{}. Video editing jobs run with start_job at edits://reel, "
      "edits://long or edits://cinematic. {}",
      state, note, footage);
}

void mark_named_folders(const storage::Storage& db, std::string_view goal) {
  const std::string goal_l = text::to_lower(goal);
  const auto clips = clips_watch::scan();
  std::lock_guard lock(clips_watch::KNOWN_LOCK);
  auto known = clips_watch::load_known(db);
  if (!known) return;
  bool changed = false;
  for (const auto& [relative, size] : clips) {
    const size_t slash = relative.find('/');
    if (slash == std::string::npos || slash == 0) continue;
    const std::string folder = relative.substr(0, slash);
    if (contains(goal_l, text::to_lower(folder))) changed |= clips_watch::add_to(*known, {folder, {}, 0, 0});
  }
  if (changed) clips_watch::save_known(db, *known);
}

}  // namespace edits
