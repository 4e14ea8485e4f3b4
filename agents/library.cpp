// The agents' Library: requests to the back end, the sealed file cache, and
// local files (pictures converted in memory) handed to the upload.
#include "agents/library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "agents/client.h"
#include "core/accounts.h"
#include "core/base64.h"
#include "core/scrub.h"
#include "core/text.h"
#include "models/backend.h"
#include "platform/picture.h"

namespace agents {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr const char* kTooBig = "Files up to 15 MB.";
constexpr const char* kNoSuchFile = "no such file";

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The text after the last "."; none when the only dot is the first character.
std::string extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  return lower_ascii(std::string(name.substr(dot + 1)));
}

// What follows the last "/" or "\".
std::string last_part(std::string_view name) {
  const size_t cut = name.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

bool is_item_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

Result<std::string> library_url(std::string_view agent_id, std::optional<std::string_view> item = std::nullopt) {
  return item ? agent_address(agent_id, {"library", *item}) : agent_address(agent_id, {"library"});
}

// ---- The file cache ----
// It keeps what the back end sent, still sealed, so nothing of the user's
// lies open on disk; every read opens it again.

fs::path cache_dir() { return accounts::data_dir() / "library-cache"; }

std::optional<std::string> read_private(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    out.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    out.resize(done);
  } else {
    ::close(fd);
    return std::nullopt;
  }
  ::close(fd);
  return out;
}

// Written under a temporary name, then renamed, so a reader never sees half
// a file. Failures leave the cache as it was.
bool write_private(const fs::path& file, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  const fs::path tmp = file.string() + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(tmp.c_str(), file.c_str()) == 0) return true;
  ::unlink(tmp.c_str());
  return false;
}

bool make_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  return (st.st_mode & 077) == 0 || ::chmod(dir.c_str(), 0700) == 0;
}

std::optional<LibraryFile> cached(std::string_view item_id) {
  const fs::path dir = cache_dir();
  auto sealed = read_private(dir / std::string(item_id));
  auto mime = read_private(dir / (std::string(item_id) + ".mime"));
  if (!sealed || !mime) return std::nullopt;
  auto key = line::data_key();
  if (!key) return std::nullopt;
  auto bytes = line::unseal_bytes(*key, *sealed);
  if (!bytes) return std::nullopt;  // another key or a damaged file: fetch it again
  return LibraryFile{std::move(*bytes), std::move(*mime)};
}

void keep(std::string_view item_id, std::string_view sealed, std::string_view mime) {
  const fs::path dir = cache_dir();
  if (!make_private_dir(dir)) return;
  if (write_private(dir / std::string(item_id), sealed)) (void)write_private(dir / (std::string(item_id) + ".mime"), mime);
}

// The MIME header when it is visible ASCII, spaces and tabs.
std::string header_mime(const http::Response& r) {
  auto h = r.header("x-item-mime");
  if (!h) return "application/octet-stream";
  for (char c : *h)
    if (!(c == ' ' || c == '\t' || (c >= 0x21 && c <= 0x7e))) return "application/octet-stream";
  return *h;
}

// Reads a local file whole after checking what it is: a FIFO or a folder is
// never read, and a file over the limit is refused before any byte is.
Result<std::string> read_local(const std::string& path, const std::string& name) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail("{} could not be read.", name);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("{} could not be read.", name);
  }
  if (st.st_size > kLibraryFileLimit) {
    ::close(fd);
    return fail(kTooBig);
  }
  std::string out(static_cast<size_t>(st.st_size) + 1, '\0');  // one more shows a file that grew
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return fail("{} could not be read.", name);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (done > static_cast<size_t>(kLibraryFileLimit)) return fail(kTooBig);
  out.resize(done);
  return out;
}

}  // namespace

std::string library_mime(std::string_view name) {
  const std::string ext = extension(name);
  if (ext == "txt" || ext == "md") return "text/plain";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "pdf") return "application/pdf";
  return "application/octet-stream";
}

Result<LibraryItem> library_row_to_item(const json& row, const std::optional<line::Key>& key) {
  if (!row.is_object()) return fail("a Library row is not an object");
  json plain = row;
  plain.erase("sealed");
  plain.erase("about");
  plain.erase("text");
  plain.erase("url");
  LibraryItem item = TRY(read_library_item(plain));
  if (auto sealed = row.find("sealed"); key && sealed != row.end() && sealed->is_string())
    if (auto opened = line::unseal(*key, sealed->get_ref<const std::string&>()); opened && opened->is_object())
      if (auto about = opened->find("about"); about != opened->end() && !about->is_null()) item.about = *about;
  return item;
}

