// The program's entry.
#include <malloc.h>

#include "app/run.h"

// Memory a thread frees stays in its own allocator arena, one per thread
// up to eight per core: with two dozen workers each question left a little
// behind in one arena or another, so the heap grew with the questions asked
// (33 to 74 MB from the first question to the hundredth at 100,000 events;
// 30 to 47 MB with four arenas, shared).
constexpr int kAllocatorArenas = 4;

int main(int argc, char** argv) {
  mallopt(M_ARENA_MAX, kAllocatorArenas);
  return run(argc, argv);
}
