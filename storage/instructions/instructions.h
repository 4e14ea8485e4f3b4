#pragma once
// The user's standing instructions.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace storage {

class Storage;

// One standing instruction of the user.
struct Instruction {
  std::string id;
  std::string kind;
  std::string text;
  int64_t created_at = 0;
};

// Standing instructions of the user.
Instruction add_instruction(const Storage& store, std::string_view kind, std::string_view text);
std::vector<Instruction> list_instructions(const Storage& store, std::string_view kind);
void remove_instruction(const Storage& store, std::string_view id);

}  // namespace storage
