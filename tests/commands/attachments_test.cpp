// Pictures and PDFs attached to a question, read into text by the command
// the page calls: real PNGs and PDFs drawn here with cairo, read by the
// real Tesseract and Poppler.
#include <gtest/gtest.h>

#include <cairo-pdf.h>
#include <cairo.h>

#include <string>

#include "commands/attachments.h"
#include "core/base64.h"

namespace {

cairo_status_t append(void* out, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

void draw(cairo_t* cr, const char* words) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  if (!words) {
    // A shape and no letters.
    cairo_rectangle(cr, 40, 30, 200, 50);
    cairo_stroke(cr);
    return;
  }
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 28);
  cairo_move_to(cr, 20, 60);
  cairo_show_text(cr, words);
}

// A PNG of `words` in black on white; a blank one with a frame for none.
std::string png(const char* words) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 640, 110);
  cairo_t* cr = cairo_create(s);
  draw(cr, words);
  cairo_destroy(cr);
  std::string out;
  EXPECT_EQ(cairo_surface_write_to_png_stream(s, append, &out), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(s);
  return out;
}

// A one-page PDF whose text layer holds `words`; none for a page with only
// a shape.
std::string pdf(const char* words) {
  std::string out;
  cairo_surface_t* s = cairo_pdf_surface_create_for_stream(append, &out, 640, 110);
  cairo_t* cr = cairo_create(s);
  draw(cr, words);
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_finish(s);
  cairo_surface_destroy(s);
  return out;
}

// `pdf` with the standard security handler in its trailer and a user
// password that is not the empty one: Poppler opens it only with that.
std::string locked(std::string pdf) {
  const std::string hex32(64, 'A');
  size_t at = pdf.rfind("trailer");
  at = pdf.find("<<", at) + 2;
  pdf.insert(at, " /Encrypt << /Filter /Standard /V 1 /R 2 /O <" + hex32 + "> /U <" + hex32 +
                     "> /P -4 >> /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]");
  return pdf;
}

Result<std::string> read(const std::string& name, const std::string& bytes) {
  return commands::read_attachment(name, base64::encode(bytes));
}

TEST(Attachments, PicturesAndPdfsAreReadIntoTheirTextOrSayWhyNot) {
  struct Case {
    const char* what;
    std::string name, bytes;
    std::string text;   // expected text when read
    std::string error;  // expected sentence when refused
  };
  std::string pdf_text = pdf("Atlas launch moves to 14 May");
  const Case cases[] = {
      {"picture with text", "note.png", png("Atlas launch moves to 14 May"), "Atlas launch moves to 14 May", ""},
      {"blank picture", "blank.png", png(nullptr), "", "There is no text in blank.png for Nimbo to read."},
      {"PDF with a text layer", "plan.pdf", pdf_text, "Atlas launch moves to 14 May", ""},
      {"PDF without one", "scan.pdf", pdf(nullptr), "",
       "Nimbo could not read scan.pdf: the PDF has no text layer, only pictures of its pages."},
      {"PDF locked with a password", "locked.pdf", locked(pdf_text), "",
       "Nimbo could not read locked.pdf: the PDF is locked with a password."},
      {"damaged PDF", "cut.pdf", "%PDF-1.5\n" + std::string(400, 'x'), "",
       "Nimbo could not read cut.pdf: the PDF is damaged."},
      {"not a picture", "photo.png", "\x89PNG\r\n\x1a\n" + std::string(64, '\0'), "",
       "Nimbo could not read photo.png: it is not a picture Nimbo knows, or it is damaged."},
  };
  for (const auto& c : cases) {
    auto got = read(c.name, c.bytes);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.what << ": " << got.error();
      EXPECT_EQ(*got, c.text) << c.what;
    } else {
      ASSERT_FALSE(got) << c.what << ": " << *got;
      EXPECT_EQ(got.error(), c.error) << c.what;
    }
  }
  auto broken = commands::read_attachment("note.png", "not base64!");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "Nimbo could not read note.png: the page sent it broken. Attach it again.");
}

}  // namespace
