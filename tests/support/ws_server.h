#pragma once
// A loopback WebSocket server standing in for the voice agent service (or,
// on another path, the live listen service): it accepts only
// {path}?token=T (with a query after it), answers Settings with SettingsApplied
// after a scripted delay, plays scripted replies to message types, and
// records every frame it receives (binary frames by size, silence and RMS).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct WsFrame {
  bool binary = false;
  std::string text;  // text frames only
  size_t size = 0;
  bool all_zero = false;
  double rms = 0;  // of the 16-bit little-endian samples
  std::chrono::steady_clock::time_point at;
  int connection = 0;  // 0 for the first accepted connection, and so on
};

class WsServer {
 public:
  explicit WsServer(std::string token, std::chrono::milliseconds settings_delay = std::chrono::milliseconds(0),
                    std::string path = "/v1/agent");
  ~WsServer();

  int port() const { return port_; }
  // ws://127.0.0.1:PORT/v1/agent?token=T
  std::string url() const;

  // Frames sent, in order, each time a text frame of that "type" arrives
  // (after SettingsApplied for "Settings").
  void on_type(std::string type, std::vector<std::string> replies);
  // Frames sent, in order, after the first binary frame of a connection.
  void on_first_audio(std::vector<std::string> replies);
  // Stops reading the connection, as a provider that takes no more audio.
  void pause_reading();
  // The targets of the accepted upgrades, in order.
  std::vector<std::string> accepted_targets() const;
  void send_text(std::string text);
  void send_binary(std::string bytes);
  // A WebSocket ping frame on the newest connection; pongs() counts the
  // client's answers.
  void send_ping();
  int pongs() const;
  // Closes the connection from the server's side.
  void drop();
  // Answers plain (not upgrade) requests: {status, JSON body} from the
  // target and body, or nothing for the usual 404. Set before the program
  // starts.
  void on_http(std::function<std::optional<std::pair<int, std::string>>(const std::string&, const std::string&)> answer);

  std::vector<WsFrame> frames() const;
  std::vector<std::string> refused_targets() const;
  int connections() const;
  bool wait_for(const std::function<bool(const std::vector<WsFrame>&)>& done,
                std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace testsupport
