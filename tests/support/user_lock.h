#pragma once
// A lock of this user's, by name, held for a scope: tests that share
// something no test folder can hold apart (the one throwaway keyring's
// items, all of this user's processes of one name, the cores the on-device
// recogniser needs to keep up with spoken words) take turns through it,
// across test programs and across two checkouts tested side by side.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace testsupport {

class UserLock {
 public:
  explicit UserLock(std::string_view name) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("quillet-" + std::string(name) + "-" + std::to_string(getuid()) + ".lock");
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~UserLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  }
  UserLock(const UserLock&) = delete;
  UserLock& operator=(const UserLock&) = delete;

 private:
  int fd_ = -1;
};

// Setting or deleting the own-key items of the one throwaway keyring.
inline UserLock own_key_items_turn() { return UserLock("own-key-items"); }

// Playing words to the on-device recogniser: one such test at a time, so
// that none starves another's decoding on a busy machine.
inline UserLock speech_turn() { return UserLock("speech"); }

}  // namespace testsupport