Result<std::vector<LibraryItem>> agent_library(std::string_view agent_id) {
  auto token = backend::session_token();
  if (!token) return std::vector<LibraryItem>{};
  auto answer = TRY(send_ok(*token, {.method = "GET", .url = TRY(library_url(agent_id))}));
  std::optional<line::Key> key;
  if (auto k = line::data_key()) key = *k;
  json body = TRY(answer_json(answer));
  auto items = body.is_object() ? body.find("items") : body.end();
  if (items == body.end() || !items->is_array()) return fail("could not read the server's answer: no list of items");
  std::vector<LibraryItem> out;
  for (const auto& row : *items) {
    auto item = library_row_to_item(row, key);
    if (!item) return fail("could not read the server's answer: {}", item.error());
    out.push_back(std::move(*item));
  }
  return out;
}

Result<LibraryFile> fetch_library_file(std::string_view agent_id, std::string_view item_id) {
  if (!is_item_id(item_id)) return fail(kNoSuchFile);
  if (auto hit = cached(item_id)) return std::move(*hit);
  auto token = backend::session_token();
  if (!token) return fail(kSignInFirst);
  auto answer = TRY(send_ok(*token, {.method = "GET", .url = TRY(library_url(agent_id, item_id))}));
  const std::string mime = header_mime(answer);
  if (answer.body.size() < 28) return fail("the file is empty");
  auto key = line::data_key();
  if (!key) return fail(key.error());
  auto bytes = line::unseal_bytes(*key, answer.body);
  if (!bytes) return fail("could not open the file");
  keep(item_id, answer.body, mime);
  return LibraryFile{std::move(*bytes), mime};
}

Result<LibraryItem> upload_library_bytes(std::string_view agent_id, std::string_view name, std::string bytes) {
  auto token = backend::session_token();
  if (!token) return fail(kSignInFirst);
  auto key = line::data_key();
  if (!key) return fail(key.error());
  const std::string file_name = last_part(text::trim(name));
  if (bytes.size() > static_cast<size_t>(kLibraryFileLimit)) return fail(kTooBig);
  const std::string mime = library_mime(file_name);
  nlohmann::ordered_json meta{{"kind", "file"}, {"name", file_name}, {"mime", mime}, {"bytes", bytes.size()}};
  auto sealed = line::seal_bytes(*key, bytes);
  if (!sealed) return fail("could not seal the file");
  std::vector<http::FormPart> form;
  form.push_back({"meta", jsonx::dump(meta), std::nullopt, std::nullopt});
  form.push_back({"file", std::move(*sealed), file_name, "application/octet-stream"});
  http::Egress shown = backend::shown(
      "library_upload", fmt::format("A file added to the agent's Library: {} ({}, {} bytes), sealed with your key.",
                                    file_name, mime, bytes.size()));
  auto answer = TRY(send_ok(*token, {.method = "POST",
                                     .url = TRY(library_url(agent_id)),
                                     .form = std::move(form),
                                     .shown = std::move(shown)}));
  json body = TRY(answer_json(answer));
  auto item = read_library_item(body);
  if (!item) return fail("could not read the server's answer: {}", item.error());
  return item;
}

Result<LibraryItem> upload_library_file(std::string_view agent_id, std::string_view name, std::string_view base64) {
  auto token = backend::session_token();
  if (!token) return fail(kSignInFirst);
  auto key = line::data_key();
  if (!key) return fail(key.error());
  // Refused before decoding: a huge text is never turned into bytes.
  if (base64.size() > static_cast<size_t>((kLibraryFileLimit * 4 + 2) / 3 + 4)) return fail(kTooBig);
  auto bytes = base64::decode(base64);
  if (!bytes) return fail("could not read the file");
  return upload_library_bytes(agent_id, name, std::move(*bytes));
}

