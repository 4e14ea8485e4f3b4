// The memory of the whole program as a user runs it: the real program with
// its windows on the desktop rig (Xvfb + openbox + the accessibility bus),
// over a store of 100,000 captured events (every one embedded, with a
// matching vector index), the models at a loopback server that answers at
// once. Prints the PSS of the program's whole process tree (the program,
// its web views' processes and every other child), read from each
// process's smaps_rollup, with each process's share, and the tree's
// private memory, which other programs on the machine do not change:
// with its windows at rest, after one question typed in the main window's
// ask box and after a quiet spell; then the headless program after 1, 21,
// 50 and 100 questions over its transport and after a quiet spell.
// Target: under 250 MB after 100 questions, and no growth with questions.
// QUILLET_BENCH_ONLY=switching runs a third part alone: the program with
// its windows behind five apps (gedit, Mousepad, GNOME Text Editor,
// LibreOffice Calc and the rig's fixture app) brought in front in turn,
// one every 6 s, for QUILLET_BENCH_SWITCH_S seconds (default 600), with
// the tree each minute. Target: flat.
//
//   bench_tree_memory [events] [questions]    default 100000 100
// QUILLET_BENCH_LOG names a file for the program's output;
// QUILLET_BENCH_ONLY=windowed|headless|switching runs one part; QUILLET_BENCH_MAPS=N
// prints each process's N largest mappings; QUILLET_BENCH_HOLD=S waits S
// seconds after the first and the last headless question (to attach a heap
// profiler or debugger); QUILLET_BENCH_SHOT=FILE saves the screen at rest
// as a PPM.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "memory/vector_store.h"
#include "vecdb/vecdb.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "support/loopback_models.h"
#include "support/seeded_events.h"
#include "support/word_corpus.h"
#include "tests/app/child.h"
#include "tests/app/program_desktop.h"
#include "platform/x11.h"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::Reply;

// `pid` and everything below it.
void tree(pid_t pid, std::set<pid_t>& out) {
  if (!out.insert(pid).second) return;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
    std::ifstream in(task.path() / "children");
    for (pid_t c; in >> c;) tree(c, out);
  }
}

// The "Pss", "Pss_Anon" and "Pss_File" lines of a process's smaps_rollup,
// in MB: the heap's share against the mapped files' (the vector index's
// 8-bit copy among them, which the system can take back at any time).
// PSS splits a library's pages among every process mapping them, so other
// WebKit programs running on the machine lower it; the private pages
// ("Private_Clean" and "Private_Dirty") are the tree's alone whatever runs
// beside it.
struct Pss {
  double total = 0, anon = 0, file = 0, priv = 0;
};

Pss pss_of(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
  Pss p;
  auto field = [](const std::string& line, std::string_view name, double& into) {
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':')
      into = std::atof(line.c_str() + name.size() + 1) / 1024.0;
  };
  for (std::string line; std::getline(in, line);) {
    field(line, "Pss", p.total);
    field(line, "Pss_Anon", p.anon);
    field(line, "Pss_File", p.file);
    double part = 0;
    field(line, "Private_Clean", part);
    field(line, "Private_Dirty", part);
    p.priv += part;
  }
  return p;
}

std::string name_of(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/comm", pid));
  std::string n;
  std::getline(in, n);
  return n;
}

// What a mapping holds, from its smaps header line: the heap (with the
// anonymous mappings malloc's arenas and thread stacks live in), the
// vector index's mapped files, code and read-only data of libraries and
// programs, the GPU's and shared-memory buffers, and other mapped files.
std::string kind_of(const std::string& header) {
  std::istringstream in(header);
  std::string range, perms, offset, dev, inode, path;
  in >> range >> perms >> offset >> dev >> inode;
  std::getline(in >> std::ws, path);
  if (path.empty() || path == "[heap]" || path.starts_with("[anon") || path.starts_with("[stack")) return "heap";
  if (path.find("/vectors.vdb/") != std::string::npos) return "vectors";
  if (path.starts_with("/dev/dri") || path.starts_with("/memfd:") || path.starts_with("/dev/shm") ||
      path.starts_with("/SYSV") || path.find("(deleted)") != std::string::npos)
    return "gpu/shm";
  if (path.find(".so") != std::string::npos || perms.find('x') != std::string::npos ||
      path.starts_with("/usr/bin") || path.find("/build/") != std::string::npos)
    return "code";
  if (path.starts_with("[")) return "kernel";
  return "files";
}

