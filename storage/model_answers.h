#pragma once
// The store of model answers kept for review.
#include <cstdint>

namespace storage {

class Storage;

// Deletes every stored model answer; how many rows went (0 when the delete
// failed).
int64_t clear_model_answers(const Storage& db);

}  // namespace storage
