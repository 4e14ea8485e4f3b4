#pragma once
// A coding job handed over to a cloud service, as its file in the cloud
// jobs folder keeps it, so that following it can resume after a restart.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace cloud_coding {

struct CloudJob {
  std::string agent_id;
  std::string job_id;
  std::string service;
  std::string repo;
  std::string task;
  std::string remote_id;
  std::optional<std::string> url;
  int64_t started_ms = 0;
};

// The keys in field order, url as null when absent.
jsonx::ordered_json cloud_job_json(const CloudJob& job);
// Read by member name in any order; other members are dropped. Every
// member but url is required; none when the text is no such record.
std::optional<CloudJob> read_cloud_job(std::string_view text);

}  // namespace cloud_coding
