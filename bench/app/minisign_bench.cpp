// Checking an update archive's signature at size: minisign::verify_file on
// a 100 MiB file (prehashed signature), against libsodium's BLAKE2b of the
// same file read the same way in the same run. Target: at most 1.1x, with
// the peak memory growing by less than 16 MiB (the file is read in pieces).
#include <fcntl.h>
#include <sodium.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/updater/minisign.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kSize = size_t{100} << 20;
constexpr size_t kPiece = 1 << 20;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The process's peak resident memory in KiB.
long peak_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

bool hash_file(const fs::path& p, unsigned char* out) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<unsigned char> buf(kPiece);
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, crypto_generichash_BYTES_MAX);
  ssize_t n;
  while ((n = ::read(fd, buf.data(), buf.size())) > 0) crypto_generichash_update(&st, buf.data(), static_cast<size_t>(n));
  ::close(fd);
  crypto_generichash_final(&st, out, crypto_generichash_BYTES_MAX);
  return n == 0;
}

}  // namespace

int main() {
  if (sodium_init() < 0) return 1;
  char tmpl[] = "/tmp/quillet-bench-minisign-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  const fs::path file = dir / "quillet-9.9.9.tar.gz";
  {
    std::vector<unsigned char> piece(kPiece);
    std::ofstream out(file, std::ios::binary);
    for (size_t done = 0; done < kSize; done += kPiece) {
      randombytes_buf(piece.data(), piece.size());
      out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
    }
  }
  // A key and a prehashed signature made here, as minisign would.
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  minisign::PublicKey key;
  randombytes_buf(key.key_id.data(), key.key_id.size());
  std::memcpy(key.key.data(), pk, sizeof pk);
  minisign::Signature sig;
  sig.key_id = key.key_id;
  sig.trusted_comment = "timestamp:1700000000\tfile:quillet-9.9.9.tar.gz";
  unsigned char digest[crypto_generichash_BYTES_MAX];
  if (!hash_file(file, digest)) return 1;
  crypto_sign_detached(sig.sig.data(), nullptr, digest, sizeof digest, sk);
  std::vector<unsigned char> global(sig.sig.begin(), sig.sig.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  crypto_sign_detached(sig.global_sig.data(), nullptr, global.data(), global.size(), sk);

  double base = 1e18, ours = 1e18;
  const long peak_before = peak_kib();
  for (int round = 0; round < 3; ++round) {
    auto t = Clock::now();
    unsigned char d[crypto_generichash_BYTES_MAX];
    if (!hash_file(file, d)) return 1;
    base = std::min(base, ms_since(t));
    t = Clock::now();
    auto ok = minisign::verify_file(file, sig, key);
    ours = std::min(ours, ms_since(t));
    if (!ok) {
      std::printf("verify failed: %s\n", ok.error().c_str());
      return 1;
    }
  }
  const long grown_kib = peak_kib() - peak_before;
  std::error_code ec;
  fs::remove_all(dir, ec);
  const double ratio = ours / base;
  std::printf("BLAKE2b of 100 MiB: %.1f ms; verify_file: %.1f ms; ratio %.3f (target <= 1.1); peak grew %ld KiB (target < 16384)\n",
              base, ours, ratio, grown_kib);
  return ratio <= 1.1 && grown_kib < 16 * 1024 ? 0 : 2;
}
