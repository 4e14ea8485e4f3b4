// A plain program around a fuzz target over the running app, linked by the
// test build only for the linker's map: the desktop sources the target
// needs, which the fuzz build then compiles alone (scripts/fuzz.sh).
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main() {
  LLVMFuzzerInitialize(nullptr, nullptr);
  return LLVMFuzzerTestOneInput(nullptr, 0);
}
