// The agents' Library against a loopback back end, with the data key on a
// keyring of the test's own: what is sent (sealed), the limits, ids that
// could reach another endpoint, the sealed cache, pictures converted before
// upload, and Library files named in connector calls.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "agents/client.h"
#include "agents/library.h"
#include "commands/agent_library.h"
#include "core/accounts.h"
#include "core/base64.h"
#include "models/backend.h"
#include "support/loopback_models.h"
#include "support/loopback_server.h"
#include "support/temp_home.h"
#include "tests/relay/private_keyring.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testsupport::Reply;

constexpr int64_t kLimit = 15728640;
const std::string kItem = R"({"id":"it-1","kind":"file","name":"x","at":"2025-03-01T10:00:00Z"})";

line::Key test_key() {
  line::Key k;
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<unsigned char>(i * 7 + 1);
  return k;
}

// One part of a multipart body, by its name.
std::string form_part(const testsupport::RecordedRequest& r, const std::string& name) {
  const std::string type = r.header("Content-Type").value_or("");
  const std::string boundary = "--" + type.substr(type.find("boundary=") + 9);
  const size_t at = r.body.find("name=\"" + name + "\"");
  if (at == std::string::npos) return "";
  const size_t start = r.body.find("\r\n\r\n", at) + 4;
  return r.body.substr(start, r.body.find("\r\n" + boundary, start) - start);
}

// The disposition line of a part, where its file name is.
std::string part_head(const testsupport::RecordedRequest& r, const std::string& name) {
  const size_t at = r.body.find("name=\"" + name + "\"");
  return at == std::string::npos ? "" : r.body.substr(at, r.body.find("\r\n", at) - at);
}

// Bytes this process has read through system calls so far.
long long bytes_read() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long v = 0;
  while (io >> key >> v)
    if (key == "rchar:") return v;
  return -1;
}

std::string picture(const char* format) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 3, 3);
  gdk_pixbuf_fill(pb, 0x208040ff);
  gchar* buf = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pb, &buf, &size, format, nullptr, nullptr));
  std::string out(buf, size);
  g_free(buf);
  g_object_unref(pb);
  return out;
}

struct Library : ::testing::Test {
  relay_test::PrivateKeyring keyring;
  testsupport::TempHome home;
  testsupport::LoopbackServer server;
  line::Key key = test_key();

  void SetUp() override {
    if (!relay_test::PrivateKeyring::session_bus()) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
    keyring.start();
    keyring.seed(base64::encode(std::string(reinterpret_cast<const char*>(key.data()), key.size())));
    testsupport::point_models_at(server);
    backend::set_session_token("tok");
  }
  void TearDown() override {
    backend::set_session_token(std::nullopt);
    testsupport::restore_models();
  }
  std::string agents_path(const std::string& rest) const { return "/relay/v1/agents/" + rest; }
  testsupport::RecordedRequest last() const { return server.requests().back(); }
  fs::path file(const std::string& name, const std::string& bytes) const {
    const fs::path p = home.root() / name;
    testsupport::write_file(p, bytes);
    return p;
  }
};

TEST(LibraryMime, ByExtensionInAnyCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"Report.PDF", "application/pdf"}, {"notes.MD", "text/plain"},    {"a.txt", "text/plain"},
      {"p.png", "image/png"},            {"p.JPG", "image/jpeg"},       {"p.jpeg", "image/jpeg"},
      {"g.gif", "image/gif"},            {"w.webp", "image/webp"},      {"v.svg", "image/svg+xml"},
      {"archive.tar.gz", "application/octet-stream"}, {".env", "application/octet-stream"},
      {"README", "application/octet-stream"},         {"a.zip", "application/octet-stream"},
      {"photo.png.", "application/octet-stream"},
  };
  for (const auto& [name, mime] : cases) EXPECT_EQ(agents::library_mime(name), mime) << name;
}

TEST_F(Library, AnUploadSendsTheSealedFileAndItsMeta) {
  server.enqueue(Reply::json(200, kItem));
  auto item = agents::upload_library_file("a/1", "  /Users/me/Desktop/Report.PDF ", base64::encode("%PDF-1 body"));
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->id, "it-1");
  const auto r = last();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, agents_path("a%2F1/library"));
  EXPECT_EQ(r.header("Authorization"), "Bearer tok");
  EXPECT_EQ(json::parse(form_part(r, "meta")),
            (json{{"kind", "file"}, {"name", "Report.PDF"}, {"mime", "application/pdf"}, {"bytes", 11}}));
  EXPECT_LT(r.body.find("name=\"meta\""), r.body.find("name=\"file\""));
  EXPECT_NE(part_head(r, "file").find("filename=\"Report.PDF\""), std::string::npos) << part_head(r, "file");
  const std::string sealed = form_part(r, "file");
  EXPECT_EQ(sealed.find("%PDF"), std::string::npos);
  EXPECT_EQ(line::unseal_bytes(key, sealed), "%PDF-1 body");

  server.enqueue(Reply::json(200, kItem));
  ASSERT_TRUE(agents::upload_library_file("a1", "C:\\scans\\scan.png", base64::encode("png")));
  EXPECT_EQ(json::parse(form_part(last(), "meta"))["name"], "scan.png");
}

