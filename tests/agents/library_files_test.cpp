// Pictures turned into JPEG in memory, saved Library files that never
// replace one another, and the file manager asked to show a saved file.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "agents/saves.h"
#include "platform/file_manager.h"
#include "platform/image.h"
#include "platform/picture.h"
#include "support/scoped_env.h"
#include "support/spawn.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using testsupport::slurp;
using testsupport::TempHome;

// A 4x2 picture: left half red, right half half-transparent blue (alpha
// only when `alpha`), written in `format` by gdk-pixbuf's own saver.
std::string fixture(const char* format, bool alpha) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, 4, 2);
  const int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
  guchar* px = gdk_pixbuf_get_pixels(pb);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      guchar* p = px + y * stride + x * n;
      const bool left = x < 2;
      p[0] = left ? 255 : 0, p[1] = 0, p[2] = left ? 0 : 255;
      if (alpha) p[3] = left ? 255 : 0;
    }
  gchar* buf = nullptr;
  gsize size = 0;
  GError* err = nullptr;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pb, &buf, &size, format, &err, nullptr)) << (err ? err->message : "");
  std::string out(buf ? buf : "", size);
  g_free(buf);
  g_object_unref(pb);
  return out;
}

std::array<int, 3> pixel(const image::Rgb& p, int x, int y) {
  const auto* b = reinterpret_cast<const unsigned char*>(p.pixels.data()) + (y * p.width + x) * 3;
  return {b[0], b[1], b[2]};
}

bool near(std::array<int, 3> got, std::array<int, 3> want) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(got[i] - want[i]) > 40) return false;
  return true;
}

TEST(Picture, TiffAndBmpBecomeJpegOfTheSamePicture) {
  struct Case {
    const char* format;
    bool alpha;
    std::array<int, 3> right;  // transparent parts come out white
  } cases[] = {{"bmp", false, {0, 0, 255}}, {"tiff", false, {0, 0, 255}}, {"tiff", true, {255, 255, 255}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + (c.alpha ? " with alpha" : ""));
    auto jpeg = picture::to_jpeg(fixture(c.format, c.alpha));
    ASSERT_TRUE(jpeg) << jpeg.error();
    ASSERT_TRUE(jpeg->starts_with("\xFF\xD8\xFF"));
    auto back = image::decode(*jpeg);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 4);
    EXPECT_EQ(back->height, 2);
    EXPECT_TRUE(near(pixel(*back, 0, 0), {255, 0, 0}));
    EXPECT_TRUE(near(pixel(*back, 3, 1), c.right));
  }
}

TEST(Picture, WhatNoLoaderReadsFails) {
  // A HEIC header with nothing after it, a TIFF cut in half, and plain text.
  const std::string heic("\0\0\0\x18" "ftypheic\0\0\0\0heicmif1", 24);
  const std::string tiff = fixture("tiff", false);
  for (const std::string& bytes : {heic, tiff.substr(0, tiff.size() / 2), std::string("just words"), std::string()}) {
    auto jpeg = picture::to_jpeg(bytes);
    EXPECT_FALSE(jpeg);
  }
}

std::string le(uint32_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}
std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string box(const std::string& type, const std::string& payload) { return be32(8 + payload.size()) + type + payload; }

// Headers declaring a size, each followed by only 64 bytes of pixels.
std::string bmp_of(uint32_t w, uint32_t h) {
  const std::string info = le(40, 4) + le(w, 4) + le(h, 4) + le(1, 2) + le(24, 2) + std::string(24, '\0');
  return "BM" + le(14 + 40 + 64, 4) + le(0, 4) + le(14 + 40, 4) + info + std::string(64, '\x7f');
}
std::string tiff_of(uint32_t w, uint32_t h) {
  // Grey, 8 bits, one strip right after the directory.
  const uint32_t entries[][3] = {{256, 4, w}, {257, 4, h}, {258, 3, 8},   {259, 3, 1},  {262, 3, 1},
                                 {273, 4, 8 + 2 + 9 * 12 + 4}, {277, 3, 1}, {278, 4, h}, {279, 4, 64}};
  std::string s = std::string("II*\0", 4) + le(8, 4) + le(9, 2);
  for (const auto& e : entries) s += le(e[0], 2) + le(e[1], 2) + le(1, 4) + le(e[2], 4);
  return s + le(0, 4) + std::string(64, '\x7f');
}
std::string heif_of(uint32_t w, uint32_t h) {
  const std::string ispe = box("ispe", std::string(4, '\0') + be32(w) + be32(h));
  return box("ftyp", "heic" + be32(0) + "mif1heic") +
         box("meta", std::string(4, '\0') + box("iprp", box("ipco", ispe)));
}

