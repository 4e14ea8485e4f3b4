#pragma once
// The egress log: what left the machine, when and where. None of these
// fails: a lost write is dropped, a failed read reads as empty or zero.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include "core/egress.h"

namespace egress {
struct Pending;
}

namespace storage {

class Storage;

// One listed row of the egress log (without its body).
struct EgressRow {
  int64_t id = 0;
  int64_t at = 0;
  std::string purpose;
  std::string label;
  std::string destination;
  std::string kind;
  int64_t chars = 0;
  double seconds = 0;
};

struct EgressTotals {
  int64_t requests = 0;
  int64_t chars = 0;
  double seconds = 0;
};

// The egress log. None of these fails: a lost write is dropped, a failed
// read reads as empty or zero.
void insert_egress(const Storage& store, const egress::Pending& record);
std::vector<EgressRow> list_egress(const Storage& store, int64_t limit);
std::optional<std::string> egress_body(const Storage& store, int64_t id);
EgressTotals egress_since(const Storage& store, int64_t since_ms);
int64_t sweep_egress(const Storage& store, int64_t cutoff_ms);

}  // namespace storage

namespace egress {

// Writes the queue to the egress_log table and sweeps rows older than 7
// days. Called by the job worker's passes, before the log is read, and at
// an orderly quit so the last records are not lost.
void flush(const storage::Storage& db);

}  // namespace egress
