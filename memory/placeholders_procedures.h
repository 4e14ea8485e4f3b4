#pragma once
// Procedure services the voice prompt reads, until learned procedures
// arrive.
#include <string>
#include <string_view>

namespace storage {
class Storage;
}

namespace procedural {
// placeholder: the standing procedures for a surface ("voice"); empty.
std::string standing_block(const storage::Storage& store, std::string_view surface);
}  // namespace procedural
