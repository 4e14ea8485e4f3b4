#pragma once
// A real database with an injected clock for the loop engine's tests, an
// application handle that records what it emits, and a loopback model
// server with every credential cleared.
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/headless_shell.h"
#include "models/backend.h"
#include "models/endpoints.h"
#include "storage/tasks_fixture.h"
#include "support/loopback_server.h"

namespace loops_test {

using tasks_test::kNow;

class LoopsDbTest : public tasks_test::LoopStoreTest {};

}  // namespace loops_test
