#pragma once
// The system prompt of the voice conversation: the fixed spoken-assistant
// text with the user's name, the account of the product, the context
// blocks from memory and the persona.
#include <functional>
#include <string>

namespace storage {
class Storage;
}

namespace agent {

// Blocks rendered a layer above, handed in at start-up; unset ones add
// nothing.
struct PromptHooks {
  std::function<std::string(const storage::Storage&)> open_loops_block;
};
void set_prompt_hooks(PromptHooks hooks);

std::string voice_prompt(const storage::Storage& store);

}  // namespace agent
