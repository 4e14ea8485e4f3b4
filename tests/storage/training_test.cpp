// Training examples on a real store: the stable split, the overview's
// figures, and the two backfills run twice.
#include <gtest/gtest.h>

#include "events_fixture.h"
#include "storage/training/training.h"

namespace {

using namespace storage_test;

class Training : public EventStore {
 protected:
  int64_t add(const std::string& kind, const std::string& source, std::optional<std::string> task,
              const std::string& input = "{}") {
    storage::TrainingExample ex;
    ex.kind = kind;
    ex.label_source = source;
    ex.task_id = std::move(task);
    ex.input_json = input;
    ex.label_json = R"({"resolved":false})";
    return storage::record_training_example(s, ex);
  }
  std::string split_of(int64_t id) { return one("SELECT split FROM training_examples WHERE id = " + std::to_string(id)); }
  void signal(const std::string& id, const std::string& kind, const std::string& evidence, const std::string& reasoning) {
    exec(fmt::format("INSERT INTO review_signals (id, kind, task_id, description, evidence, source_app_name, reasoning, "
                     "created_at, reviewed) VALUES ('{}', '{}', 'loop-{}', 'Send the deck', {}, 'Slack', {}, 0, 1)",
                     id, kind, id, evidence, reasoning));
  }
};

TEST_F(Training, SplitsFollowTheHashOfKindAndSubject) {
  struct Case {
    const char* kind;
    const char* source;
    const char* key;
    const char* split;
  } cases[] = {
      {"resolution", "explicit", "abc", "train"},    // hash % 100 = 48
      {"resolution", "explicit", "loop-7", "eval"},  // hash % 100 = 10
      {"resolution", "model_audit", "loop-7", "train"},
      {"resolution", "correction", "loop-0", "train"},  // 55
  };
  for (const auto& c : cases) EXPECT_EQ(storage::training_split(c.kind, c.source, c.key), c.split) << c.key;

  // The same loop lands on one side whatever the input; without a loop the
  // input decides.
  auto a = add("resolution", "explicit", "loop-7", R"({"a":1})");
  auto b = add("resolution", "correction", "loop-7", R"({"b":2})");
  EXPECT_EQ(split_of(a), "eval");
  EXPECT_EQ(split_of(b), "eval");
  auto c = add("extraction", "explicit", std::nullopt, "loop-7");
  EXPECT_EQ(split_of(c), storage::training_split("extraction", "explicit", "loop-7"));
  EXPECT_EQ(one("SELECT created_at FROM training_examples WHERE id = " + std::to_string(c)), std::to_string(kT0));
}

TEST_F(Training, OldRowsGetTheirSplitOnce) {
  auto a = add("resolution", "explicit", "loop-7");
  auto b = add("resolution", "model_audit", "loop-7");
  auto c = add("extraction", "correction", std::nullopt, "loop-7");
  exec("UPDATE training_examples SET split = ''");
  EXPECT_EQ(storage::backfill_training_splits(s), 3);
  EXPECT_EQ(split_of(a) + split_of(b) + split_of(c),
            "eval" "train" + storage::training_split("extraction", "correction", "loop-7"));
  EXPECT_EQ(storage::backfill_training_splits(s), 0);
}

TEST_F(Training, ReviewSignalsBecomeExamplesOnce) {
  signal("s1", "undone_completion", "NULL", "NULL");
  signal("s2", "dismissed_error", "'She asked twice'", "'a real request'");
  signal("s3", "other_kind", "NULL", "NULL");
  EXPECT_EQ(storage::backfill_training_from_review_signals(s), 2);
  EXPECT_EQ(storage::backfill_training_from_review_signals(s), 0);
  EXPECT_EQ(one("SELECT kind || '|' || app_name || '|' || task_id || '|' || input_json || '|' || model_output || '|' || "
                "label_json || '|' || label_source || '|' || split FROM training_examples WHERE provenance = "
                "'review_signal:s1'"),
            "resolution|Slack|loop-s1|" R"({"evidence":null,"reasoning":null,"task":"Send the deck"})"
            R"(|{"resolved":true}|{"resolved":false}|correction|)" +
                storage::training_split("resolution", "correction", "loop-s1"));
  EXPECT_EQ(one("SELECT kind || '|' || input_json || '|' || model_output || '|' || label_json FROM training_examples "
                "WHERE provenance = 'review_signal:s2'"),
            R"(extraction|{"evidence":"She asked twice","reasoning":"a real request","task":"Send the deck"}|)"
            R"({"tasks":["<extracted>"]}|{"tasks":[]})");
}

TEST_F(Training, OverviewCountsHumanLabelsOfTheEvaluationSplit) {
  add("resolution", "explicit", "loop-7");     // eval
  add("resolution", "correction", "loop-7");   // eval
  add("resolution", "explicit", "abc");        // train: not in the accuracy
  add("resolution", "model_audit", "loop-7");  // train, distilled
  auto long_input = std::string(500, 'x');
  add("extraction", "model_audit", std::nullopt, long_input);
  signal("s1", "undone_completion", "NULL", "NULL");
  signal("s2", "undone_completion", "NULL", "NULL");
  exec("UPDATE review_signals SET reviewed = 0 WHERE id = 's2'");

  auto o = storage::training_overview(s);
  EXPECT_EQ(o.human_rows, 3);
  EXPECT_EQ(o.distilled_rows, 2);
  ASSERT_EQ(o.accuracy.size(), 1u);
  EXPECT_EQ(fmt::format("{}|{}|{}|{}", o.accuracy[0].kind, o.accuracy[0].right, o.accuracy[0].wrong,
                        o.accuracy[0].eval_rows),
            "resolution|1|1|2");
  ASSERT_EQ(o.review_signals.size(), 1u);
  EXPECT_EQ(o.review_signals[0].total * 10 + o.review_signals[0].reviewed, 21);
  ASSERT_EQ(o.recent.size(), 5u);
  EXPECT_EQ(o.recent[0].input_preview, long_input.substr(0, 400));
  auto json = storage::training_overview_json(o);
  std::string keys;
  for (const auto& [k, v] : json.items()) keys += k + " ";
  EXPECT_EQ(keys, "counts accuracy review_signals recent human_rows distilled_rows ");
  std::string recent_keys;
  for (const auto& [k, v] : json["recent"][0].items()) recent_keys += k + " ";
  EXPECT_EQ(recent_keys, "id kind label_source app_name provenance created_at input_preview model_output label_preview ");
  EXPECT_TRUE(json["recent"][0]["app_name"].is_null());
}

TEST_F(Training, AFailedWriteStopsWithItsMessage) {
  exec("CREATE TRIGGER no_examples BEFORE INSERT ON training_examples BEGIN SELECT RAISE(ABORT, 'refused'); END");
  try {
    add("resolution", "explicit", "loop-7");
    FAIL() << "no error";
  } catch (const storage::StorageError& e) {
    EXPECT_EQ(std::string(e.what()), "failed to record training example: refused");
  }
}

}  // namespace