// Each kind's share of a process's PSS, in MB, from its smaps; with
// QUILLET_BENCH_MAPS=N set, also its N largest mappings by name.
std::map<std::string, double> kinds_of(pid_t pid, std::string& largest) {
  std::ifstream in(fmt::format("/proc/{}/smaps", pid));
  std::map<std::string, double> kinds;
  std::map<std::string, double> by_path;
  std::string kind = "heap", path = "[anon]";
  for (std::string line; std::getline(in, line);) {
    const size_t colon = line.find(':');
    // A mapping's header starts with its address range, not a field name.
    if (colon == std::string::npos || line.find('-') < colon) {
      kind = kind_of(line);
      const size_t slash = line.find_first_of("/[");
      path = slash == std::string::npos ? "[anon]" : line.substr(slash);
      continue;
    }
    if (line.starts_with("Pss:")) {
      const double mb = std::atof(line.c_str() + 4) / 1024.0;
      kinds[kind] += mb;
      by_path[path] += mb;
    }
  }
  if (const char* n = std::getenv("QUILLET_BENCH_MAPS")) {
    std::vector<std::pair<double, std::string>> sorted;
    for (const auto& [p, mb] : by_path) sorted.emplace_back(mb, p);
    std::sort(sorted.rbegin(), sorted.rend());
    sorted.resize(std::min(sorted.size(), static_cast<size_t>(std::atoi(n))));
    for (const auto& [mb, p] : sorted) largest += fmt::format("      {:6.1f} {}\n", mb, p);
  }
  return kinds;
}

struct TreeMemory {
  double total_mb = 0, anon_mb = 0, file_mb = 0, private_mb = 0;
  std::map<std::string, double> by_name;
  // Per process (name and pid), its PSS by kind of mapping.
  std::map<std::string, std::map<std::string, double>> kinds;
  std::map<std::string, std::string> largest;
  size_t processes = 0;
};

TreeMemory tree_memory(pid_t program) {
  std::set<pid_t> pids;
  tree(program, pids);
  TreeMemory m;
  m.processes = pids.size();
  for (pid_t p : pids) {
    const Pss mb = pss_of(p);
    m.total_mb += mb.total;
    m.anon_mb += mb.anon;
    m.file_mb += mb.file;
    m.private_mb += mb.priv;
    m.by_name[name_of(p)] += mb.total;
    const std::string process = fmt::format("{} {}", name_of(p), p);
    m.kinds[process] = kinds_of(p, m.largest[process]);
  }
  return m;
}

void print(const char* when, const TreeMemory& m) {
  std::string parts;
  for (const auto& [name, mb] : m.by_name) parts += fmt::format("{}{} {:.0f}", parts.empty() ? "" : ", ", name, mb);
  fmt::print("  {:<24} {:6.1f} MB PSS ({:.0f} heap, {:.0f} mapped files; {:.0f} private) in {} processes ({})\n", when,
             m.total_mb, m.anon_mb, m.file_mb, m.private_mb, m.processes, parts);
  for (const auto& [process, kinds] : m.kinds) {
    double total = 0;
    std::string line;
    for (const auto& [kind, mb] : kinds) {
      total += mb;
      if (mb >= 0.5) line += fmt::format("{}{} {:.0f}", line.empty() ? "" : ", ", kind, mb);
    }
    if (total >= 1) fmt::print("    {:<22} {:6.1f} MB: {}\n{}", process, total, line, m.largest.at(process));
  }
  std::fflush(stdout);
}

