// The saved cloud coding job record.
#include "agents/cloud_job.h"

namespace cloud_coding {

namespace {

constexpr size_t kMaxRemoteId = 200;

}  // namespace

jsonx::ordered_json cloud_job_json(const CloudJob& j) {
  return {{"agent_id", j.agent_id}, {"job_id", j.job_id},       {"service", j.service},
          {"repo", j.repo},         {"task", j.task},           {"remote_id", j.remote_id},
          {"url", jsonx::or_null(j.url)}, {"started_ms", j.started_ms}};
}

std::optional<CloudJob> read_cloud_job(std::string_view text) {
  auto v = jsonx::parse_strict(text);
  if (!v || !v->is_object()) return std::nullopt;
  CloudJob job;
  for (auto [key, field] : {std::pair{"agent_id", &job.agent_id}, std::pair{"job_id", &job.job_id},
                            std::pair{"service", &job.service}, std::pair{"repo", &job.repo},
                            std::pair{"task", &job.task}, std::pair{"remote_id", &job.remote_id}}) {
    auto s = jsonx::string_member(*v, key);
    if (!s) return std::nullopt;
    *field = std::move(*s);
  }
  if (job.remote_id.empty() || job.remote_id.size() > kMaxRemoteId) return std::nullopt;
  auto url = v->find("url");
  if (url != v->end() && !url->is_null()) {
    if (!url->is_string()) return std::nullopt;
    job.url = url->get<std::string>();
  }
  auto started = v->find("started_ms");
  if (started == v->end() || !started->is_number_integer()) return std::nullopt;
  job.started_ms = started->get<int64_t>();
  return job;
}

}  // namespace cloud_coding
