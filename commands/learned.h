#pragma once
// What Nimbo learned about the user, as the page sees and corrects it: the
// portrait with its traits and the playbook of procedures. Every change the
// user makes here marks the profile text for rebuilding.
#include <string>
#include <string_view>
#include <vector>

#include "commands/registry.h"
#include "core/json.h"
#include "core/result.h"
#include "storage/procedures/procedures.h"
#include "storage/traits/traits.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace commands {

// Records as the page receives them, keys in declared order.
jsonx::ordered_json trait_json(const storage::TraitRow& t);
jsonx::ordered_json evidence_json(const procedural::Evidence& e);
jsonx::ordered_json procedure_json(const procedural::Procedure& p, const std::vector<procedural::Evidence>& examples);

// {snapshot (or null), traits}.
jsonx::ordered_json get_portrait_body(const storage::Storage& store);
// Every procedure with its evidence lines, in the store's order.
jsonx::ordered_json list_procedures_body(const storage::Storage& store);

Result<void> confirm_trait_body(const storage::Storage& store, std::string_view id);
Result<void> reject_trait_body(const storage::Storage& store, std::string_view id);
Result<std::string> teach_procedure_body(shell::App& app, const storage::Storage& store, std::string_view kind,
                                         std::string_view scope, std::string_view title, std::string_view body,
                                         const std::vector<std::string>& steps);
Result<void> edit_procedure_body(shell::App& app, const storage::Storage& store, std::string_view id,
                                 std::string_view title, std::string_view body, const std::vector<std::string>& steps);
Result<void> confirm_procedure_body(const storage::Storage& store, std::string_view id);
Result<void> reject_procedure_body(const storage::Storage& store, std::string_view id);

void register_learned(Registry& r);

}  // namespace commands
