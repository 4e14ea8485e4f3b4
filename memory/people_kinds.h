#pragma once
// The periodic pass that asks the model which unclassified contacts are
// people, brands, groups or cannot be told, so only people inform what the
// model is told about the people the user knows.
namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace people {

// Up to 20 contacts of kind "unresolved", oldest first, in one model call.
// One the model leaves out stays "unresolved" for a later pass.
void classify_kinds(const storage::Storage& store);
// The same on the application's store (nothing when it has none yet).
void classify_kinds(shell::App& app);

}  // namespace people