// The events go in as the capture road writes them, each then marked
// embedded with a vector of its own in the program's index.
void seed(size_t events) {
  auto db = storage::Storage::open();
  // A store past the embedding text's migration, which would embed them all
  // again.
  db.set_string_setting("embedding_text_version", "2");
  testsupport::seed_events(db, events, 1'741'000'000'000);
  {
    auto guard = db_lock::lock(db.db());
    (void)storage::sql::exec(guard.conn(), "UPDATE events SET embedded_at = ts_utc");
  }
  db.checkpoint();
  auto vectors = vector_store::VectorStore::open();
  testsupport::Rng rng{7};
  std::vector<vector_store::EventRow> rows;
  for (size_t id = 1; id <= events; ++id) {
    std::vector<float> v(vector_store::kWidth);
    double norm = 0;
    for (auto& x : v) {
      x = static_cast<float>(static_cast<double>(rng.next() % 2001) / 1000.0 - 1.0);
      norm += static_cast<double>(x) * x;
    }
    for (auto& x : v) x = static_cast<float>(x / std::sqrt(norm));
    rows.push_back({static_cast<int64_t>(id), std::move(v)});
    if (rows.size() == 25'000 || id == events) {
      if (auto r = vectors.upsert_many(rows); !r) throw std::runtime_error(r.error());
      rows.clear();
    }
  }
  vectors.optimize();
}

std::string question_for(testsupport::Rng& rng, size_t i) {
  auto w = [&] { return testsupport::syllable_word(30 + rng.next() % 2000); };
  switch (i % 4) {
    case 0: return fmt::format("what did they say about {} and {}", w(), w());
    case 1: return fmt::format("when did I see the {} {}", w(), w());
    case 2: return fmt::format("{} {} {}", w(), w(), w());
    default: return fmt::format("tell me about {}", w());
  }
}

// The whole screen as a binary PPM, to look at the windows' pages.
void shoot(Display* d, const char* path) {
  const Window root = DefaultRootWindow(d);
  XWindowAttributes a;
  XGetWindowAttributes(d, root, &a);
  XImage* img = XGetImage(d, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return;
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << a.width << " " << a.height << "\n255\n";
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const unsigned long px = XGetPixel(img, x, y);
      const char rgb[3] = {static_cast<char>((px >> 16) & 0xff), static_cast<char>((px >> 8) & 0xff),
                           static_cast<char>(px & 0xff)};
      out.write(rgb, 3);
    }
  XDestroyImage(img);
}

void key(Display* d, KeySym k, bool shift = false) {
  const KeyCode shift_code = XKeysymToKeycode(d, XK_Shift_L);
  if (shift) XTestFakeKeyEvent(d, shift_code, True, CurrentTime);
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, CurrentTime);
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), False, CurrentTime);
  if (shift) XTestFakeKeyEvent(d, shift_code, False, CurrentTime);
}

void type(Display* d, const std::string& text) {
  for (char c : text) {
    if (c == ' ') key(d, XK_space);
    else if (c >= 'A' && c <= 'Z') key(d, XK_a + (c - 'A'), true);
    else key(d, XK_a + (c - 'a'));
  }
  XSync(d, False);
}

std::string load_now() {
  std::ifstream in("/proc/loadavg");
  std::string l;
  std::getline(in, l);
  return l;
}

