#pragma once
// Giving way on the database lock between the short holds of a long walk.
#include <cstdint>

#include "core/db_lock.h"

namespace db_lock {

// For a loop of short holds, between two of them (not holding the lock):
// when someone waits for the connection, gives them the first turn, waiting
// at most `at_most_us` for one of them to take it. The lock is not fair: a
// loop that takes it straight back can keep a waiter out for its whole run
// (a read waited most of a second behind 40 ms slices). True when a waiter
// still counted as waiting at the call took it meanwhile.
bool make_way(DbLock& lock, int64_t at_most_us = 20'000);

}  // namespace db_lock
