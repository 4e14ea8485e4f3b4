#pragma once
// The egress queue is one for the whole process: a test that reads the
// egress log drops what earlier tests of its program left queued, so only
// its own records reach its store.
#include <cstdint>

#include "core/egress.h"

namespace testsupport {

inline void drop_queued_egress() {
  egress::flush_with([](const egress::Pending&) {}, [](int64_t) {});
}

}  // namespace testsupport
