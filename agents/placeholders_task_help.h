#pragma once
// Help cards and written pieces from the coding agents' task helper, until
// that helper arrives. Each answers with an error until then.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"
#include "storage/loops/loops.h"

namespace storage {
class Storage;
}
namespace vector_store {
struct VectorStore;
}

namespace task_help {

// How far a written piece sounds like the user's own writing.
struct VoiceFit {
  bool matched = false;
  int percent = 0;  // 0..100
};

// One draft or step of a card. Read back from a page: an object (body may
// be left out, then empty, but not null) or an array of the three values.
struct Suggestion {
  static constexpr const char* record_name = "Suggestion";
  static constexpr std::string_view fields_[] = {"text", "body", "why"};
  static constexpr std::span<const std::string_view> fields{fields_};
  std::string text, body, why;
  static Result<Suggestion> read_record(const nlohmann::json& v);
};

// A plan or a set of drafts for one loop or request, shown as a card.
struct TaskHelp {
  std::string task_id, action, drafts_label, headline, intro, list_kind;
  std::vector<std::string> knows;
  std::vector<Suggestion> drafts;
  std::optional<VoiceFit> voice;
};

// A finished piece of writing.
struct Piece {
  std::string title, body;
  std::optional<VoiceFit> voice;
};

// placeholder: a card for the request alone; none is made yet.
Result<TaskHelp> help_for_request(const storage::Storage& store, const vector_store::VectorStore& vectors,
                                  std::string_view request);
// placeholder: the card for one loop; none is made yet.
Result<TaskHelp> help_for_task(const storage::Storage& store, const vector_store::VectorStore& vectors,
                               std::string_view task_id, std::string_view request);
// placeholder: writes the piece asked for; nothing is written yet. The error
// is exactly "not a writing request" when nothing new was asked for.
Result<Piece> write_piece(const storage::Storage& store, const vector_store::VectorStore& vectors,
                          std::string_view request, const std::vector<std::string>& turns,
                          const std::optional<storage::Task>& loop);

}  // namespace task_help
