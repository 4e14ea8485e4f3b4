// The back end's image service client over loopback.
#include <gtest/gtest.h>

#include "capture/screen_look_images.h"
#include "gateway_fixture.h"

using nlohmann::json;
using testsupport::Reply;

class Images : public GatewayTest {
 protected:
  std::string base() { return server.base_url(); }
};

TEST_F(Images, SearchReturnsWhateverJsonCameBack) {
  server.enqueue(Reply::json(500, R"({"error":"boom"})"));
  server.enqueue(Reply::with(200, "<html>hi</html>", {{"Content-Type", "text/html"}}));
  auto r = screen_look::search_images(base(), "tok", "red bicycle");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["error"], "boom");
  auto req = server.requests().at(0);
  EXPECT_EQ(req.target, "/v1/images/search");
  EXPECT_EQ(req.body, R"({"query":"red bicycle"})");
  EXPECT_EQ(req.header("authorization"), "Bearer tok");
  auto html = screen_look::search_images(base(), "tok", "x");
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error(), "no answer");
  auto unreachable = screen_look::search_images("http://127.0.0.1:1", "tok", "x");
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error(), "the search couldn't be reached");
}

TEST_F(Images, RepliesNestedTooDeepAreNoAnswer) {
  // Copying a value this deep would overflow the stack.
  const std::string deep = R"({"images":)" + std::string(200'000, '[') + std::string(200'000, ']') + "}";
  server.enqueue(Reply::json(200, deep));
  auto search = screen_look::search_images(base(), "tok", "red bicycle");
  ASSERT_FALSE(search);
  EXPECT_EQ(search.error(), "no answer");
  server.enqueue(Reply::json(200, deep));
  EXPECT_FALSE(screen_look::post_image_json(base(), "/v1/images/page", "tok", json{{"q", 1}}));
}

TEST_F(Images, FetchNeedsASuccessStatus) {
  server.enqueue(Reply::with(404, "missing"));
  server.enqueue(Reply::with(200, ""));
  auto missing = screen_look::fetch_image(base(), "tok", "https://pics.example/1.jpg");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "it couldn't be fetched");
  auto empty = screen_look::fetch_image(base(), "tok", "https://pics.example/1.jpg");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
  EXPECT_EQ(server.requests().at(0).body, R"({"url":"https://pics.example/1.jpg"})");
}

TEST_F(Images, DrawingDownloadsThenDeletes) {
  server.enqueue(Reply::json(200, json{{"url", base() + "/files/p.png"}, {"id", "img/../7"}}.dump()));
  server.enqueue(Reply::with(200, "PNGBYTES"));
  server.enqueue(Reply::with(204, ""));
  auto out = screen_look::generate_image(base(), "tok", "a lighthouse at dusk");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "PNGBYTES");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target, "/v1/images");
  EXPECT_EQ(reqs[0].body, R"({"prompt":"a lighthouse at dusk","size":"1536x1024"})");
  EXPECT_EQ(reqs[0].header("x-nimbo-purpose"), "piece_image");
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].target, "/files/p.png");
  EXPECT_FALSE(reqs[1].header("authorization"));  // the session stays with the back end
  EXPECT_EQ(reqs[2].method, "DELETE");
  EXPECT_EQ(reqs[2].target, "/v1/images/img%2F..%2F7");  // the id cannot change the path
  EXPECT_EQ(reqs[2].header("authorization"), "Bearer tok");
}

TEST_F(Images, DrawingFailures) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {200, R"({"url":"http://127.0.0.1:1/x"})", "it didn't come back"},
      {400, R"({"error":"prompt refused"})", "prompt refused"},
      {400, R"({"error":""})", ""},
      {400, R"({"error":5})", "it didn't come back"},
      {500, "not json", "it didn't come back"},
  };
  for (const auto& c : cases) {
    size_t before = server.request_count();
    server.enqueue(Reply::json(c.status, c.body));
    auto out = screen_look::generate_image(base(), "tok", "p");
    ASSERT_FALSE(out) << c.body;
    EXPECT_EQ(out.error(), c.error);
    EXPECT_EQ(server.request_count() - before, 1u) << "no download after " << c.body;
  }
}

TEST_F(Images, ErrorPageIsNotAPictureAndIsNotDeleted) {
  server.enqueue(Reply::json(200, json{{"url", base() + "/files/p.png"}, {"id", "7"}}.dump()));
  server.enqueue(Reply::with(403, "<html>denied</html>"));
  auto out = screen_look::generate_image(base(), "tok", "p");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "it couldn't be fetched");
  EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(Images, MakePictureNeedsASession) {
  auto out = screen_look::make_picture("p");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "you need to be signed in to Quillet");
  EXPECT_EQ(server.request_count(), 0u);
  use_relay("tok-9");
  server.enqueue(Reply::json(400, R"({"error":"no credits"})"));
  out = screen_look::make_picture("p");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "no credits");
  EXPECT_EQ(server.requests().at(0).target, "/relay/v1/images");
  EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer tok-9");
}

TEST_F(Images, PlainJsonAndTypedDownload) {
  server.enqueue(Reply::json(401, R"({"error":"signed out"})"));
  server.enqueue(Reply::with(200, "nope"));
  auto v = screen_look::post_image_json(base(), "/v1/images/page", "tok", json{{"q", 1}});
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["error"], "signed out");
  EXPECT_FALSE(screen_look::post_image_json(base(), "/v1/images/page", "tok", json{{"q", 1}}));

  struct Case {
    testsupport::HeaderList headers;
    std::string type;
  } cases[] = {
      {{{"Content-Type", "image/png"}}, "image/png"},
      {{}, "image/jpeg"},
      {{{"Content-Type", "image/p\xc3\xa9ng"}}, "image/jpeg"},
  };
  for (const auto& c : cases) {
    server.enqueue(Reply::with(200, "BYTES", c.headers));
    auto got = screen_look::fetch_image_typed(base(), "tok", "https://pics.example/2.png");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, "BYTES");
    EXPECT_EQ(got->second, c.type);
  }
  server.enqueue(Reply::with(500, "x"));
  EXPECT_FALSE(screen_look::fetch_image_typed(base(), "tok", "u"));
}

TEST_F(Images, DrawingPromptIsScrubbed) {
  server.enqueue(Reply::json(400, R"({"error":"x"})"));
  (void)screen_look::generate_image(base(), "tok", "a card for priya.sharma@example.com");
  auto body = json::parse(server.requests().at(0).body);
  EXPECT_EQ(body["prompt"].get<std::string>().find("priya.sharma@example.com"), std::string::npos) << body.dump();
}
