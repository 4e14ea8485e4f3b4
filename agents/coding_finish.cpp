// Finishing a local coding job: committing and pushing its branch with a
// pull request or a compare link, uploading the commits it started from,
// and throwing the job away.
#include <charconv>
#include <filesystem>

#include "agents/coding_jobs.h"
#include "core/log.h"
#include "core/text.h"
#include "models/endpoints.h"
#include "platform/http.h"

namespace coding {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* kJobGone = "This job's branch isn't on this computer any more.";
constexpr const char* kNoBase = "Nimbo doesn't know which branch this job started from.";

// A branch name that cannot be read as an option or a second refspec.
bool plain_branch(std::string_view b) {
  if (b.empty() || b.front() == '-' || b.find("..") != std::string_view::npos) return false;
  for (unsigned char ch : b)
    if (ch <= 0x20 || ch == 0x7f || std::string_view(":~^?*[\\").find(static_cast<char>(ch)) != std::string_view::npos)
      return false;
  return true;
}

std::string last_line(std::string_view text) {
  std::string trimmed = text::trim(text);
  auto nl = trimmed.find_last_of('\n');
  return nl == std::string::npos ? trimmed : text::trim(std::string_view(trimmed).substr(nl + 1));
}

void push_failed(std::string_view agent_id, std::string_view job_id, std::string text) {
  report(agent_id, job_id, {nlohmann::ordered_json{{"kind", "push_failed"}, {"text", std::move(text)}}});
}

// The host the repository's origin names, for the egress log; `push` asks
// for the address git pushes to.
std::string origin_host(const Repo& repo, bool push) {
  auto url = push ? git(repo, {"remote", "get-url", "--push", "origin"}) : git(repo, {"remote", "get-url", "origin"});
  return url ? remote_host(text::trim(*url)) : std::string("an unknown host");
}

// Puts what a push or a pull request sends on the egress log, by the host
// it goes to, at the moment it is sent.
void log_sent(std::string_view purpose, const std::string& host, std::string body) {
  http::record_egress(http::Egress{.purpose = std::string(purpose), .destination = host, .body = std::move(body)});
}

std::optional<std::string> pull_request(const JobMeta& job, const Repo& repo) {
  auto gh = find_tool("gh");
  if (!gh) return std::nullopt;
  const std::string host = origin_host(repo, false);
  log_sent("code_pull_request", host,
           fmt::format("A pull request for the branch {}, opened with gh on {}.", job.branch, host));
  std::vector<std::string> args{"pr", "create", "--fill", "--head", job.branch};
  if (!job.base_branch.empty()) {
    args.push_back("--base");
    args.push_back(job.base_branch);
  }
  // gh runs git itself: it gets the job's repository and the same switches.
  child_process::Options o = git_child_options(repo);
  o.cwd = job.worktree;
  o.timeout = std::chrono::seconds(120);
  auto r = child_process::run(*gh, args, o);
  if (!r || r->exit_code != 0) return std::nullopt;
  std::string out = text::trim(text::sanitize_utf8(r->out));
  if (!out.starts_with("http")) return std::nullopt;
  return out;
}

}  // namespace

std::string commit_message(std::string_view task) {
  if (task.empty()) return "Change from Quillet";
  std::string_view line = task.substr(0, task.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return text::first_chars(line, 70);
}

std::string web_authority(std::string_view base) {
  std::string_view rest = base.substr(base.find("://") == std::string_view::npos ? 0 : base.find("://") + 3);
  return std::string(rest.substr(0, rest.find('/')));
}

std::string github_host(std::string_view base) {
  std::string host = web_authority(base);
  if (auto colon = host.rfind(':'); colon != std::string::npos && host.back() != ']') host.resize(colon);
  return host;
}

std::optional<std::string> github_slug(std::string_view remote) {
  const std::string web = endpoints::get().github_web;
  const std::string https = web + "/";
  const std::string ssh = "git@" + github_host(web) + ":";
  std::string rest;
  if (remote.starts_with(https)) rest = remote.substr(https.size());
  else if (remote.starts_with(ssh)) rest = remote.substr(ssh.size());
  else return std::nullopt;
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  while (rest.ends_with(".git")) rest.resize(rest.size() - 4);
  auto slash = rest.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == rest.size() ||
      rest.find('/', slash + 1) != std::string::npos)
    return std::nullopt;
  return rest;
}

uint64_t unpushed_base_commits(const JobMeta& job) {
  // Only a commit id reaches git here, never something read as an option.
  if (job.base_sha.empty() || !hex_commit(job.base_sha)) return 0;
  auto out = git(folder_repo(job.repo), {"rev-list", "--count", job.base_sha, "--not", "--remotes=origin"});
  if (!out) return 0;
  std::string n = text::trim(*out);
  std::string_view digits = n;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  return ec == std::errc() && end == digits.data() + digits.size() && !digits.empty() ? v : 0;
}

