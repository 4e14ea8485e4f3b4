// Stand-in for the task helper's cards and pieces.
#include "agents/placeholders_task_help.h"

namespace task_help {
namespace {
constexpr const char* kMissing = "the task helper is not in this build yet";
}
// placeholder: no card is made.
Result<TaskHelp> help_for_request(const storage::Storage&, const vector_store::VectorStore&, std::string_view) {
  return fail(kMissing);
}
// placeholder: no card is made.
Result<TaskHelp> help_for_task(const storage::Storage&, const vector_store::VectorStore&, std::string_view,
                               std::string_view) {
  return fail(kMissing);
}
// placeholder: nothing is written.
Result<Piece> write_piece(const storage::Storage&, const vector_store::VectorStore&, std::string_view,
                          const std::vector<std::string>&, const std::optional<storage::Task>&) {
  return fail(kMissing);
}
}  // namespace task_help