TEST(Picture, ADeclaredSizeOverTheLimitIsRefusedBeforeDecoding) {
  // 10000x10000 is 100 megapixels: a BMP header alone used to be decoded
  // into some 700 MB of pixels.
  struct Case {
    const char* name;
    std::string bytes;
    bool loads;
  } cases[] = {{"bmp", bmp_of(10000, 10000), false},   {"tiff", tiff_of(10000, 10000), false},
               {"heif", heif_of(10000, 10000), false}, {"wide bmp", bmp_of(50'000'001, 1), false},
               {"small bmp", bmp_of(4, 2), true},      {"small tiff", tiff_of(4, 2), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto jpeg = picture::to_jpeg(c.bytes);
    if (c.loads) {
      ASSERT_TRUE(jpeg) << jpeg.error();
      auto back = image::decode(*jpeg);
      ASSERT_TRUE(back);
      EXPECT_EQ(back->width, 4);
    } else {
      ASSERT_FALSE(jpeg);
      EXPECT_EQ(jpeg.error(), picture::kTooLarge);
    }
  }
}

TEST(Saves, NamesAreCleanedAndNeverReplaceAFile) {
  TempHome home;
  const fs::path dir = home.root() / "out";
  fs::create_directories(dir);
  struct Case {
    const char* name;
    const char* saved;
  } cases[] = {
      {"a/b:c.pdf", "a-b-c.pdf"},         {"a/b:c.pdf", "a-b-c 2.pdf"},
      {"a\\b:c.pdf", "a-b-c 3.pdf"},      {"report.final.pdf", "report.final.pdf"},
      {"report.final.pdf", "report.final 2.pdf"},
      {".env", ".env"},                   {".env", ".env 2"},
      {"   ", "file"},                    {"   ", "file 2"},
      {"line\nbreak\x7f.txt", "line\nbreak\x7f.txt"},
      {"tab\tand\xc2\x85next.txt", "tab\tand\xc2\x85next.txt"},
      {"  café ünï.txt ", "café ünï.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = agents::save_new_file(dir, c.name, std::string("body of ") + c.name);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, dir / c.saved);
    EXPECT_EQ(slurp(*saved), std::string("body of ") + c.name);
  }
  // The first file kept its contents through every later save of its name.
  EXPECT_EQ(slurp(dir / "a-b-c.pdf"), "body of a/b:c.pdf");
  // A NUL would cut the name the system sees short.
  auto nul = agents::save_new_file(dir, std::string("cut\0here.txt", 12), "x");
  ASSERT_TRUE(nul) << nul.error();
  EXPECT_EQ(*nul, dir / "cut-here.txt");
}

TEST(Saves, ALinkInTheWayIsNeitherFollowedNorReplaced) {
  TempHome home;
  const fs::path dir = home.root() / "out", target = home.root() / "elsewhere.txt";
  fs::create_directories(dir);
  testsupport::write_file(target, "keep me");
  fs::create_symlink(target, dir / "notes.txt");
  fs::create_symlink(home.root() / "missing", dir / "notes 2.txt");
  auto saved = agents::save_new_file(dir, "notes.txt", "new");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, dir / "notes 3.txt");
  EXPECT_EQ(slurp(target), "keep me");
  EXPECT_FALSE(fs::exists(home.root() / "missing"));
}

TEST(Saves, TwoSavesAtOnceGetTwoFiles) {
  TempHome home;
  const fs::path dir = home.root() / "out";
  fs::create_directories(dir);
  std::mutex m;
  std::vector<fs::path> got;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      auto saved = agents::save_new_file(dir, "same.txt", std::to_string(i));
      std::lock_guard lock(m);
      if (saved) got.push_back(*saved);
    });
  for (auto& t : threads) t.join();
  ASSERT_EQ(got.size(), 8u);
  std::set<std::string> bodies;
  for (const auto& p : got) bodies.insert(slurp(p));
  EXPECT_EQ(bodies.size(), 8u);
}

