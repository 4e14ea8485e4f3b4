#include "vecdb/format.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <lz4.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>

namespace vecdb::format {

namespace {

using json = nlohmann::json;

constexpr char kFragMagic[8] = {'V', 'D', 'B', 'F', 'R', 'G', '0', '1'};
constexpr char kFragEnd[8] = {'V', 'D', 'B', 'F', 'E', 'N', 'D', '1'};
constexpr char kDelMagic[8] = {'V', 'D', 'B', 'D', 'E', 'L', '0', '1'};
constexpr std::string_view kManMagic = "VDBMAN01";
constexpr size_t kHeader = 64;
constexpr size_t kTrailer = 24;

template <class T>
void put(std::string& out, T v) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.append(b, sizeof(T));
}

template <class T>
T get(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// Buffered writer of a new file that keeps the offset.
class Writer {
 public:
  explicit Writer(fs::path path) : path_(std::move(path)) {}
  ~Writer() {
    if (fd_ >= 0) {
      ::close(fd_);
      ::unlink(path_.c_str());  // not finished: leave nothing behind
    }
  }
  Result<void> open() {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return fail("could not create {}: {}", path_.string(), io::errno_text(errno));
    return {};
  }
  uint64_t offset() const { return offset_; }
  Result<void> write(const void* p, size_t n) {
    const char* c = static_cast<const char*>(p);
    offset_ += n;
    if (buf_.size() + n > kBuf) TRY(flush());
    if (n >= kBuf) return write_raw(c, n);
    buf_.append(c, n);
    return {};
  }
  Result<void> pad_to(size_t align) {
    static const char zeros[64] = {};
    while (offset_ % align) TRY(write(zeros, std::min<size_t>(64, align - offset_ % align)));
    return {};
  }
  Result<void> finish() {
    TRY(flush());
    if (::fsync(fd_) != 0) return fail("could not sync {}: {}", path_.string(), io::errno_text(errno));
    ::close(fd_);
    fd_ = -1;
    return {};
  }

 private:
  static constexpr size_t kBuf = 1 << 20;
  Result<void> flush() {
    TRY(write_raw(buf_.data(), buf_.size()));
    buf_.clear();
    return {};
  }
  Result<void> write_raw(const char* p, size_t n) {
    while (n) {
      ssize_t w = ::write(fd_, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail("could not write {}: {}", path_.string(), io::errno_text(errno));
      }
      p += w;
      n -= static_cast<size_t>(w);
    }
    return {};
  }
  fs::path path_;
  int fd_ = -1;
  uint64_t offset_ = 0;
  std::string buf_;
};

// Writes one block, lz4-compressed when that makes it smaller.
Result<BlockInfo> write_block(Writer& w, const std::string& raw, uint64_t rows) {
  BlockInfo b;
  b.offset = w.offset();
  b.raw = raw.size();
  b.rows = rows;
  std::string packed;
  if (!raw.empty() && raw.size() < static_cast<size_t>(LZ4_MAX_INPUT_SIZE)) {
    packed.resize(static_cast<size_t>(LZ4_compressBound(static_cast<int>(raw.size()))));
    int n = LZ4_compress_default(raw.data(), packed.data(), static_cast<int>(raw.size()),
                                 static_cast<int>(packed.size()));
    if (n > 0 && static_cast<size_t>(n) < raw.size()) {
      packed.resize(static_cast<size_t>(n));
      b.codec = 1;
    }
  }
  const std::string& stored = b.codec == 1 ? packed : raw;
  b.stored = stored.size();
  b.crc = io::crc32c(stored.data(), stored.size());
  TRY(w.write(stored.data(), stored.size()));
  return b;
}

// Writes one block as it is, for columns read in place.
Result<BlockInfo> write_raw_block(Writer& w, const void* data, size_t size, uint64_t rows) {
  BlockInfo b;
  b.offset = w.offset();
  b.stored = b.raw = size;
  b.rows = rows;
  b.crc = io::crc32c(data, size);
  TRY(w.write(data, size));
  return b;
}

BlockInfo block_from_json(const json& jb) {
  return BlockInfo{jb.at(0).get<uint64_t>(), jb.at(1).get<uint64_t>(), jb.at(2).get<uint64_t>(),
                   jb.at(3).get<uint64_t>(), jb.at(4).get<uint32_t>(), jb.at(5).get<uint32_t>()};
}

// Checks that raw blocks lie one after another inside [.., end), `row_bytes`
// per row, starting `align`-aligned; returns where the first starts.
Result<const char*> place_raw_blocks(const io::Mapping& map, const std::vector<BlockInfo>& blocks, uint64_t rows,
                                     uint64_t row_bytes, uint64_t end, size_t align, const std::string& file) {
  if (blocks.empty()) return nullptr;
  uint64_t expect = blocks[0].offset, total = 0;
  if (expect % align) return fail("fragment {} has a misaligned vector column", file);
  for (const auto& b : blocks) {
    if (b.offset != expect || b.codec != 0 || b.rows > rows || b.stored != b.rows * row_bytes || b.offset > end ||
        b.stored > end - b.offset)
      return fail("fragment {} has a damaged vector column", file);
    expect += b.stored;
    total += b.rows;
  }
  if (total != rows) return fail("fragment {} has a column of the wrong length", file);
  return map.data() + blocks[0].offset;
}

json block_json(const BlockInfo& b) {
  return json::array({b.offset, b.stored, b.raw, b.rows, b.codec, b.crc});
}

Result<std::string> decode_block(int fd, const fs::path& path, size_t size, const BlockInfo& b,
                                 const std::string& file) {
  if (b.offset > size || b.stored > size - b.offset) return fail("fragment {} has a block outside the file", file);
  const std::string stored = TRY(io::read_at(fd, path, b.offset, b.stored));
  const char* p = stored.data();
  if (io::crc32c(p, b.stored) != b.crc) return fail("fragment {} has a damaged block", file);
  if (b.codec == 0) {
    if (b.stored != b.raw) return fail("fragment {} has a block of the wrong size", file);
    return std::string(p, b.stored);
  }
  if (b.codec != 1 || b.raw > (1u << 30)) return fail("fragment {} has an unknown block codec", file);
  std::string out(b.raw, '\0');
  int n = LZ4_decompress_safe(p, out.data(), static_cast<int>(b.stored), static_cast<int>(b.raw));
  if (n < 0 || static_cast<uint64_t>(n) != b.raw)
    return fail("fragment {} has a block that does not decompress", file);
  return out;
}

json schema_json(const Schema& s) {
  json a = json::array();
  for (const auto& f : s.fields) {
    a.push_back({{"name", f.name},
                 {"type", static_cast<int>(f.type)},
                 {"list_size", f.list_size},
                 {"nullable", f.nullable},
                 {"item_name", f.item_name},
                 {"item_nullable", f.item_nullable}});
  }
  return a;
}

Schema schema_from_json(const json& a) {
  Schema s;
  for (const auto& j : a) {
    Field f;
    f.name = j.at("name").get<std::string>();
    int t = j.at("type").get<int>();
    if (t < 1 || t > 3) throw std::runtime_error("unknown column type");
    f.type = static_cast<Type>(t);
    f.list_size = j.at("list_size").get<uint32_t>();
    f.nullable = j.at("nullable").get<bool>();
    f.item_name = j.at("item_name").get<std::string>();
    f.item_nullable = j.at("item_nullable").get<bool>();
    s.fields.push_back(std::move(f));
  }
  return s;
}

bool plain_name(const std::string& file, std::string_view folder, std::string_view ext) {
  if (file.size() <= folder.size() + ext.size() || file.compare(0, folder.size(), folder) != 0 ||
      file.compare(file.size() - ext.size(), ext.size(), ext) != 0)
    return false;
  for (size_t i = folder.size(); i < file.size() - ext.size(); ++i) {
    char c = file[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-')) return false;
  }
  return true;
}

}  // namespace

Result<void> write_fragment(const fs::path& path, const Schema& schema, const RowSource& src) {
  Writer w(path);
  TRY(w.open());
  char header[kHeader] = {};
  std::memcpy(header, kFragMagic, 8);
  TRY(w.write(header, kHeader));
  json cols = json::array();
  for (size_t c = 0; c < schema.fields.size(); ++c) {
    const Field& f = schema.fields[c];
    json blocks = json::array();
    if (f.type == Type::Float32List) {
      // Raw and contiguous so scans read the rows in place.
      TRY(w.pad_to(64));
      const size_t row_bytes = size_t{f.list_size} * sizeof(float);
      std::string chunk;
      for (size_t start = 0; start < src.rows; start += kBlockRows) {
        size_t n = std::min(kBlockRows, src.rows - start);
        chunk.resize(n * row_bytes);
        for (size_t i = 0; i < n; ++i)
          if (row_bytes) std::memcpy(chunk.data() + i * row_bytes, src.vec(c, start + i), row_bytes);
        blocks.push_back(block_json(TRY(write_raw_block(w, chunk.data(), chunk.size(), n))));
      }
      // The 8-bit copy: codes of every row, then each row's scale and bounds.
      const size_t stride = code_stride(f.list_size);
      std::vector<RowCode> row_codes(src.rows);
      json code_blocks = json::array(), row_code_blocks = json::array();
      TRY(w.pad_to(64));
      for (size_t start = 0; start < src.rows; start += kBlockRows) {
        size_t n = std::min(kBlockRows, src.rows - start);
        chunk.resize(n * stride);
        for (size_t i = 0; i < n; ++i)
          row_codes[start + i] = code_row(src.vec(c, start + i), f.list_size,
                                          reinterpret_cast<int8_t*>(chunk.data() + i * stride));
        code_blocks.push_back(block_json(TRY(write_raw_block(w, chunk.data(), chunk.size(), n))));
      }
      TRY(w.pad_to(64));
      for (size_t start = 0; start < src.rows; start += kBlockRows) {
        size_t n = std::min(kBlockRows, src.rows - start);
        row_code_blocks.push_back(
            block_json(TRY(write_raw_block(w, row_codes.data() + start, n * sizeof(RowCode), n))));
      }
      cols.push_back({{"name", f.name},
                      {"type", static_cast<int>(f.type)},
                      {"list_size", f.list_size},
                      {"blocks", std::move(blocks)},
                      {"codes", {{"stride", stride}, {"blocks", std::move(code_blocks)},
                                 {"rows", std::move(row_code_blocks)}}}});
      continue;
    } else {
      std::string raw;
      for (size_t start = 0; start < src.rows; start += kBlockRows) {
        size_t n = std::min(kBlockRows, src.rows - start);
        raw.clear();
        if (f.type == Type::Int64) {
          for (size_t i = 0; i < n; ++i) put<int64_t>(raw, src.i64(c, start + i));
        } else {
          // Lengths first, then the bytes: compresses better than interleaved.
          size_t total = 0;
          for (size_t i = 0; i < n; ++i) {
            auto s = src.str(c, start + i);
            put<uint32_t>(raw, static_cast<uint32_t>(s.size()));
            total += s.size();
          }
          raw.reserve(raw.size() + total);
          for (size_t i = 0; i < n; ++i) raw.append(src.str(c, start + i));
        }
        blocks.push_back(block_json(TRY(write_block(w, raw, n))));
      }
    }
    cols.push_back({{"name", f.name},
                    {"type", static_cast<int>(f.type)},
                    {"list_size", f.list_size},
                    {"blocks", std::move(blocks)}});
  }
  json footer = {{"rows", src.rows}, {"columns", std::move(cols)}};
  std::string fbytes = footer.dump();
  uint64_t foff = w.offset();
  TRY(w.write(fbytes.data(), fbytes.size()));
  std::string trailer;
  put<uint64_t>(trailer, foff);
  put<uint32_t>(trailer, static_cast<uint32_t>(fbytes.size()));
  put<uint32_t>(trailer, io::crc32c(fbytes.data(), fbytes.size()));
  trailer.append(kFragEnd, 8);
  TRY(w.write(trailer.data(), trailer.size()));
  return w.finish();
}

Result<std::shared_ptr<const Fragment>> load_fragment(const fs::path& table_dir,
                                                      const std::string& file,
                                                      const Schema& schema) {
  auto frag = std::make_shared<Fragment>();
  frag->file = file;
  frag->path = table_dir / file;
  frag->map = TRY(io::Mapping::open(frag->path));
  const io::Mapping& map = *frag->map;
  const size_t size = map.size();
  // The vectors stay mapped and untouched; the few parts needed here are
  // read with pread (io::read_at says why).
  const int fd = ::open(frag->path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("could not open {}: {}", frag->path.string(), io::errno_text(errno));
  struct CloseFd {
    int fd;
    ~CloseFd() { ::close(fd); }
  } close_fd{fd};
  if (size < kHeader + kTrailer) return fail("fragment {} is not a complete fragment file", file);
  const std::string head = TRY(io::read_at(fd, frag->path, 0, 8));
  const std::string trailer = TRY(io::read_at(fd, frag->path, size - kTrailer, kTrailer));
  if (std::memcmp(head.data(), kFragMagic, 8) != 0 || std::memcmp(trailer.data() + kTrailer - 8, kFragEnd, 8) != 0)
    return fail("fragment {} is not a complete fragment file", file);
  const char* t = trailer.data();
  uint64_t foff = get<uint64_t>(t);
  uint32_t flen = get<uint32_t>(t + 8);
  uint32_t fcrc = get<uint32_t>(t + 12);
  if (foff < kHeader || foff > size - kTrailer || flen != size - kTrailer - foff)
    return fail("fragment {} has a damaged footer", file);
  const std::string footer_bytes = TRY(io::read_at(fd, frag->path, foff, flen));
  if (io::crc32c(footer_bytes.data(), flen) != fcrc) return fail("fragment {} has a damaged footer", file);
  try {
    json footer = json::parse(footer_bytes);
    frag->rows = footer.at("rows").get<uint64_t>();
    const json& cols = footer.at("columns");
    if (cols.size() != schema.fields.size())
      return fail("fragment {} does not have the table's columns", file);
    for (size_t c = 0; c < cols.size(); ++c) {
      const Field& f = schema.fields[c];
      const json& jc = cols[c];
      if (jc.at("name").get<std::string>() != f.name || jc.at("type").get<int>() != static_cast<int>(f.type) ||
          jc.at("list_size").get<uint32_t>() != f.list_size)
        return fail("fragment {} does not have the table's columns", file);
      LoadedColumn col;
      col.type = f.type;
      col.dim = f.list_size;
      uint64_t rows = 0;
      for (const json& jb : jc.at("blocks")) {
        BlockInfo b = block_from_json(jb);
        if (b.offset > foff || b.stored > foff - b.offset)
          return fail("fragment {} has a block outside the file", file);
        rows += b.rows;
        col.blocks.push_back(b);
      }
      if (rows != frag->rows) return fail("fragment {} has a column of the wrong length", file);
      if (f.type == Type::Float32List) {
        const uint64_t row_bytes = uint64_t{f.list_size} * sizeof(float);
        uint64_t expect = col.blocks.empty() ? 0 : col.blocks[0].offset;
        if (expect % alignof(float)) return fail("fragment {} has a misaligned vector column", file);
        for (const auto& b : col.blocks) {
          if (b.offset != expect || b.codec != 0 || b.stored != b.rows * row_bytes)
            return fail("fragment {} has a damaged vector column", file);
          expect += b.stored;
        }
        col.vec = col.blocks.empty() ? nullptr : reinterpret_cast<const float*>(map.data() + col.blocks[0].offset);
        // Optional: files written before the 8-bit copy have none.
        if (jc.contains("codes") && frag->rows > 0) {
          const json& jcodes = jc.at("codes");
          if (jcodes.at("stride").get<uint64_t>() != code_stride(f.list_size))
            return fail("fragment {} has a damaged vector column", file);
          for (const json& jb : jcodes.at("blocks")) col.code_blocks.push_back(block_from_json(jb));
          for (const json& jb : jcodes.at("rows")) col.row_code_blocks.push_back(block_from_json(jb));
          const char* codes = TRY(place_raw_blocks(map, col.code_blocks, frag->rows, code_stride(f.list_size),
                                                   foff, 64, file));
          const char* rc = TRY(place_raw_blocks(map, col.row_code_blocks, frag->rows, sizeof(RowCode), foff,
                                                alignof(RowCode), file));
          col.codes = reinterpret_cast<const int8_t*>(codes);
          col.row_codes = reinterpret_cast<const RowCode*>(rc);
        }
      } else {
        for (const auto& b : col.blocks) {
          std::string raw = TRY(decode_block(fd, frag->path, size, b, file));
          if (f.type == Type::Int64) {
            if (raw.size() != b.rows * 8) return fail("fragment {} has a block of the wrong size", file);
            size_t at = col.i64.size();
            col.i64.resize(at + b.rows);
            std::memcpy(col.i64.data() + at, raw.data(), raw.size());
          } else {
            if (raw.size() < b.rows * 4) return fail("fragment {} has a block of the wrong size", file);
            size_t pos = b.rows * 4;
            for (uint64_t i = 0; i < b.rows; ++i) {
              uint32_t len = get<uint32_t>(raw.data() + i * 4);
              if (len > raw.size() - pos) return fail("fragment {} has a block of the wrong size", file);
              col.str.emplace_back(raw.data() + pos, len);
              pos += len;
            }
            if (pos != raw.size()) return fail("fragment {} has a block of the wrong size", file);
          }
        }
      }
      frag->cols.push_back(std::move(col));
    }
  } catch (const json::exception& e) {
    return fail("fragment {} has a damaged footer: {}", file, e.what());
  }
  return std::shared_ptr<const Fragment>(std::move(frag));
}

Result<void> Fragment::verify_vectors() const {
  for (const auto& col : cols) {
    if (col.type != Type::Float32List) continue;
    for (const auto* blocks : {&col.blocks, &col.code_blocks, &col.row_code_blocks})
      for (const auto& b : *blocks)
        if (io::crc32c(map->data() + b.offset, b.stored) != b.crc)
          return fail("fragment {} has a damaged vector block", file);
  }
  return {};
}

namespace {

// Opens the fragment's file for plain reads on first use; -2 when it
// cannot be opened (then the mapping serves).
int file_for_reads(const fs::path& path, int& fd) {
  if (fd == -1) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fd = -2;
  }
  return fd;
}

}  // namespace

off_t Fragment::vector_offset(size_t col, uint64_t row) const {
  const auto& c = cols[col];
  return static_cast<off_t>(reinterpret_cast<const char*>(c.vec + row * c.dim) - map->data());
}

void Fragment::copy_vector(size_t col, uint64_t row, float* out, int& fd) const {
  const auto& c = cols[col];
  const size_t bytes = size_t{c.dim} * sizeof(float);
  if (file_for_reads(path, fd) >= 0 &&
      ::pread(fd, out, bytes, vector_offset(col, row)) == static_cast<ssize_t>(bytes))
    return;
  std::memcpy(out, c.vec + row * c.dim, bytes);
}

bool Fragment::read_vector_now(size_t col, uint64_t row, float* out, int& fd) const {
  if (file_for_reads(path, fd) < 0) return false;
  iovec io{out, size_t{cols[col].dim} * sizeof(float)};
  // Anything short (not all in memory, or a system that cannot say) is
  // read again the ordinary way.
  return ::preadv2(fd, &io, 1, vector_offset(col, row), RWF_NOWAIT) == static_cast<ssize_t>(io.iov_len);
}

void Fragment::prefetch_vector(size_t col, uint64_t row, int& fd) const {
  const auto& c = cols[col];
  const size_t bytes = size_t{c.dim} * sizeof(float);
  if (file_for_reads(path, fd) >= 0) {
    (void)::posix_fadvise(fd, vector_offset(col, row), static_cast<off_t>(bytes), POSIX_FADV_WILLNEED);
    return;
  }
  const char* src = reinterpret_cast<const char*>(c.vec + row * c.dim);
  // Page-aligned for the advice; the mapping itself starts on a page.
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<uintptr_t>(src) & ~(page - 1);
  const auto end = reinterpret_cast<uintptr_t>(src) + bytes;
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_WILLNEED);
}

bool Fragment::coded() const {
  for (const auto& col : cols)
    if (col.type == Type::Float32List && rows > 0 && !col.codes) return false;
  return true;
}

Result<void> write_deletions(const fs::path& path, const Deletions& d, uint64_t rows) {
  std::string out(kDelMagic, 8);
  put<uint64_t>(out, d.count);
  for (uint64_t r = 0; r < rows; ++r)
    if (d.test(r)) put<uint32_t>(out, static_cast<uint32_t>(r));
  put<uint32_t>(out, io::crc32c(out.data(), out.size()));
  return io::write_new_file(path, out);
}

Result<std::shared_ptr<const Deletions>> load_deletions(const fs::path& table_dir,
                                                        const std::string& file, uint64_t rows) {
  std::string bytes = TRY(io::read_file(table_dir / file));
  if (bytes.size() < 20 || std::memcmp(bytes.data(), kDelMagic, 8) != 0)
    return fail("deletion file {} is damaged", file);
  uint32_t crc = get<uint32_t>(bytes.data() + bytes.size() - 4);
  if (io::crc32c(bytes.data(), bytes.size() - 4) != crc) return fail("deletion file {} is damaged", file);
  uint64_t count = get<uint64_t>(bytes.data() + 8);
  if (count > rows || bytes.size() != 20 + count * 4) return fail("deletion file {} is damaged", file);
  auto d = std::make_shared<Deletions>(Deletions::empty(rows));
  d->file = file;
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t r = get<uint32_t>(bytes.data() + 16 + i * 4);
    if (r >= rows) return fail("deletion file {} is damaged", file);
    d->set(r);
  }
  if (d->count != count) return fail("deletion file {} is damaged", file);
  return std::shared_ptr<const Deletions>(std::move(d));
}

