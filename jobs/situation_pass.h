#pragma once
// The situation pass: one person's whole story read by the model, settled
// loops closed (or asked about), new promises opened as loops, the summary
// and up to two next steps stored, acting only on what the story quotes.
#include <nlohmann/json.hpp>

#include "core/result.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace situation {

// The handler of a "situation" job ({"person_id", "trigger"}). Fails with
// "no person" for a payload without a person id, or with the model
// gateway's error (nothing is stored then); an unknown person ends it
// quietly.
Result<void> run_pass(shell::App& app, const storage::Storage& store, const nlohmann::json& payload);

}  // namespace situation
