#pragma once
// The training examples: labelled model decisions, each put once into the
// training or the evaluation split by a stable hash of its subject, their
// overview for the windows, and the backfills that split older rows and
// turn review signals into examples.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace storage {

class Storage;

// One labelled example for training tools.
struct TrainingExample {
  std::string kind;
  std::optional<std::string> app_name;
  std::optional<std::string> conversation_id;
  std::optional<std::string> task_id;
  std::string input_json;
  std::optional<std::string> model_output;
  std::optional<std::string> model_id;
  std::optional<std::string> prompt_version;
  std::optional<std::string> trace_json;
  std::string label_json;
  std::string label_source;  // explicit, correction or model_audit
  std::optional<std::string> provenance;
};

struct TrainingOverview {
  struct Count {
    std::string kind, label_source;
    int64_t rows = 0;
  };
  struct Accuracy {
    std::string kind;
    int64_t right = 0, wrong = 0, eval_rows = 0;
  };
  struct Signals {
    std::string kind;
    int64_t total = 0, reviewed = 0;
  };
  struct Recent {
    int64_t id = 0;
    std::string kind, label_source;
    std::optional<std::string> app_name, provenance;
    int64_t created_at = 0;
    std::string input_preview;
    std::optional<std::string> model_output;
    std::string label_preview;
  };
  std::vector<Count> counts;
  std::vector<Accuracy> accuracy;
  std::vector<Signals> review_signals;
  std::vector<Recent> recent;
  int64_t human_rows = 0;
  int64_t distilled_rows = 0;
};
nlohmann::ordered_json training_overview_json(const TrainingOverview& o);

// "train" or "eval": model audits always train; otherwise one in five by
// the FNV-1a hash of the kind, a 0x1F byte and the key (the loop id when
// there is one, else the input).
std::string training_split(std::string_view kind, std::string_view label_source, std::string_view key);

// Writes the example with its split; its row id. Throws StorageError
// ("failed to record training example").
int64_t record_training_example(const Storage& store, const TrainingExample& example);
// Counts, evaluation accuracy, review signals and the 50 newest rows; a
// list whose reading fails is empty.
TrainingOverview training_overview(const Storage& store);
// Gives every row written before splits existed its split; how many.
int64_t backfill_training_splits(const Storage& store);
// Turns each undone completion and each dismissal judged an extraction
// error into one correction example (once per signal); how many were added.
int64_t backfill_training_from_review_signals(const Storage& store);

}  // namespace storage