void push_job(std::string_view agent_id, std::string_view job_id) {
  auto job = load_job(job_id);
  if (!job) return push_failed(agent_id, job_id, kJobGone);
  const Repo repo = job_repo(*job);
  if (!repo.trusted()) {
    vlog::info("coding", "job {}: its worktree's .git was changed; not pushed", text::first_chars(job_id, 8));
    return push_failed(agent_id, job_id, kUntrustedFolder);
  }
  (void)git(repo, {"add", "-A"}, kGitWrite);
  // With nothing staged (a repository the tool made stays out, untracked,
  // and git then words it otherwise) the push goes on with the branch as it is.
  auto staged = git_full(repo, {"diff", "--cached", "--quiet", "HEAD"});
  if (!staged || staged->exit_code != 0) {
    auto committed = git_full(repo, {"commit", "-m", commit_message(job->task)}, kGitWrite);
    if (!committed)
      return push_failed(agent_id, job_id, fmt::format("The commit didn't go through: {}", committed.error()));
    if (committed->exit_code != 0) {
      // Git says "nothing to commit" on its standard output.
      const std::string both = committed->out + committed->err;
      if (both.find("nothing to commit") == std::string::npos)
        return push_failed(agent_id, job_id,
                           fmt::format("The commit didn't go through: {}",
                                       text::first_chars(text::trim(text::sanitize_utf8(committed->err)), 400)));
    }
  }
  if (uint64_t n = unpushed_base_commits(*job); n > 0)
    return push_failed(agent_id, job_id,
                       fmt::format("{} has {} commit(s) that aren't on GitHub yet. Press Push in the Code tab to "
                                   "choose whether to upload them too.",
                                   job->base_branch.empty() ? "The branch this started from" : job->base_branch, n));
  const std::string host = origin_host(repo, true);
  log_sent("code_push", host, fmt::format("The commits of the branch {}, pushed with git to {}.", job->branch, host));
  if (auto pushed = git(repo, {"push", "-u", "origin", job->branch}, kGitWrite); !pushed)
    return push_failed(agent_id, job_id, fmt::format("The push didn't go through: {}", pushed.error()));
  json url = nullptr;
  if (auto pr = pull_request(*job, repo)) {
    url = *pr;
  } else if (auto remote = git(repo, {"remote", "get-url", "origin"})) {
    if (auto slug = github_slug(text::trim(*remote))) {
      std::string range = job->base_branch.empty() ? job->branch : fmt::format("{}...{}", job->base_branch, job->branch);
      url = fmt::format("{}/{}/compare/{}?expand=1", endpoints::get().github_web, *slug, range);
    }
  }
  vlog::info("coding", "job {} pushed {}", text::first_chars(job_id, 8), job->branch);
  report(agent_id, job_id, {nlohmann::ordered_json{{"kind", "pushed"}, {"branch", job->branch}, {"url", url}}});
}

Result<void> publish_base(std::string_view job_id) {
  auto job = load_job(job_id);
  if (!job) return fail(kJobGone);
  if (job->base_branch.empty() || job->base_sha.empty() || !plain_branch(job->base_branch) ||
      !hex_commit(job->base_sha))
    return fail(kNoBase);
  const std::string& branch = job->base_branch;
  const Repo project = folder_repo(job->repo);
  const std::string host = origin_host(project, true);
  log_sent("code_push", host,
           fmt::format("The commits of {}, the branch a coding job started from, pushed with git to {}.", branch, host));
  auto r = git(project, {"push", "origin", fmt::format("{}:refs/heads/{}", job->base_sha, branch)}, kGitWrite);
  if (!r) return fail("GitHub didn't take {}'s commits: {}", branch, last_line(r.error()));
  vlog::info("coding", "uploaded {} for job {}", branch, text::first_chars(job_id, 8));
  return {};
}

void discard_job(std::string_view agent_id, std::string_view job_id) {
  stop_job(job_id);
  if (auto job = load_job(job_id)) {
    const Repo project = folder_repo(job->repo);
    std::error_code ec;
    if (!git(project, {"worktree", "remove", "--force", job->worktree}, kGitWrite) && !job_repo(*job).trusted()) {
      // Git will not remove a worktree whose `.git` is not its own: the
      // folder goes by itself (links in it are removed, not followed).
      fs::remove_all(job->worktree, ec);
      (void)git(project, {"worktree", "prune"}, kGitWrite);
    }
    (void)git(project, {"branch", "-D", job->branch}, kGitWrite);
    if (auto path = job_path(job_id)) fs::remove(*path, ec);
  }
  report(agent_id, job_id, {nlohmann::ordered_json{{"kind", "discarded"}}});
}

}  // namespace coding
