#pragma once
// Random identifiers and bytes from the kernel's generator (getrandom).
#include <cstddef>
#include <string>

#include "core/result.h"

namespace secure_random {

// Fills buf with n random bytes; waits for the generator to be seeded.
Result<void> fill(void* buf, size_t n);

// n random bytes; stops the program when the system cannot provide them
// (keys and ids must never come from a weaker source).
std::string bytes(size_t n);

}  // namespace secure_random

namespace uuid {

// A random (version 4) UUID, lower-case and hyphenated.
std::string v4();

}  // namespace uuid