TEST_F(Library, FilesUpToFifteenMebibytes) {
  const std::string at_limit(kLimit, 'x');
  server.enqueue(Reply::json(200, kItem));
  ASSERT_TRUE(agents::upload_library_file("a1", "big.bin", base64::encode(at_limit)));
  EXPECT_EQ(json::parse(form_part(last(), "meta"))["bytes"], kLimit);
  const size_t sent = server.request_count();

  EXPECT_EQ(agents::upload_library_file("a1", "big.bin", base64::encode(at_limit + "x")).error(),
            "Files up to 15 MB.");
  // Over the cap the text is refused before decoding: not even its
  // alphabet is looked at.
  const std::string too_long((kLimit * 4 + 2) / 3 + 5, '!');
  EXPECT_EQ(agents::upload_library_file("a1", "big.bin", too_long).error(), "Files up to 15 MB.");
  EXPECT_EQ(agents::upload_library_file("a1", "big.bin", "!!!!").error(), "could not read the file");

  // From a path: a file of the limit goes, one byte more is refused unread.
  const fs::path exact = home.root() / "exact.bin", over = home.root() / "over.bin";
  for (const auto& [p, size] : {std::pair{exact, kLimit}, std::pair{over, kLimit + 1}}) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  }
  const long long before = bytes_read();
  EXPECT_EQ(agents::add_library_path("a1", over.string()).error(), "Files up to 15 MB.");
  EXPECT_LT(bytes_read() - before, 1 << 20);
  EXPECT_EQ(server.request_count(), sent);
  server.enqueue(Reply::json(200, kItem));
  ASSERT_TRUE(agents::add_library_path("a1", exact.string()));
  EXPECT_EQ(json::parse(form_part(last(), "meta"))["bytes"], kLimit);
}

TEST_F(Library, LocalFilesAndPicturesFromAPath) {
  // TIFF and BMP are turned into JPEG before they leave; PNG goes as it is.
  struct Case {
    std::string file, bytes, sent_name, sent_mime;
  } cases[] = {{"scan.TIF", picture("tiff"), "scan.jpg", "image/jpeg"},
               {"chart.bmp", picture("bmp"), "chart.jpg", "image/jpeg"},
               {"photo.png", picture("png"), "photo.png", "image/png"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    server.enqueue(Reply::json(200, kItem));
    ASSERT_TRUE(agents::add_library_path("a1", file(c.file, c.bytes).string()));
    const auto meta = json::parse(form_part(last(), "meta"));
    EXPECT_EQ(meta["name"], c.sent_name);
    EXPECT_EQ(meta["mime"], c.sent_mime);
    auto sent = line::unseal_bytes(key, form_part(last(), "file"));
    ASSERT_TRUE(sent);
    if (c.sent_mime == "image/jpeg") EXPECT_TRUE(sent->starts_with("\xFF\xD8\xFF"));
    else EXPECT_EQ(*sent, c.bytes);
  }
  const size_t sent = server.request_count();
  const std::string broken_heic("\0\0\0\x18" "ftypheic\0\0\0\0heicmif1", 24);
  EXPECT_EQ(agents::add_library_path("a1", file("IMG_0001.HEIC", broken_heic).string()).error(),
            "IMG_0001.HEIC could not be read as a picture.");
  // A BMP declaring 10000x10000 pixels over its 3x3 ones.
  std::string huge = picture("bmp");
  for (size_t at : {18u, 22u}) huge.replace(at, 4, std::string("\x10\x27\0\0", 4));
  EXPECT_EQ(agents::add_library_path("a1", file("huge.bmp", huge).string()).error(),
            "huge.bmp is larger than 50 megapixels. Make it smaller, then add it again.");
  EXPECT_EQ(agents::add_library_path("a1", (home.root() / "notes.txt").string()).error(), "notes.txt could not be read.");
  EXPECT_EQ(agents::add_library_path("a1", (home.root() / "IMG_0002.HEIC").string()).error(),
            "IMG_0002.HEIC could not be read as a picture.");
  // A FIFO is never opened for reading (it would wait for a writer forever).
  ASSERT_EQ(::mkfifo((home.root() / "pipe.txt").c_str(), 0600), 0);
  EXPECT_EQ(agents::add_library_path("a1", (home.root() / "pipe.txt").string()).error(), "pipe.txt could not be read.");
  EXPECT_EQ(agents::add_library_path("a1", home.root().string() + "/").error(), "picture could not be read.");
  EXPECT_EQ(server.request_count(), sent);
}

TEST_F(Library, ItemIdsThatCouldReachAnotherEndpointAreNoFile) {
  for (const char* id : {"a/b", "..", "x.y", "", "a?b", "a b", "ü"})
    EXPECT_EQ(agents::fetch_library_file("a1", id).error(), "no such file") << id;
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Library, FetchedFilesOpenAndTheCacheKeepsThemSealed) {
  const std::string secret = "PLAINTEXT-OF-THE-USER budget 2025";
  server.enqueue(Reply::with(200, line::seal_bytes(key, secret).value(), {{"x-item-mime", "text/plain"}}));
  auto got = agents::fetch_library_file("a1", "f-1");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->bytes, secret);
  EXPECT_EQ(got->mime, "text/plain");
  EXPECT_EQ(last().target, agents_path("a1/library/f-1"));

  const fs::path dir = accounts::data_dir() / "library-cache";
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir / "f-1").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(testsupport::slurp(e.path()).find("PLAINTEXT"), std::string::npos) << e.path();
  EXPECT_EQ(testsupport::slurp(dir / "f-1.mime"), "text/plain");

  // Signed out, the cached copy still serves, without a request.
  backend::set_session_token(std::nullopt);
  const size_t sent = server.request_count();
  got = agents::fetch_library_file("a1", "f-1");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->bytes, secret);
  EXPECT_EQ(server.request_count(), sent);
  // A cached copy that no longer opens is a miss.
  testsupport::write_file(dir / "f-1", "not sealed at all, but long enough to look like it");
  EXPECT_EQ(agents::fetch_library_file("a1", "f-1").error(), "Sign in first.");
}

