// What capturing the other side of a call costs: processor time per minute
// of call for the system-audio tap with its sink drained as the capture run
// drains it, against parecord recording the same monitor in the same
// format, both on a private sound server playing a tone, in the same run.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "platform/system_audio_tap.h"
#include "support/private_pulse.h"

namespace {

using namespace std::chrono_literals;

double cpu_ms(const rusage& u) {
  return (static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

pid_t spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// A tone played into the speakers for the whole measurement.
pid_t play_tone(const std::string& dir) {
  const std::string path = dir + "/tone.raw";
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return -1;
  for (int i = 0; i < 48000 * 60; ++i) {
    auto v = static_cast<int16_t>(8000 * std::sin(2 * 3.14159265 * 440 * i / 48000.0));
    fwrite(&v, 2, 1, f);
  }
  fclose(f);
  return spawn({"pacat", "--device=speakers", "--format=s16le", "--rate=48000", "--channels=1", path});
}

double parecord_ms(std::chrono::seconds span) {
  pid_t pid = spawn({"parecord", "--device=speakers.monitor", "--format=float32le", "--rate=48000", "--channels=1",
                     "--raw", "/dev/null"});
  if (pid <= 0) return -1;
  std::this_thread::sleep_for(span);
  kill(pid, SIGINT);
  int status = 0;
  rusage u{};
  wait4(pid, &status, 0, &u);
  return cpu_ms(u);
}

double tap_ms(std::chrono::seconds span) {
  auto sink = std::make_shared<system_audio::AudioSink>();
  auto level = std::make_shared<std::function<void(float)>>([](float) {});
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  auto tap = system_audio::SystemAudioTap::start(level, sink);
  if (!tap) {
    fmt::print(stderr, "tap: {}\n", tap.error());
    return -1;
  }
  size_t taken = 0;
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
    taken += sink->take().size();
    std::this_thread::sleep_for(120ms);
  }
  (*tap)->destroy();
  getrusage(RUSAGE_SELF, &after);
  if (taken == 0) fmt::print(stderr, "the tap delivered nothing\n");
  return cpu_ms(after) - cpu_ms(before);
}

}  // namespace

int main(int argc, char** argv) {
  const auto span = std::chrono::seconds(argc > 1 ? std::max(2, std::atoi(argv[1])) : 20);
  testsupport::PrivatePulse pulse;
  if (!pulse.ready()) {
    fmt::print(stderr, "no private pulseaudio\n");
    return 1;
  }
  char tmpl[] = "/tmp/quillet-bench-XXXXXX";
  const std::string dir = mkdtemp(tmpl) ? tmpl : "/tmp";
  pid_t tone = play_tone(dir);
  std::this_thread::sleep_for(500ms);
  const double per_minute = 60.0 / static_cast<double>(span.count());
  const double base = parecord_ms(span) * per_minute;
  const double ours = tap_ms(span) * per_minute;
  if (tone > 0) {
    kill(tone, SIGTERM);
    waitpid(tone, nullptr, 0);
  }
  std::filesystem::remove_all(dir);
  if (base <= 0 || ours < 0) {
    fmt::print(stderr, "could not measure (parecord {:.1f} ms, tap {:.1f} ms)\n", base, ours);
    return 1;
  }
  fmt::print("capture CPU per call minute: tap {:.1f} ms, parecord {:.1f} ms, ratio {:.2f}x\n", ours, base, ours / base);
  return 0;
}
