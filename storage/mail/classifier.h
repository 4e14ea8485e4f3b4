#pragma once
// The mail classifier's stored examples as decoded in memory, and the vote
// over them. Private to the mail store; the benchmark and the tests read
// the uncached form to compare with.
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "storage/mail/mail.h"

namespace storage {

// One stored example; no vector when its blob is not whole 4-byte numbers.
struct MailExample {
  std::optional<std::string> label;
  std::optional<std::vector<float>> vector;
};

// The weighted 7-nearest vote over the examples in their stored order.
std::optional<MailPrediction> vote_mail_label(std::span<const float> query, std::span<const MailExample> examples);

// The same prediction reading and decoding every stored example for this
// one call.
std::optional<MailPrediction> predict_mail_label_uncached_for_tests(const Storage& store, std::span<const float> embedding);

// The examples decoded so far, in id order. Rows are never deleted, so the
// cache only ever reads the rows above the last id it holds.
struct MailExampleCache {
  std::mutex mutex;
  int64_t last_id = 0;                // guarded by mutex
  std::vector<MailExample> examples;  // guarded by mutex
};

}  // namespace storage
