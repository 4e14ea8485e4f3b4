#include "core/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "core/fatal.h"

namespace secure_random {

Result<void> fill(void* buf, size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail("The system could not provide random bytes ({}).", std::strerror(errno));
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
  return {};
}

std::string bytes(size_t n) {
  std::string out(n, '\0');
  auto r = fill(out.data(), n);
  if (!r) vfatal::fatal(r.error());
  return out;
}

}  // namespace secure_random

namespace uuid {

std::string v4() {
  std::string b = secure_random::bytes(16);
  b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0f) | 0x40);
  b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    auto c = static_cast<unsigned char>(b[i]);
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xf]);
  }
  return out;
}

}  // namespace uuid
