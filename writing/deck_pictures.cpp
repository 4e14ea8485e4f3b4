// Deck pictures on the maker's back end: the jobs, one thread per picture,
// the images interface, and deleting the pictures after the batch.
#include "writing/deck_pictures.h"

#include <chrono>
#include <exception>
#include <system_error>

#include "core/json.h"
#include "core/rt.h"
#include "core/scrub.h"
#include "core/text.h"
#include "core/url_encode.h"
#include "models/backend.h"
#include "platform/http.h"

namespace deck {
namespace {

constexpr std::string_view kNotSignedIn = "pictures need you to be signed in to Quillet";
constexpr std::string_view kNotMade = "the picture could not be made";

rt::Task<http::Outcome<http::Response>> send_on_runtime(http::Request request) {
  co_return http::send(std::move(request));
}

// The request on the shared runtime, waited for on this thread.
http::Outcome<http::Response> send_blocking(http::Request request) {
  return rt::block_on(send_on_runtime(std::move(request)));
}

}  // namespace

std::vector<std::optional<PictureJob>> picture_jobs(const std::vector<Slide>& slides, std::string_view image_style) {
  std::string style = text::trim(image_style);
  if (style.empty()) style = kDefaultPictureStyle;
  std::vector<std::optional<PictureJob>> jobs;
  for (const Slide& s : slides) {
    const bool eligible = s.layout == "bullets" || s.layout == "closing" || s.layout == "cover" || s.layout == "image";
    if (!s.image || !eligible) {
      jobs.emplace_back();
      continue;
    }
    jobs.push_back(PictureJob{
        *s.image + ". Style: " + style + ". No text, letters, numbers, logos or watermarks anywhere in the image.",
        std::string(s.layout == "image" ? kLandscape : kPortrait)});
  }
  return jobs;
}

Result<Picture> make_picture(std::string_view prompt, std::string_view size) {
  auto token = backend::session_token();
  if (!token) return fail(std::string(kNotSignedIn));
  nlohmann::json body = {{"prompt", scrub::scrub_outgoing(prompt)}, {"size", size}};
  http::Request req;
  req.method = "POST";
  req.url = backend::base_url() + "/v1/images";
  req.headers = {{"Authorization", "Bearer " + *token},
                 {"x-nimbo-purpose", "deck_image"},
                 {"content-type", "application/json"}};
  req.body = jsonx::dump(body);
  req.timeout = std::chrono::seconds(180);
  auto resp = send_blocking(std::move(req));
  if (!resp) return fail("couldn't reach Quillet: {}", resp.error().message);
  auto parsed = jsonx::parse_strict(resp->body);
  nlohmann::json answer = parsed ? std::move(*parsed) : nlohmann::json(nullptr);
  if (resp->status >= 200 && resp->status <= 299) {
    auto url = jsonx::string_member(answer, "url");
    auto id = jsonx::string_member(answer, "id");
    if (!url || !id) return fail("no picture came back");
    return Picture{std::move(*url), std::move(*id)};
  }
  if (auto error = jsonx::string_member(answer, "error")) return fail(std::move(*error));
  return fail(std::string(kNotMade));
}

std::vector<PictureOutcome> make_pictures(const std::vector<std::optional<PictureJob>>& jobs,
                                          const ThreadStarter& start) {
  std::vector<PictureOutcome> outcomes(jobs.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (!jobs[i]) continue;
    // Until its thread writes a result, the slide counts as failed.
    outcomes[i] = fail(std::string(kNotMade));
    // The thread owns a copy of its job and writes only its own slot.
    std::function<void()> work = [job = *jobs[i], slot = &outcomes[i]] {
      try {
        *slot = make_picture(job.prompt, job.size);
      } catch (const std::exception&) {
        *slot = fail(std::string(kNotMade));
      }
    };
    try {
      threads.push_back(start ? start(std::move(work)) : std::thread(std::move(work)));
    } catch (const std::system_error&) {
      // No thread, no request: the slide is drawn without its picture.
    }
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
  return outcomes;
}

PictureTally tally(const std::vector<PictureOutcome>& outcomes) {
  PictureTally t;
  for (const auto& o : outcomes) {
    if (!o) continue;
    ++t.wanted;
    if (*o) ++t.made;
    else if (!t.first_error) t.first_error = o->error();
  }
  return t;
}

void forget_pictures(const std::vector<PictureOutcome>& outcomes) {
  auto token = backend::session_token();
  if (!token) return;
  const std::string base = backend::base_url();
  for (const auto& o : outcomes) {
    if (!o || !*o) continue;
    http::Request req;
    req.method = "DELETE";
    // The id came from the back end: encoded so it stays one path segment.
    req.url = base + "/v1/images/" + line::url_encode((*o)->id);
    req.headers = {{"Authorization", "Bearer " + *token}};
    req.timeout = std::chrono::seconds(15);
    (void)send_blocking(std::move(req));
  }
}

}  // namespace deck