std::string manifest_name(uint64_t version) { return fmt::format("{:020}.manifest", version); }

uint64_t parse_manifest_name(std::string_view name) {
  if (name.size() != 29 || name.substr(20) != ".manifest") return 0;
  uint64_t v = 0;
  for (size_t i = 0; i < 20; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    if (v > (UINT64_MAX - 9) / 10) return 0;
    v = v * 10 + static_cast<uint64_t>(name[i] - '0');
  }
  return v;
}

std::string encode_manifest(const Manifest& m) {
  json frags = json::array();
  for (const auto& f : m.fragments)
    frags.push_back({{"id", f.id}, {"file", f.file}, {"rows", f.rows}, {"deletions", f.deletions}, {"deleted", f.deleted}});
  json j = {{"version", m.version},
            {"timestamp_ms", m.timestamp_ms},
            {"schema", schema_json(m.schema)},
            {"fragments", std::move(frags)},
            {"next_fragment_id", m.next_fragment_id}};
  std::string body = j.dump();
  return fmt::format("{} {:08x} {}\n{}", kManMagic, io::crc32c(body.data(), body.size()), body.size(), body);
}

Result<Manifest> decode_manifest(std::string_view bytes) {
  size_t nl = bytes.find('\n');
  if (nl == std::string_view::npos || bytes.substr(0, kManMagic.size()) != kManMagic)
    return fail("not a manifest");
  std::string head(bytes.substr(0, nl));
  std::string_view body = bytes.substr(nl + 1);
  unsigned crc = 0;
  unsigned long long len = 0;
  if (std::sscanf(head.c_str(), "VDBMAN01 %8x %llu", &crc, &len) != 2 || len != body.size() ||
      io::crc32c(body.data(), body.size()) != crc)
    return fail("the manifest is damaged");
  try {
    json j = json::parse(body);
    Manifest m;
    m.version = j.at("version").get<uint64_t>();
    m.timestamp_ms = j.at("timestamp_ms").get<int64_t>();
    m.schema = schema_from_json(j.at("schema"));
    m.next_fragment_id = j.at("next_fragment_id").get<uint64_t>();
    for (const json& f : j.at("fragments")) {
      FragmentRef r{f.at("id").get<uint64_t>(), f.at("file").get<std::string>(), f.at("rows").get<uint64_t>(),
                    f.at("deletions").get<std::string>(), f.at("deleted").get<uint64_t>()};
      // Only names this engine writes: a manifest never points outside its table.
      if (!plain_name(r.file, "data/", ".frag") ||
          (!r.deletions.empty() && !plain_name(r.deletions, "_deletions/", ".del")) ||
          r.rows > UINT32_MAX || r.deleted >= r.rows)
        return fail("the manifest is damaged");
      m.fragments.push_back(std::move(r));
    }
    return m;
  } catch (const std::exception& e) {
    return fail("the manifest is damaged: {}", e.what());
  }
}

}  // namespace vecdb::format