Result<LibraryItem> add_library_text(std::string_view agent_id, std::string_view kind, std::string_view name,
                                     std::string_view value) {
  auto token = backend::session_token();
  if (!token) return fail(kSignInFirst);
  if (kind != "link" && kind != "text") return fail("kind must be link or text");
  auto key = line::data_key();
  if (!key) return fail(key.error());
  const bool link = kind == "link";
  // A text leaves the machine scrubbed, like every text sent off it.
  const std::string v = link ? text::trim(value) : scrub::scrub_outgoing(text::trim(value));
  if (v.empty()) return fail("Nothing to add.");
  if (link && !v.starts_with("http")) return fail("A link starts with http.");
  const std::string blob = line::seal(*key, nlohmann::ordered_json{{link ? "url" : "text", v}});
  json body{{"kind", std::string(kind)}, {"name", text::trim(name)}, {"blob", blob}};
  http::Egress shown = backend::shown(
      "library_upload", fmt::format("{} added to the agent's Library, sealed with your key: {}\n\n{}",
                                    link ? "A link" : "A text", text::trim(name), v));
  auto answer = TRY(send_ok(*token, {.method = "POST",
                                     .url = TRY(library_url(agent_id)),
                                     .body = std::move(body),
                                     .shown = std::move(shown)}));
  json parsed = TRY(answer_json(answer));
  auto item = read_library_item(parsed);
  if (!item) return fail("could not read the server's answer: {}", item.error());
  (link ? item->url : item->text) = v;
  return item;
}

Result<void> remove_library_item(std::string_view agent_id, std::string_view item_id) {
  auto token = backend::session_token();
  if (!token) return fail(kSignInFirst);
  TRY(send_ok(*token, {.method = "DELETE", .url = TRY(library_url(agent_id, item_id))}));
  return {};
}

Result<LibraryItem> add_library_path(std::string_view agent_id, std::string_view path) {
  const fs::path p(path);
  const std::string last = p.filename().string();
  const std::string name = text::is_valid_utf8(last) && !last.empty() ? last : "picture";
  const std::string ext = text::is_valid_utf8(last) ? extension(last) : "";
  const bool convert = ext == "heic" || ext == "heif" || ext == "tiff" || ext == "tif" || ext == "bmp";
  auto read = read_local(std::string(path), name);
  // A picture to convert that cannot be read cannot be converted either.
  if (!read && convert && read.error() != kTooBig) return fail("{} could not be read as a picture.", name);
  std::string bytes = TRY(std::move(read));
  std::string upload_name = name;
  if (convert) {
    auto jpeg = picture::to_jpeg(bytes);
    if (!jpeg && jpeg.error() == picture::kTooLarge)
      return fail("{} is larger than 50 megapixels. Make it smaller, then add it again.", name);
    if (!jpeg) return fail("{} could not be read as a picture.", name);
    const std::string stem = p.stem().string();
    upload_name = (text::is_valid_utf8(stem) && !stem.empty() ? stem : "picture") + ".jpg";
    bytes = std::move(*jpeg);
  }
  return upload_library_bytes(agent_id, upload_name, std::move(bytes));
}

}  // namespace agents

namespace library {
namespace {

void references(jsonx::json& v, std::vector<jsonx::json*>& out) {
  if (v.is_string()) {
    if (v.get_ref<const std::string&>().starts_with("library:")) out.push_back(&v);
  } else if (v.is_object() || v.is_array()) {
    for (auto& e : v) references(e, out);  // objects walk in key order
  }
}

}  // namespace

std::optional<std::string> fill_library_refs(jsonx::json& args, std::string_view agent) {
  std::vector<jsonx::json*> refs;
  references(args, refs);
  if (refs.empty()) return std::nullopt;
  if (agent.empty()) return std::string("A Library file can only be sent by the agent it belongs to.");
  // The calling agent by its id or, as the assistant names it, by its name.
  std::optional<std::string> agent_id;
  if (auto agents = agents::agents_now())
    for (const auto& a : *agents)
      if (a.id == agent || text::ascii_iequal(a.name, agent)) {
        agent_id = a.id;
        break;
      }
  std::optional<Result<std::vector<agents::LibraryItem>>> items;
  for (jsonx::json* ref : refs) {
    const std::string name = text::trim(ref->get_ref<const std::string&>().substr(8));
    if (name.empty()) continue;
    // An agent that cannot be found has nothing in its Library.
    if (!items) items = agent_id ? agents::agent_library(*agent_id) : std::vector<agents::LibraryItem>{};
    if (!*items) return fmt::format("\"{}\" could not be read from your Library.", name);
    const agents::LibraryItem* found = nullptr;
    std::string names;
    for (const auto& item : **items) {
      if (item.kind != "file") continue;
      names += (names.empty() ? "" : ", ") + item.name;
      if (!found && item.name == name) found = &item;
    }
    if (!found) return fmt::format("\"{}\" is not in your Library. Its files: {}.", name, names);
    auto file = agents::fetch_library_file(*agent_id, found->id);  // found implies an agent
    if (!file) return fmt::format("\"{}\" could not be read from your Library.", name);
    *ref = "data:" + file->mime + ";base64," + base64::encode(file->bytes);
  }
  return std::nullopt;
}

}  // namespace library
