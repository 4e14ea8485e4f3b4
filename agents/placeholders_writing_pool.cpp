// Stand-in for the user's own writing pool.
#include "agents/placeholders_writing_pool.h"

namespace agents_pool {
// placeholder: no rows until the pool is kept.
your_voice::OwnWritingPool own_writing_pool(const storage::Storage&) { return {}; }
}  // namespace agents_pool
