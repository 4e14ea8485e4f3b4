// Pictures of a coding job's change for its review: changed pages drawn by
// a sandboxed headless Chromium that sees only the worktree's files, and
// changed picture files, put into the agent's Library.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <utility>

#include "agents/client.h"
#include "agents/coding_jobs.h"
#include "agents/coding_page_server.h"
#include "agents/library.h"
#include "core/base64.h"
#include "core/log.h"
#include "core/text.h"

namespace agent_browser {

std::optional<std::string> chrome_app() {
  for (const char* name : {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"})
    if (auto p = coding::find_tool(name)) return p;
  return std::nullopt;
}

}  // namespace agent_browser

namespace coding {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxCandidates = 12;

std::mutex library_mutex;
Library& library() {
  static Library lib{
      .list =
          [](std::string_view agent) -> Result<std::vector<LibraryItem>> {
            std::vector<LibraryItem> out;
            for (auto& item : TRY(agents::agent_library(agent))) out.push_back({item.id, item.name});
            return out;
          },
      .remove = [](std::string_view agent, std::string_view id) { return agents::remove_library_item(agent, id); },
      .add = [](std::string_view agent, std::string_view name, std::string_view b64) -> Result<void> {
        TRY(agents::upload_library_file(agent, name, b64));
        return {};
      }};
  return lib;
}

struct Candidate {
  fs::path path;
  std::string name;
  std::optional<Size> size;  // set for a page
};

std::vector<std::string> lines_of(const Result<std::string>& out) {
  std::vector<std::string> lines;
  if (!out) return lines;
  size_t start = 0;
  const std::string& s = *out;
  while (start < s.size()) {
    size_t nl = s.find('\n', start);
    std::string line = s.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::optional<uint32_t> plain_number(std::string_view s) {
  s = std::string_view(s.data(), s.size());
  std::string t = text::trim(s);
  std::string_view d = t;
  if (d.starts_with('+')) d.remove_prefix(1);
  if (d.empty()) return std::nullopt;
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(d.data(), d.data() + d.size(), v);
  if (ec != std::errc() || end != d.data() + d.size()) return std::nullopt;
  return v;
}

// Said in the job's report when no page could be drawn safely.
constexpr std::string_view kNoSandbox =
    "Chromium's sandbox cannot start on this computer, so the pages were not turned into pictures.";
thread_local std::string pictures_note;

Result<std::string> no_sandbox() {
  pictures_note = kNoSandbox;
  return fail("{}", kNoSandbox);
}

// The unprivileged user a drawing started as root runs as: Chromium will
// not start its sandbox as root, and it never runs without it.
std::optional<std::pair<uid_t, gid_t>> unprivileged_ids() {
  passwd pw{};
  passwd* found = nullptr;
  char buf[4096];
  if (::getpwnam_r("nobody", &pw, buf, sizeof buf, &found) != 0 || !found || found->pw_uid == 0 ||
      found->pw_gid == 0)
    return std::nullopt;
  return std::pair{found->pw_uid, found->pw_gid};
}

// The page is loaded from a loopback server rooted at the worktree, which
// is also Chromium's only proxy (loopback included), so the page reaches
// nothing but the worktree's own files; WebRTC, which no proxy carries, is
// kept off UDP.
Result<std::string> draw(const std::string& worktree, const Candidate& page) {
  auto chrome = agent_browser::chrome_app();
  if (!chrome) return fail("Chromium isn't on this computer, so the pages could not be turned into pictures.");
  std::optional<std::pair<uid_t, gid_t>> drop;
  if (::geteuid() == 0 && !(drop = unprivileged_ids())) return no_sandbox();
  auto server = PageServer::start(worktree);
  if (!server) return fail("{}", server.error());
  std::string tmpl = (fs::temp_directory_path() / "nimbo-picture-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return fail("{}", std::system_category().message(errno));
  const fs::path dir = tmpl;
  Result<std::string> out = fail("the page could not be drawn");
  if (drop && ::chown(dir.c_str(), drop->first, drop->second) != 0) {
    out = fail("{}", std::system_category().message(errno));
  } else {
    std::vector<std::string> args{"--headless=new",
                                  "--disable-gpu",
                                  "--hide-scrollbars",
                                  "--no-first-run",
                                  "--force-device-scale-factor=2",
                                  "--virtual-time-budget=5000",
                                  fmt::format("--window-size={},{}", page.size->width, page.size->height),
                                  "--user-data-dir=" + (dir / "profile").string(),
                                  "--screenshot=" + (dir / "picture.png").string(),
                                  "--proxy-server=" + (*server)->proxy(),
                                  "--proxy-bypass-list=<-loopback>",
                                  "--webrtc-ip-handling-policy=disable_non_proxied_udp",
                                  (*server)->url_of(page.path.lexically_relative(worktree))};
    child_process::Options o;
    o.cwd = dir.string();
    o.clear_env = true;
    o.env = {"PATH=" + child_path(), "HOME=" + dir.string()};
    if (drop) {
      o.uid = drop->first;
      o.gid = drop->second;
    }
    o.timeout = std::chrono::seconds(60);
    o.max_output = 64 * 1024;
    auto ran = child_process::run(*chrome, args, o);
    if (ran && ran->err.find("No usable sandbox") != std::string::npos) {
      out = no_sandbox();
    } else if (!ran && ran.error() != "timed out") {
      out = drop ? no_sandbox() : fail("Chromium could not be started to draw the picture.");
    } else if (auto bytes = read_inside(dir, dir / "picture.png")) {
      out = std::move(*bytes);
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return out;
}

std::string ascii_lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

std::string take_pictures_note() { return std::exchange(pictures_note, {}); }

void set_library(Library lib) {
  std::lock_guard lock(library_mutex);
  library() = std::move(lib);
}

std::optional<Size> picture_size(std::string_view page) {
  constexpr std::string_view kName = "name=\"picture-size\"";
  auto at = page.find(kName);
  if (at == std::string_view::npos) return std::nullopt;
  std::string window = text::cut_bytes(page.substr(at), 200);
  constexpr std::string_view kContent = "content=\"";
  auto c = window.find(kContent);
  if (c == std::string::npos) return std::nullopt;
  auto open = c + kContent.size();
  auto close = window.find('"', open);
  if (close == std::string::npos) return std::nullopt;
  std::string value = text::trim(std::string_view(window).substr(open, close - open));
  size_t sep = std::string::npos, sep_len = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == 'x' || value[i] == 'X') {
      sep = i, sep_len = 1;
      break;
    }
    if (std::string_view(value).substr(i).starts_with("\xC3\x97")) {
      sep = i, sep_len = 2;
      break;
    }
  }
  if (sep == std::string::npos) return std::nullopt;
  auto w = plain_number(std::string_view(value).substr(0, sep));
  auto h = plain_number(std::string_view(value).substr(sep + sep_len));
  if (!w || !h || *w < 200 || *w > 4000 || *h < 200 || *h > 4000) return std::nullopt;
  return Size{*w, *h};
}

std::vector<std::string> draw_pages(std::string_view agent_id, const std::string& worktree,
                                    std::optional<Size> default_size) {
  std::vector<std::string> paths = lines_of(git(repo_at(worktree), {"diff", "--name-only", "HEAD"}));
  for (auto& l : lines_of(git(repo_at(worktree), {"ls-files", "--others", "--exclude-standard"}))) paths.push_back(l);
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());

  std::vector<Candidate> candidates;
  for (const auto& rel : paths) {
    if (candidates.size() == kMaxCandidates) break;
    fs::path path = fs::path(worktree) / rel;
    std::string ext = ascii_lower(path.extension().string());
    auto utf8_or = [](const std::string& s, const char* fallback) {
      return text::is_valid_utf8(s) ? s : std::string(fallback);
    };
    if (ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".gif" || ext == ".webp") {
      candidates.push_back({path, utf8_or(path.filename().string(), "picture.png"), std::nullopt});
    } else if (ext == ".html") {
      auto text = read_inside(worktree, path);
      std::optional<Size> size = text && text::is_valid_utf8(*text) ? picture_size(*text) : std::nullopt;
      if (!size) size = default_size;
      if (!size) continue;
      candidates.push_back({path, utf8_or(path.stem().string(), "picture") + ".png", size});
    }
  }
  if (candidates.empty()) return {};

  Library lib;
  {
    std::lock_guard lock(library_mutex);
    lib = library();
  }
  std::vector<LibraryItem> before = lib.list(agent_id).value_or(std::vector<LibraryItem>{});
  std::vector<std::string> kept;
  for (const auto& c : candidates) {
    Result<std::string> bytes = c.size ? draw(worktree, c) : read_inside(worktree, c.path);
    if (!bytes) {
      vlog::info("coding", "picture {} not kept: {}", c.name, bytes.error());
      continue;
    }
    if (bytes->empty() || bytes->size() > kMaxPictureBytes) continue;
    for (const auto& item : before)
      if (item.name == c.name) (void)lib.remove(agent_id, item.id);
    if (auto added = lib.add(agent_id, c.name, base64::encode(*bytes)); !added) {
      vlog::info("coding", "picture {} not kept: {}", c.name, added.error());
      continue;
    }
    kept.push_back(c.name);
  }
  return kept;
}

}  // namespace coding