TEST_F(Library, WhatTheFetchedBodyHolds) {
  line::Key other = key;
  other[0] ^= 1;
  struct Case {
    std::string body;
    testsupport::HeaderList headers;
    std::string error, bytes, mime;
  } cases[] = {
      {line::seal_bytes(key, "").value(), {{"x-item-mime", "application/pdf"}}, "", "", "application/pdf"},
      {line::seal_bytes(key, "").value().substr(0, 27), {}, "the file is empty", "", ""},
      {line::seal_bytes(other, "hello").value(), {}, "could not open the file", "", ""},
      {line::seal_bytes(key, "x").value(), {}, "", "x", "application/octet-stream"},
      {line::seal_bytes(key, "y").value(), {{"x-item-mime", "image/png\x01"}}, "", "y", "application/octet-stream"},
      {line::seal_bytes(key, "z").value(), {{"x-item-mime", ""}}, "", "z", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "c-" + std::to_string(++n);
    SCOPED_TRACE(id);
    server.enqueue(Reply::with(200, c.body, c.headers));
    auto got = agents::fetch_library_file("a1", id);
    if (!c.error.empty()) {
      EXPECT_EQ(got.error(), c.error);
      EXPECT_FALSE(fs::exists(accounts::data_dir() / "library-cache" / id));
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->bytes, c.bytes);
    EXPECT_EQ(got->mime, c.mime);
  }
  // The 28-byte body opened to an empty file and was kept.
  server.set_fallback(Reply::with(500, "{}"));
  EXPECT_EQ(agents::fetch_library_file("a1", "c-1")->bytes, "");
  backend::set_session_token(std::nullopt);
  EXPECT_EQ(agents::fetch_library_file("a1", "c-9").error(), "Sign in first.");
}

TEST_F(Library, ListingOpensWhatEachItemIsAbout) {
  json rows = json::array(
      {{{"id", "i1"}, {"kind", "file"}, {"name", "plan.pdf"}, {"mime", "application/pdf"}, {"bytes", 120},
        {"at", "t1"}, {"sealed", line::seal(key, json{{"about", "the Q3 plan"}})}},
       {{"id", "i2"}, {"kind", "link"}, {"name", "site"}, {"at", "t2"}, {"sealed", line::seal(key, json{{"x", 1}})}},
       {{"id", "i3"}, {"kind", "text"}, {"name", "note"}, {"at", "t3"}, {"sealed", "not sealed"}}});
  server.enqueue(Reply::json(200, json{{"items", rows}}.dump()));
  auto items = agents::agent_library("a1");
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ(agents::to_json((*items)[0]).dump(),
            R"({"id":"i1","kind":"file","name":"plan.pdf","mime":"application/pdf","bytes":120,"text":null,)"
            R"("url":null,"at":"t1","about":"the Q3 plan"})");
  EXPECT_FALSE((*items)[1].about);
  EXPECT_FALSE((*items)[2].about);
  EXPECT_EQ(last().target, agents_path("a1/library"));

  rows[1].erase("at");
  server.enqueue(Reply::json(200, json{{"items", rows}}.dump()));
  EXPECT_TRUE(agents::agent_library("a1").error().starts_with("could not read the server's answer: "));
  backend::set_session_token(std::nullopt);
  const size_t sent = server.request_count();
  EXPECT_TRUE(agents::agent_library("a1")->empty());
  EXPECT_EQ(server.request_count(), sent);
}

TEST_F(Library, LinksAndTextsAreSealedAndChecked) {
  server.enqueue(Reply::json(200, R"({"id":"l1","kind":"link","name":"Docs","at":"t"})"));
  auto item = agents::add_library_text("a1", "link", "  Docs ", "  https://example.com/a b  ");
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->url, "https://example.com/a b");
  const json body = json::parse(last().body);
  EXPECT_EQ(body["kind"], "link");
  EXPECT_EQ(body["name"], "Docs");
  EXPECT_EQ(line::unseal(key, body["blob"].get<std::string>()), (json{{"url", "https://example.com/a b"}}));

  const size_t sent = server.request_count();
  const std::tuple<const char*, const char*, const char*> refused[] = {
      {"link", "ftp://example.com", "A link starts with http."},
      {"Link", "https://example.com", "kind must be link or text"},
      {"text", "  \n ", "Nothing to add."},
  };
  for (const auto& [kind, value, error] : refused) EXPECT_EQ(agents::add_library_text("a1", kind, "", value).error(), error);
  EXPECT_EQ(server.request_count(), sent);
  backend::set_session_token(std::nullopt);
  EXPECT_EQ(agents::add_library_text("a1", "text", "", "x").error(), "Sign in first.");
  EXPECT_EQ(agents::remove_library_item("a1", "i1").error(), "Sign in first.");
}