// The apps a user switches between, each with a document; false when one
// would not start or show its window.
struct Apps {
  std::vector<std::unique_ptr<rig::Child>> children;
  std::vector<std::pair<std::string, pid_t>> shown;  // name, the process with its window
  bool start(rig::Desktop& desktop, const std::filesystem::path& home) {
    const auto txt = [&](const char* name, const char* text) {
      const auto p = home / name;
      std::ofstream(p) << text;
      return p.string();
    };
    const std::string a = txt("dock.txt", "Paint the dock before the marlin season.\nAsk Omar for the rope.\n");
    const std::string b = txt("lease.txt", "Send Priya the signed lease by Thursday.\n");
    const std::string c = txt("trip.md", "# Lisbon trip\nBook the flights and the hotel by Friday.\n");
    const std::string csv = txt("budget.csv", "Item,Owner,Due\nQ3 budget,Priya,Friday\nTravel plan,Lisbon,Monday\n");
    const std::vector<std::pair<std::string, std::vector<std::string>>> argvs = {
        {"gedit", {"gedit", "--standalone", a}},
        {"Mousepad", {"mousepad", b}},
        {"GNOME Text Editor", {"gnome-text-editor", "--standalone", c}},
        {"LibreOffice Calc", rig::office_command(home / "lo", "--calc", {"--infilter=CSV:44,34,76,1", csv})},
    };
    auto ws = x11::Workspace::open();
    if (!ws) return false;
    for (const auto& [name, argv] : argvs) {
      children.push_back(std::make_unique<rig::Child>());
      if (!children.back()->start(argv, false)) {
        fmt::print(stderr, "{} would not start\n", argv[0]);
        return false;
      }
      // The office's launcher starts it in a process of its own: its window
      // is found by its title.
      pid_t pid = 0;
      const bool office = name == "LibreOffice Calc";
      rig::wait_until([&] {
        for (const auto& w : (*ws)->client_windows())
          if (w.pid > 0 && (office ? w.title && w.title->find(name) != std::string::npos
                                   : w.pid == children.back()->pid()))
            pid = w.pid;
        return pid > 0;
      }, 120s);
      if (pid <= 0) {
        fmt::print(stderr, "{} never showed its window\n", name);
        return false;
      }
      shown.emplace_back(name, pid);
    }
    children.push_back(std::make_unique<rig::Child>());
    if (!desktop.start_fixture(*children.back(), "Notes")) {
      fmt::print(stderr, "the fixture app would not start\n");
      return false;
    }
    children.back()->send("field subject Quarterly numbers for the board");
    shown.emplace_back("fixture", children.back()->pid());
    return true;
  }
  ~Apps() {
    for (const auto& [name, pid] : shown)
      if (name == "LibreOffice Calc") kill(pid, SIGKILL);
  }
};

// Waits until the program with its windows has finished its start.
bool windows_up(testapp::Child& program) {
  try {
    program.wait_for(R"(\[startup\] \+\d+ ms setup ends)", 120s);
    program.wait_for(R"(\[shell\] main called ready_list -> ok)", 120s);
    return true;
  } catch (const std::exception& e) {
    fmt::print(stderr, "the program never finished its start:\n{}\n", e.what());
    return false;
  }
}

// Brings the window of `pid` in front; false when it has none.
bool bring_to_front(x11::Workspace& ws, pid_t pid) {
  for (const auto& w : ws.stacking())
    if (w.pid == pid) return ws.activate(w.id);
  return false;
}

