#pragma once
// The memory reading tools, as the dispatcher runs them.
#include <cstdint>
#include <string>

#include "assistant/memory_tools.h"

namespace memory_tools {

using HitWriter = decltype(CommandHooks::hit_block);

std::string search_memory(const storage::Storage& store, const vector_store::VectorStore& vectors, const json& args,
                          int64_t now, const HitWriter& write_hit);
std::string lookup_person(const storage::Storage& store, const json& args);
std::string how_they_work(const storage::Storage& store, const json& args, int64_t now);
std::string recent_activity(const storage::Storage& store, const json& args, int64_t now);
std::string recent_notes(const storage::Storage& store, const json& args, int64_t now);

}  // namespace memory_tools
