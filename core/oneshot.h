#pragma once
// A channel that carries at most one value from one thread to another. Both
// ends share ownership of its state, so either may go away first: a value
// sent after the receiver left is dropped, and a receiver whose sender left
// without sending stops waiting at once.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace oneshot {

namespace detail {
template <class T>
struct State {
  std::mutex m;
  std::condition_variable cv;
  std::optional<T> value;
  bool closed = false;  // the sender sent or left
};
}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&&) noexcept = default;
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { close(std::nullopt); }

  // Hands the value over; a second send is ignored.
  void send(T value) { close(std::move(value)); }

 private:
  void close(std::optional<T> value) {
    if (!state_) return;
    {
      std::lock_guard lock(state_->m);
      if (!state_->closed) {
        state_->value = std::move(value);
        state_->closed = true;
      }
    }
    state_->cv.notify_all();
    state_.reset();
  }
  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}

  // The value when it arrives within `max`; none when the time runs out or
  // the sender left without sending.
  std::optional<T> wait_for(std::chrono::milliseconds max) {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->m);
    state_->cv.wait_for(lock, max, [&] { return state_->closed; });
    std::optional<T> out = std::move(state_->value);
    state_->value.reset();
    return out;
  }

 private:
  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto state = std::make_shared<detail::State<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace oneshot
