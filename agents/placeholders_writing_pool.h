#pragma once
// The user's own writing pool (their posts and longer messages) as the
// writing voice reads it, until the pool is kept.
#include "storage/writing/writing.h"

namespace storage {
class Storage;
}

namespace agents_pool {
// placeholder: no pool is kept yet, so it holds no rows.
your_voice::OwnWritingPool own_writing_pool(const storage::Storage& store);
}  // namespace agents_pool
