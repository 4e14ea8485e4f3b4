#pragma once
// One learning pass over the procedural memory: the playbook and a few
// weeks of the user's record shown to the model, its operations applied,
// faded items pruned and new ones embedded.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "storage/procedures/procedures.h"

namespace storage {
class Storage;
}

namespace jobs {

// What the pass shows the model: the tokened text, what each token stands
// for, and how many evidence items it holds (playbook tokens not counted).
struct ProcedureMaterial {
  std::string text;
  size_t items = 0;
  std::map<std::string, procedural::Source> sources;
  std::map<std::string, std::string> playbook;  // P token -> procedure id
};

// What applying the model's operations did.
struct ProcedurePass {
  int64_t added = 0, reinforced = 0, revised = 0, contradicted = 0, retired = 0;
  std::vector<std::string> dropped;
};

// The procedural memory's own services the pass runs on.
struct ProcedureServices {
  // The whole playbook made into learning material at `now`.
  std::function<ProcedureMaterial(int64_t now)> material;
  std::function<Result<ProcedurePass>(const ProcedureMaterial&, std::string_view reply, int64_t now)> apply;
  // Retires faded items; how many.
  std::function<int64_t(int64_t now)> prune;
  // Embeds up to `limit` items that have no embedding yet.
  std::function<void(size_t limit)> embed_pending;
};

// The real services over the store, the model gateway's batch embedding
// and the procedural memory.
ProcedureServices procedure_services(const storage::Storage& store);

extern const std::string_view kProcedurePrompt;

// The `learn_procedures` job; `changed` tells the windows the playbook
// changed.
Result<void> learn_procedures(const storage::Storage& store, const ProcedureServices& services,
                              const std::function<void()>& changed);

}  // namespace jobs
