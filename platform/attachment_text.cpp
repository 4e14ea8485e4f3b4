// Pictures through Leptonica and Tesseract, PDFs through Poppler's text
// layer; every failure is a sentence naming the file.
#include "platform/attachment_text.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include "core/text.h"
#include "platform/picture.h"

namespace attachment_text {

namespace {

// English's data is installed with the program; a user who writes other
// languages adds their data (tesseract-ocr-deu, ...), and every language
// installed is read beside English.
constexpr const char* kEnglish = "eng";
// A picture smaller than this many pixels is read at twice its size:
// screen text is often smaller than Tesseract reads well.
constexpr int64_t kEnlargeBelow = 2'500'000;

// Tesseract's mean word confidence (0 to 100) below which what it read is
// taken for noise.
constexpr int kLeastConfidence = 20;

bool has_letter_or_digit(std::string_view s) {
  for (size_t i = 0; i < s.size();)
    if (text::is_alnum(text::decode_next(s, i))) return true;
  return false;
}

struct PixFree {
  void operator()(Pix* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixFree>;

// What comes out as the attachment: valid UTF-8, trimmed, at most
// kMostBytes.
std::string kept(std::string_view s) { return text::trim(text::cut_bytes(text::sanitize_utf8(s), kMostBytes)); }

void quiet_poppler() {
  static std::once_flag once;
  // Poppler's complaints about a damaged file would go to standard error.
  std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

Result<std::string> pdf_text(std::string_view name, std::string_view bytes) {
  quiet_poppler();
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!doc) return fail("Nimbo could not read {}: the PDF is damaged.", name);
  if (doc->is_locked()) return fail("Nimbo could not read {}: the PDF is locked with a password.", name);
  const int pages = doc->pages();
  if (pages <= 0) return fail("Nimbo could not read {}: the PDF is damaged.", name);
  std::string out;
  for (int i = 0; i < pages && out.size() < kMostBytes; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    auto utf8 = page->text().to_utf8();
    if (!out.empty()) out += "\n\n";
    out.append(utf8.data(), utf8.size());
  }
  std::string text = kept(out);
  if (text.empty())
    return fail("Nimbo could not read {}: the PDF has no text layer, only pictures of its pages.", name);
  return text;
}

// The picture decoded, or none when neither Leptonica nor gdk-pixbuf reads
// it; `too_large` is set for one past picture::kMostPixels.
PixPtr decode(std::string_view bytes, bool& too_large) {
  auto data = reinterpret_cast<const l_uint8*>(bytes.data());
  l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
  if (pixReadHeaderMem(data, bytes.size(), &format, &w, &h, &bps, &spp, &cmap) == 0) {
    if (int64_t{w} * h > picture::kMostPixels) {
      too_large = true;
      return nullptr;
    }
    if (PixPtr pix{pixReadMem(data, bytes.size())}) return pix;
  }
  // HEIC and the other formats of the desktop's picture loaders.
  auto jpeg = picture::to_jpeg(bytes);
  if (!jpeg) {
    too_large = jpeg.error() == picture::kTooLarge;
    return nullptr;
  }
  return PixPtr{pixReadMem(reinterpret_cast<const l_uint8*>(jpeg->data()), jpeg->size())};
}

Result<std::string> picture_text(std::string_view name, std::string_view bytes) {
  static std::once_flag once;
  // Leptonica's complaints about a picture it cannot read would go to
  // standard error; the sentence below says it.
  std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
  bool too_large = false;
  PixPtr pix = decode(bytes, too_large);
  if (too_large) return fail("Nimbo could not read {}: the picture is larger than 50 megapixels.", name);
  if (!pix) return fail("Nimbo could not read {}: it is not a picture Nimbo knows, or it is damaged.", name);
  PixPtr grey{pixConvertTo8(pix.get(), 0)};
  if (!grey) return fail("Nimbo could not read {}: it is not a picture Nimbo knows, or it is damaged.", name);
  bool enlarged = false;
  if (int64_t{pixGetWidth(grey.get())} * pixGetHeight(grey.get()) < kEnlargeBelow) {
    if (PixPtr big{pixScaleGrayLI(grey.get(), 2.0f, 2.0f)}) {
      grey = std::move(big);
      enlarged = true;
    }
  }
  tesseract::TessBaseAPI api;
  if (api.Init(nullptr, kEnglish) != 0)
    return fail("Nimbo cannot read the text in pictures: Tesseract's English data is not installed.");
  static const std::string languages = [&api] {
    std::vector<std::string> installed;
    api.GetAvailableLanguagesAsVector(&installed);
    std::string all = kEnglish;
    // osd (script detection) and equ (equations) are no languages.
    for (const auto& lang : installed)
      if (lang != kEnglish && lang != "osd" && lang != "equ") all += "+" + lang;
    return all;
  }();
  if (languages != kEnglish && api.Init(nullptr, languages.c_str()) != 0 && api.Init(nullptr, kEnglish) != 0)
    return fail("Nimbo cannot read the text in pictures: Tesseract's English data is not installed.");
  // Tesseract's notes ("Estimating resolution ...") would go to standard error.
  api.SetVariable("debug_file", "/dev/null");
  api.SetImage(grey.get());
  // A picture without its resolution is taken as a screen's.
  if (pixGetXRes(grey.get()) <= 0) api.SetSourceResolution(enlarged ? 2 * 96 : 96);
  std::unique_ptr<char[]> out(api.GetUTF8Text());
  // Lines and edges read as strokes ("|", "—") or as letters read with
  // hardly any confidence are no text.
  const int confidence = api.MeanTextConf();
  api.End();
  std::string text = out ? kept(out.get()) : std::string();
  if (!has_letter_or_digit(text) || confidence < kLeastConfidence)
    return fail("There is no text in {} for Nimbo to read.", name);
  return text;
}

}  // namespace

bool is_pdf(std::string_view bytes) { return bytes.starts_with("%PDF-"); }

Result<std::string> read(std::string_view name, std::string_view bytes) {
  if (is_pdf(bytes)) return pdf_text(name, bytes);
  return picture_text(name, bytes);
}

}  // namespace attachment_text
