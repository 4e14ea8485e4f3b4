#pragma once
// A private sound server for one test: pulseaudio with two null sinks,
// "speakers" (the default) and "micbus", reached through PULSE_SERVER.
// Play into "micbus" to feed a microphone; record "speakers.monitor" to
// hear what was played.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class PrivatePulse {
 public:
  PrivatePulse() {
    char tmpl[] = "/tmp/quillet-pulse-XXXXXX";
    dir_ = mkdtemp(tmpl) ? tmpl : "";
    socket_ = dir_ + "/native";
    std::vector<std::string> args{"pulseaudio",
                                  "-n",
                                  "--daemonize=no",
                                  "--exit-idle-time=-1",
                                  "--use-pid-file=no",
                                  "--log-target=stderr",
                                  "--log-level=error",
                                  "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_,
                                  "--load=module-null-sink sink_name=speakers",
                                  "--load=module-null-sink sink_name=micbus",
                                  "--load=module-always-sink"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text{"HOME=" + dir_, "XDG_RUNTIME_DIR=" + dir_, "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    // A clean signal state: the server's timers must not inherit what a
    // test program blocks or ignores.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (posix_spawnp(&pid_, "pulseaudio", nullptr, &attr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
    // The socket's file is there before the server takes connections (it
    // binds, then loads the rest, then serves): ready once it answers.
    answers_ = false;
    for (int i = 0; i < 400 && pid_ > 0; ++i) {
      if (std::filesystem::exists(socket_) && pactl({"info"})) {
        answers_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
  }
  ~PrivatePulse() {
    unsetenv("PULSE_SERVER");
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  bool ready() const { return pid_ > 0 && answers_; }
  std::string server() const { return "unix:" + socket_; }

  // Makes `source` the default source (the microphone programs open).
  void set_default_source(const std::string& source) const { pactl({"set-default-source", source}); }

  // Records `device` for about `ms` as 16-bit mono at `rate`; the bytes.
  // parec is ended with SIGTERM so it writes out what it holds.
  std::string record(const std::string& device, int ms, int rate = 24000) const {
    std::string file = dir_ + "/rec-" + std::to_string(++recordings_) + ".raw";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = client({"parec", "--device=" + device, "--raw", "--format=s16le", "--rate=" + std::to_string(rate),
                              "--channels=1", "--latency-msec=20"},
                             &actions);
    posix_spawn_file_actions_destroy(&actions);
    if (pid <= 0) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Plays 16-bit mono bytes at `rate` into `device` with pacat; returns
  // once pacat has ended (the bytes were handed to the server).
  void play(const std::string& device, const std::string& bytes, int rate = 24000) const {
    std::string file = dir_ + "/play-" + std::to_string(++recordings_) + ".raw";
    std::ofstream(file, std::ios::binary) << bytes;
    const pid_t pid = client({"pacat", "--playback", "--device=" + device, "--raw", "--format=s16le",
                              "--rate=" + std::to_string(rate), "--channels=1", file});
    if (pid <= 0) return;
    int status = 0;
    waitpid(pid, &status, 0);
  }

 private:
  // Runs pactl against this server; whether it ended well.
  bool pactl(std::vector<std::string> words) const {
    words.insert(words.begin(), "pactl");
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    const pid_t pid = client(std::move(words), &quiet);
    posix_spawn_file_actions_destroy(&quiet);
    if (pid <= 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // Starts a sound client (its name first) on this server; its pid, or -1.
  pid_t client(std::vector<std::string> words, const posix_spawn_file_actions_t* actions = nullptr) const {
    std::vector<char*> argv;
    for (auto& a : words) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string server_env = "PULSE_SERVER=" + server();
    std::string home_env = "HOME=" + dir_;  // the client wants a home for its cookie
    std::vector<char*> envp{server_env.data(), home_env.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), envp.data()) != 0) return -1;
    return pid;
  }

  std::string dir_, socket_;
  bool answers_ = false;
  pid_t pid_ = -1;
  mutable int recordings_ = 0;
};

// RMS of 16-bit little-endian samples.
inline double rms_of(const std::string& bytes) {
  double sum = 0;
  size_t n = bytes.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    auto v = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    sum += static_cast<double>(v) * v;
  }
  return n ? std::sqrt(sum / static_cast<double>(n)) : 0;
}

}  // namespace testsupport