// The program with its windows, behind the apps switched in front in turn.
int switching(const std::vector<std::string>& env, testapp::ProgramDesktop& desk, std::string& logs) {
  const char* s = std::getenv("QUILLET_BENCH_SWITCH_S");
  const auto span = std::chrono::seconds(s ? std::max(60, std::atoi(s)) : 600);
  Apps apps;
  if (!apps.start(desk.desktop, desk.home.root())) return 1;
  testapp::Child program({}, env, QUILLET_PROGRAM);
  if (!windows_up(program)) return 1;
  auto ws = x11::Workspace::open();
  if (!ws) return 1;
  std::this_thread::sleep_for(10s);
  fmt::print("switching between {} apps every 6 s for {} s; load {}\n", apps.shown.size(), span.count(), load_now());
  const TreeMemory first = tree_memory(program.pid());
  print("before the first switch", first);
  const auto start = std::chrono::steady_clock::now();
  size_t switches = 0, missed = 0;
  int minute = 0;
  TreeMemory last = first;
  while (std::chrono::steady_clock::now() - start < span) {
    const auto& [name, pid] = apps.shown[switches % apps.shown.size()];
    if (!bring_to_front(**ws, pid)) ++missed;
    ++switches;
    std::this_thread::sleep_for(6s);
    const int now_minute =
        static_cast<int>(std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - start).count());
    if (now_minute > minute) {
      minute = now_minute;
      last = tree_memory(program.pid());
      print(fmt::format("{} min, {} switches", minute, switches).c_str(), last);
    }
  }
  std::this_thread::sleep_for(30s);
  const TreeMemory rest = tree_memory(program.pid());
  print("30 s after the last", rest);
  const std::string out = program.output();
  auto count = [&](std::string_view needle) {
    size_t n = 0;
    for (size_t at = 0; (at = out.find(needle, at)) != std::string::npos; at += needle.size()) ++n;
    return n;
  };
  fmt::print("switching: {:.1f} -> {:.1f} MB PSS ({:+.1f}), private {:.1f} -> {:.1f} MB ({:+.1f}) over {} switches "
             "({} windows not found; {} windows watched, {} reads logged); load {}\n",
             first.total_mb, rest.total_mb, rest.total_mb - first.total_mb, first.private_mb, rest.private_mb,
             rest.private_mb - first.private_mb, switches, missed, count("[capture] now watching: "),
             count(" nodes="), load_now());
  program.stop(SIGTERM);
  logs += program.output();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t events = argc > 1 ? std::stoul(argv[1]) : 100'000;
  const size_t questions = argc > 2 ? std::stoul(argv[2]) : 100;
  testapp::ProgramDesktop desktop;
  if (const std::string trouble = desktop.trouble(); !trouble.empty()) {
    fmt::print(stderr, "no rig: {}\n", trouble);
    return 1;
  }
  const auto seeding = std::chrono::steady_clock::now();
  seed(events);
  fmt::print("{} events seeded and embedded in {:.1f} s\n", events,
             std::chrono::duration<double>(std::chrono::steady_clock::now() - seeding).count());

  testsupport::LoopbackServer models{std::chrono::seconds(3600)};
  models.set_responder([](const testsupport::RecordedRequest& req) -> std::optional<Reply> {
    if (req.target == "/v1/embeddings") return Reply::json(200, testsupport::unit_vector_per_input(req, vector_store::kWidth));
    if (req.target != "/v1/chat/completions") return Reply::json(404, "{}");
    const std::string purpose = req.header("x-nimbo-purpose").value_or("");
    if (purpose == "intent") return Reply::json(200, testapp::chat_reply(R"({"intent":"chat"})"));
    if (purpose == "ask_plan") {
      const json body = json::parse(req.body, nullptr, false);
      std::string asked = "memory";
      if (body.is_object() && body.contains("messages") && !body["messages"].empty())
        asked = body["messages"].back().value("content", "memory");
      return Reply::json(200, testapp::chat_reply(json{{"route", "memory"}, {"memory_query", asked}}.dump()));
    }
    if (purpose == "ask_step") {
      auto delta = [](const std::string& text) {
        return "data: " + json{{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}}.dump() + "\n\n";
      };
      return Reply::stream(200).piece(delta("From what you saw, ")).piece(delta("the answer is below.")).piece(
          "data: [DONE]\n\n");
    }
    return Reply::json(200, testapp::chat_reply("Noted."));
  });
  testsupport::LoopbackServer backend{std::chrono::seconds(3600)};
  backend.set_fallback(Reply::json(200, R"({"features":{}})"));
  const std::vector<std::string> env{"NIMBO_OPENAI_URL=" + models.base_url(), "OPENAI_API_KEY=sk-rig",
                                     "NIMBO_PROXY_URL=" + backend.base_url(), "QUILLET_SHELL_TRACE=1",
                                     "GDK_BACKEND=x11"};
  std::string logs;
  auto keep_log = [&] {
    if (const char* log = std::getenv("QUILLET_BENCH_LOG")) std::ofstream(log) << logs;
  };
  fmt::print("{} events; load {}\n", events, load_now());

  const char* only = std::getenv("QUILLET_BENCH_ONLY");
  if (only && std::string_view(only) == "switching") {
    const int r = switching(env, desktop, logs);
    keep_log();
    return r;
  }

  // 1. With its windows: the tree at rest, and after one question typed in
  // the main window's ask box (focused when the window comes up).
  if (!only || std::string_view(only) == "windowed") {
    testapp::Child program({}, env, QUILLET_PROGRAM);
    if (!windows_up(program)) return 1;
    std::this_thread::sleep_for(10s);
    fmt::print("with its windows:\n");
    print("after the start", tree_memory(program.pid()));
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
      fmt::print(stderr, "no display\n");
      return 1;
    }
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    if (const char* shot = std::getenv("QUILLET_BENCH_SHOT")) shoot(d, shot);
    testsupport::Rng rng{5};
    type(d, question_for(rng, 0));
    key(d, XK_Return);
    XSync(d, False);
    XCloseDisplay(d);
    try {
      program.wait_for_text("called send_chat -> ", 1, 120s);
      std::this_thread::sleep_for(1s);
      print("1 s after the answer", tree_memory(program.pid()));
      // Past the vector index's quiet spell: its pages handed back.
      std::this_thread::sleep_for(std::chrono::nanoseconds(vecdb::kQuietPagesNs) + 2s - 1s);
      print(fmt::format("{} s after", vecdb::kQuietPagesNs / 1'000'000'000 + 2).c_str(), tree_memory(program.pid()));
      std::this_thread::sleep_for(30s);
      print("30 s later", tree_memory(program.pid()));
    } catch (const std::exception&) {
      fmt::print("  the typed question was not asked (the ask box was not focused)\n");
    }
    program.stop(SIGTERM);
    logs += program.output();
  }

  if (only && std::string_view(only) == "windowed") {
    keep_log();
    return 0;
  }
  // 2. Headless (its transport is how a bench asks many questions): the
  // tree through 100 questions, each in a chat of its own.
  testapp::Child program({"--headless"}, env, QUILLET_PROGRAM);
  uint16_t port = 0;
  try {
    port = static_cast<uint16_t>(std::stoi(program.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)", 120s)));
    program.wait_for(R"(\[startup\] \+\d+ ms setup ends)", 120s);
  } catch (const std::exception& e) {
    fmt::print(stderr, "the headless program never finished its start:\n{}\n", e.what());
    return 1;
  }
  const std::string token = testapp::token_of(desktop.home);
  std::this_thread::sleep_for(10s);
  fmt::print("headless, {} questions over its transport:\n", questions);
  print("after the start", tree_memory(program.pid()));
  testsupport::Rng rng{11};
  std::vector<double> answered_ms;
  for (size_t i = 0; i < questions; ++i) {
    const auto asked = std::chrono::steady_clock::now();
    const auto chat = testapp::invoke(port, token, "start_chat");
    const auto r = chat.status == 200
                       ? testapp::invoke(port, token, "send_chat",
                                         {{"chatId", json::parse(chat.body).get<std::string>()},
                                          {"question", question_for(rng, i)}})
                       : chat;
    if (r.status != 200) {
      logs += program.output();
      keep_log();
      fmt::print(stderr, "question {} was not answered: {} {}\n", i + 1, r.status, r.body);
      return 1;
    }
    answered_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
    const size_t n = i + 1;
    if (n == 1 || n == 21 || n == 50 || n == questions)
      print(fmt::format("right after answer {}", n).c_str(), tree_memory(program.pid()));
    // Time to attach a profiler or debugger after the first question and
    // after the last.
    if (const char* hold = std::getenv("QUILLET_BENCH_HOLD"); hold && (n == 1 || n == questions)) {
      fmt::print("  holding {} s for pid {}\n", hold, program.pid());
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::seconds(std::atoi(hold)));
    }
  }
  std::sort(answered_ms.begin(), answered_ms.end());
  if (!answered_ms.empty()) fmt::print("  a question answered: p50 {:.0f} ms\n", answered_ms[answered_ms.size() / 2]);
  std::this_thread::sleep_for(std::chrono::nanoseconds(vecdb::kQuietPagesNs) + 2s);
  print(fmt::format("{} s after the last", vecdb::kQuietPagesNs / 1'000'000'000 + 2).c_str(),
        tree_memory(program.pid()));
  std::this_thread::sleep_for(30s);
  print("30 s later", tree_memory(program.pid()));
  program.stop(SIGTERM);
  logs += program.output();
  keep_log();
  return 0;
}