TEST_F(Library, ShowingAPictureAndSavingAFile) {
  const std::pair<const char*, bool> kinds[] = {
      {"image/png", true}, {"image/svg+xml", false}, {"application/pdf", false}, {"text/image/png", false}};
  for (const auto& [mime, shown] : kinds) {
    auto url = commands::library_picture_url({"\x89PNG", mime});
    if (shown) EXPECT_EQ(*url, std::string("data:") + mime + ";base64," + base64::encode("\x89PNG"));
    else EXPECT_EQ(url.error(), "not an image") << mime;
  }
  server.set_fallback(Reply::with(200, line::seal_bytes(key, "%PDF").value(), {{"x-item-mime", "application/pdf"}}));
  for (const char* want : {"a-b-c.pdf", "a-b-c 2.pdf"}) {
    auto saved = commands::agent_library_save_body("a1", "s-1", "a/b:c.pdf");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(fs::path(*saved), home.root() / "Downloads" / "Quillet" / want);
    EXPECT_EQ(testsupport::slurp(*saved), "%PDF");
  }
}

TEST_F(Library, ConnectorCallsGetTheFilesTheyName) {
  const std::string agents_answer =
      R"({"agents":[{"id":"ag-1","name":"Ada","mark":"#fff","state":"idle","created_at":"t","updated_at":"t",)"
      R"("may_google":false,"may_inbox":false,"may_card":false,"may_memory":false}]})";
  server.set_responder([&](const testsupport::RecordedRequest& r) -> std::optional<Reply> {
    if (r.target == agents_path("").substr(0, agents_path("").size() - 1)) return Reply::json(200, agents_answer);
    if (r.target == agents_path("ag-1/library"))
      return Reply::json(200, R"({"items":[{"id":"f-1","kind":"file","name":"plan.pdf","at":"t"},)"
                              R"({"id":"f-2","kind":"file","name":"b.png","at":"t"},)"
                              R"({"id":"l-1","kind":"link","name":"site","at":"t"}]})");
    if (r.target == agents_path("ag-1/library/f-1"))
      return Reply::with(200, line::seal_bytes(key, "%PDF").value(), {{"x-item-mime", "application/pdf"}});
    return std::nullopt;
  });
  json args{{"files", {"library: plan.pdf ", "keep"}}, {"q", "library"}};
  EXPECT_EQ(library::fill_library_refs(args, "Ada"), std::nullopt);
  EXPECT_EQ(args, (json{{"files", {"data:application/pdf;base64," + base64::encode("%PDF"), "keep"}}, {"q", "library"}}));

  json missing{{"f", "library:site"}};
  EXPECT_EQ(library::fill_library_refs(missing, "Ada"), R"("site" is not in your Library. Its files: plan.pdf, b.png.)");
  EXPECT_EQ(missing, (json{{"f", "library:site"}}));
  EXPECT_EQ(library::fill_library_refs(missing, ""), "A Library file can only be sent by the agent it belongs to.");
}

}  // namespace