TEST(Saves, TheFolderIsTheDownloadFolderThenQuillet) {
  TempHome home;
  auto plain = agents::saves_folder();
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(*plain, home.root() / "Downloads" / "Quillet");
  EXPECT_TRUE(fs::is_directory(*plain));
  testsupport::write_file(home.root() / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
  auto named = agents::saves_folder();
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ(*named, home.root() / "Téléchargements" / "Quillet");
  // A file where the folder should be.
  testsupport::write_file(home.root() / "blocked", "x");
  testsupport::write_file(home.root() / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/blocked\"\n");
  auto blocked = agents::saves_folder();
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("could not make the folder: ")) << blocked.error();
  unsetenv("HOME");
  EXPECT_EQ(agents::saves_folder().error(), "no home folder");
}

// A bus of our own where one connection holds the file manager's name and
// records what reaches it. An earlier test of the program may have opened
// the process's shared connection to the test's session bus already.
TEST(FileManager, ShowItemsReachesTheFileManagerWithTheFilesAddress) {
  pid_t pid = 0;
  const std::string address =
      testsupport::spawn_and_read_line({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, pid);
  testsupport::Daemon daemon(pid);
  ASSERT_FALSE(address.empty());
  if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) g_object_unref(shared);
  struct Seen {
    std::mutex m;
    std::string member, body;
    std::atomic<bool> got{false};
  } seen;
  GError* err = nullptr;
  // Closed before `seen` goes, whatever ends the test: its filter writes there.
  auto close = [](GDBusConnection* c) {
    (void)g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
  };
  std::unique_ptr<GDBusConnection, decltype(close)> fm(
      g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &err),
      close);
  ASSERT_TRUE(fm) << (err ? err->message : "");
  GVariant* owned = g_dbus_connection_call_sync(fm.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  ASSERT_TRUE(owned) << (err ? err->message : "");
  g_variant_unref(owned);
  g_dbus_connection_add_filter(
      fm.get(),
      [](GDBusConnection*, GDBusMessage* msg, gboolean incoming, gpointer data) -> GDBusMessage* {
        auto* s = static_cast<Seen*>(data);
        if (incoming && g_dbus_message_get_message_type(msg) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
            g_strcmp0(g_dbus_message_get_interface(msg), "org.freedesktop.FileManager1") == 0) {
          std::lock_guard lock(s->m);
          s->member = g_dbus_message_get_member(msg);
          gchar* printed = g_variant_print(g_dbus_message_get_body(msg), FALSE);
          s->body = printed;
          g_free(printed);
          s->got = true;
        }
        return msg;
      },
      &seen, nullptr);

  testsupport::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address.c_str());
  file_manager::show_item("/tmp/Quillet saves/a b.pdf");
  for (int i = 0; i < 2000 && !seen.got; ++i) usleep(5000);
  ASSERT_TRUE(seen.got);
  {
    std::lock_guard lock(seen.m);
    EXPECT_EQ(seen.member, "ShowItems");
    EXPECT_EQ(seen.body, "(['file:///tmp/Quillet%20saves/a%20b.pdf'], '')");
  }
  fm.reset();
  daemon.stop();
  // With the bus gone the call returns without waiting or failing.
  file_manager::show_item("/tmp/x");
}

}  // namespace
