// Cairo drawing of laid-out pages.
#include "report/render.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "platform/user_error.h"
#include "report/c_handle.h"
#include "report/pango_text.h"
#include "report/report.h"
#include "report/symbols.h"
#include "report/units.h"

namespace report {
namespace {

using SurfacePtr = Owned<cairo_surface_t, cairo_surface_destroy>;
using CairoPtr = Owned<cairo_t, cairo_destroy>;

constexpr double kPenWidth = 1.0;  // design pixels
// The consumer receipt's QR code: at least 25 mm square with its quiet zone, 22 mm without.
constexpr double kQrLeastSymbolMm = 22;

// Cairo calls this repeatedly with successive chunks; closure must point to a std::string that
// outlives the writing.
cairo_status_t AppendTo(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

void Check(cairo_status_t status, const char* what) {
  if (status != CAIRO_STATUS_SUCCESS) {
    throw platform::UserError(std::string(what) + ": " + cairo_status_to_string(status));
  }
}

// The default case clears the dashes explicitly, because cairo keeps the pattern of the previous
// stroke and a solid rule would otherwise inherit it.
void SetPen(cairo_t* cr, Pen pen) {
  static constexpr double kDot[] = {1, 2};
  static constexpr double kDashDotDot[] = {6, 2, 1, 2, 1, 2};
  cairo_set_line_width(cr, kPenWidth);
  switch (pen) {
    case Pen::Dot:
      cairo_set_dash(cr, kDot, 2, 0);
      break;
    case Pen::DashDotDot:
      cairo_set_dash(cr, kDashDotDot, 6, 0);
      break;
    default:
      cairo_set_dash(cr, nullptr, 0, 0);
  }
}

// Gathers the modules into one path and fills it once with the current source colour. x and y are
// the shape's origin; sx and sy are the size of one module in the units of the current matrix.
void DrawShape(cairo_t* cr, const SymbolShape& shape, double x, double y, double sx, double sy) {
  for (const Module& m : shape.dark) {
    cairo_rectangle(cr, x + m.x * sx, y + m.y * sy, m.width * sx, m.height * sy);
  }
  cairo_fill(cr);
}

// A QR code on a pixel grid: whole pixels per module, so that no module prints thinner than
// its neighbours, and never smaller than the symbol the consumer receipt's standard asks for.
void DrawQrOnGrid(cairo_t* cr, const SymbolItem& s, const SymbolShape& shape, double dpi) {
  // The box side goes through the current matrix into pixels, so a page that was scaled down also
  // gets a smaller code, down to the least size below.
  double side = std::min(s.width, s.height);
  double unused = 0;
  cairo_user_to_device_distance(cr, &side, &unused);
  const double modules = shape.width - 2 * kQrQuietZone;
  // The shape's width includes the quiet zone on both sides, but the least size is for the symbol
  // alone. For 25 modules at 300 dpi, 22 mm is about 259.8 pixels, or 10.4 per module, so least is
  // 11. Rounding down instead would print below 22 mm.
  const int least = static_cast<int>(std::ceil(kQrLeastSymbolMm / kMmPerInch * dpi / modules));
  // Rounding down fits the code into its box, but least wins when the box is too small, and the
  // code then extends past the box evenly around its centre.
  const int module = std::max(least, static_cast<int>(std::floor(side / shape.width)));
  double cx = s.x + s.width / 2, cy = s.y + s.height / 2;
  cairo_user_to_device(cr, &cx, &cy);
  const double drawn = module * shape.width;
  // The corner is rounded to a whole pixel as well; whole-pixel modules starting at a fraction
  // would still have blurred edges.
  const double left = std::round(cx - drawn / 2), top = std::round(cy - drawn / 2);
  cairo_save(cr);
  // The coordinates are already in device pixels, so the page's scale and translation must not
  // apply again; the restore brings them back for the next item.
  cairo_identity_matrix(cr);
  DrawShape(cr, shape, left, top, module, module);
  cairo_restore(cr);
}

void DrawSymbol(cairo_t* cr, const SymbolItem& s, double grid_dpi) {
  if (s.width <= 0 || s.height <= 0) return;
  if (s.kind == SymbolKind::Ean13) {
    const SymbolShape shape = Ean13Shape(s.data);
    // Each axis is scaled on its own, so the bars fill the whole box whatever its proportions. QR
    // modules stay square instead.
    DrawShape(cr, shape, s.x, s.y, s.width / shape.width, s.height / shape.height);
    return;
  }
  const SymbolShape shape = QrShape(s.data);
  if (grid_dpi > 0) return DrawQrOnGrid(cr, s, shape, grid_dpi);
  // The shorter side decides the scale and the code is centred along the other. For a 100 by 60
  // box and a shape 30 wide, the scale is 2 and the side 60, so drawing starts 20 from the left
  // and 0 from the top.
  const double scale = std::min(s.width, s.height) / shape.width;
  const double side = shape.width * scale;
  DrawShape(cr, shape, s.x + (s.width - side) / 2, s.y + (s.height - side) / 2, scale, scale);
}

// grid_dpi: the pixels per inch of an image, 0 for PDF.
void DrawItem(cairo_t* cr, const Item& item, const PangoText& text, double grid_dpi) {
  // Set again for each item, since a fill leaves the source white.
  cairo_set_source_rgb(cr, 0, 0, 0);
  if (const auto* t = std::get_if<TextItem>(&item)) {
    text.Draw(cr, t->text, t->font, t->x, t->y);
  } else if (const auto* r = std::get_if<RuleItem>(&item)) {
    SetPen(cr, r->pen);
    cairo_move_to(cr, r->x1, r->y1);
    cairo_line_to(cr, r->x2, r->y2);
    cairo_stroke(cr);
  } else if (const auto* f = std::get_if<FillItem>(&item)) {
    // Fills paint white over whatever earlier items drew there, so the order of the page's items
    // matters.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, f->x, f->y, f->width, f->height);
    cairo_fill(cr);
  } else {
    DrawSymbol(cr, std::get<SymbolItem>(item), grid_dpi);
  }
}

void DrawPage(cairo_t* cr, const LaidOutPage& page, const PangoText& text, double grid_dpi = 0) {
  for (const Item& item : page.items) DrawItem(cr, item, text, grid_dpi);
}

}  // namespace

std::string RenderPdf(const LaidOutReport& laid_out, const PangoText& text) {
  std::string pdf;
  {
    // The surface is declared before the context, so it is destroyed after it, and pdf lives
    // outside the block because the surface writes into it until finished.
    SurfacePtr surface{cairo_pdf_surface_create_for_stream(
        AppendTo, &pdf, laid_out.width * kPointsPerDesign, laid_out.height * kPointsPerDesign)};
    Check(cairo_surface_status(surface.get()), "PDF não criado");
    CairoPtr cr{cairo_create(surface.get())};
    cairo_scale(cr.get(), kPointsPerDesign, kPointsPerDesign);
    for (const LaidOutPage& page : laid_out.pages) {
      // The size has to be set before anything is drawn on the page; cairo_show_page then emits
      // that page and starts the next.
      cairo_pdf_surface_set_size(surface.get(), laid_out.width * kPointsPerDesign,
                                 PaperLength(laid_out, page) * kPointsPerDesign);
      DrawPage(cr.get(), page, text);
      cairo_show_page(cr.get());
    }
    // Cairo contexts keep their first error and ignore later drawing, so one check after all the
    // pages is enough.
    Check(cairo_status(cr.get()), "PDF não desenhado");
    // Finishing writes the rest of the document through AppendTo; only after it is pdf complete
    // and the surface's status final.
    cairo_surface_finish(surface.get());
    Check(cairo_surface_status(surface.get()), "PDF não gravado");
  }
  return pdf;
}

double LongestPaperMm(const LaidOutReport& laid_out) {
  double longest = 0;
  for (const LaidOutPage& page : laid_out.pages)
    longest = std::max(longest, PaperLength(laid_out, page));
  // Rounds up so that the paper does not cut the content, but no further than the full page height
  // in whole millimetres. The 1e-6 keeps a height that converts to 399.9999999 at 400 instead of
  // dropping it to 399. Without pages the result is 0.
  return std::min(std::ceil(DesignToMm(longest)), std::floor(DesignToMm(laid_out.height) + 1e-6));
}

std::string RenderPng(const LaidOutReport& laid_out, const PangoText& text, double dpi) {
  const double scale = dpi / kDesignDpi;
  std::vector<double> heights;
  for (const LaidOutPage& page : laid_out.pages) {
    heights.push_back(PaperLength(laid_out, page));
  }
  double total = 0;
  for (double h : heights) total += h;
  const int width_px = static_cast<int>(std::ceil(laid_out.width * scale));
  // At least one row, so a report without pages still gives an image.
  const int height_px = std::max(1, static_cast<int>(std::ceil(total * scale)));
  SurfacePtr surface{cairo_image_surface_create(CAIRO_FORMAT_RGB24, width_px, height_px)};
  Check(cairo_surface_status(surface.get()), "Imagem não criada");
  CairoPtr cr{cairo_create(surface.get())};
  cairo_set_source_rgb(cr.get(), 1, 1, 1);
  cairo_paint(cr.get());
  cairo_scale(cr.get(), scale, scale);
  double top = 0;
  for (size_t i = 0; i < laid_out.pages.size(); ++i) {
    cairo_save(cr.get());
    // The scale is already in force, so top is in design pixels. The save and restore around each
    // page undo both this shift and the clip.
    cairo_translate(cr.get(), 0, top);
    // The clip keeps items that reach past their sheet from showing on the neighbouring one.
    cairo_rectangle(cr.get(), 0, 0, laid_out.width, heights[i]);
    cairo_clip(cr.get());
    DrawPage(cr.get(), laid_out.pages[i], text, dpi);
    cairo_restore(cr.get());
    top += heights[i];
    if (i + 1 < laid_out.pages.size()) {  // where one sheet ends and the next begins
      cairo_set_source_rgb(cr.get(), 0.6, 0.6, 0.6);
      SetPen(cr.get(), Pen::DashDotDot);
      cairo_move_to(cr.get(), 0, top);
      cairo_line_to(cr.get(), laid_out.width, top);
      cairo_stroke(cr.get());
    }
  }
  Check(cairo_status(cr.get()), "Imagem não desenhada");
  std::string png;
  Check(cairo_surface_write_to_png_stream(surface.get(), AppendTo, &png), "PNG não gravado");
  return png;
}

RasterPlacement PlaceOnDots(const LaidOutReport& laid_out, int dots) {
  const InkExtent ink = InkOf(laid_out);
  // The extent covers the page and any ink outside it on either side, so left is never positive
  // and overhanging ink is shrunk to fit rather than cut off.
  const double left = std::min(0.0, ink.left);
  const double width = std::max(laid_out.width, ink.right) - left;
  const double full = kEscPosDpi / kDesignDpi;
  // The scale is true size at most, never enlarged. With left at -10, a width of 320, a scale of 1
  // and 340 dots, the offset is 10 + 10 = 20: the extent runs from dot 10 to dot 330, with 10 dots
  // free at each side.
  RasterPlacement placement;
  placement.scale = width > 0 ? std::min(full, dots / width) : full;
  // Whatever is left over is shared out at both sides, as paper narrower than the page's
  // middle would be.
  placement.offset = (dots - width * placement.scale) / 2 - left * placement.scale;
  return placement;
}

std::vector<Bitmap> RenderBitmaps(const LaidOutReport& laid_out, const PangoText& text, int dots) {
  // Drawn as the preview draws, each pixel black or white by a fixed threshold. No dithering:
  // thin strokes and the modules of the bar codes keep hard edges.
  constexpr uint32_t kThreshold = 160;  // a pixel more than about 37 % covered prints
  // One placement serves all pages, so they share the same scale and left edge on the paper.
  const RasterPlacement placement = PlaceOnDots(laid_out, dots);
  std::vector<Bitmap> bitmaps;
  for (const LaidOutPage& page : laid_out.pages) {
    const double height = PaperLength(laid_out, page);
    const int rows = std::max(1, static_cast<int>(std::ceil(height * placement.scale)));
    SurfacePtr surface{cairo_image_surface_create(CAIRO_FORMAT_RGB24, dots, rows)};
    Check(cairo_surface_status(surface.get()), "Imagem não criada");
    CairoPtr cr{cairo_create(surface.get())};
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
    cairo_translate(cr.get(), placement.offset, 0);
    cairo_scale(cr.get(), placement.scale, placement.scale);
    // The printer's own density is passed even when placement shrank the page, so the least QR
    // size is still measured in real millimetres.
    DrawPage(cr.get(), page, text, kEscPosDpi);
    Check(cairo_status(cr.get()), "Imagem não desenhada");
    // Pending drawing must be flushed before the pixels are read directly.
    cairo_surface_flush(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    // Cairo's rows may be padded, so rows are stepped by its stride in bytes, separately from the
    // bitmap's own.
    const int stride = cairo_image_surface_get_stride(surface.get());
    Bitmap& bitmap = bitmaps.emplace_back();
    bitmap.width = dots;
    bitmap.height = rows;
    bitmap.bits.assign(static_cast<size_t>(bitmap.stride()) * static_cast<size_t>(rows), 0);
    for (int y = 0; y < rows; ++y) {
      const auto* pixels =
          reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
      uint8_t* out =
          bitmap.bits.data() + static_cast<size_t>(y) * static_cast<size_t>(bitmap.stride());
      for (int x = 0; x < dots; ++x) {
        // RGB24 keeps green in bits 8 to 15, and one channel is enough because items are drawn in
        // black and white. The leftmost pixel is the high bit: x = 10 sets 0x20 in byte 1. Lighter
        // pixels keep the 0 the row was filled with.
        if (((pixels[x] >> 8) & 0xFF) < kThreshold)
          out[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
  }
  return bitmaps;
}

std::string RenderEscPos(const LaidOutReport& laid_out, const PangoText& text,
                         const EscPosFormat& format) {
  return EscPosJob(RenderBitmaps(laid_out, text, format.dots), format.cut);
}

// The layout width comes from the same dot count the bitmaps are drawn at, so both follow the one
// format.
std::string RenderEscPos(Report& report, const PangoText& text, const EscPosFormat& format) {
  return RenderEscPos(LayOutToWidth(report, text, DotsToMm(format.dots)), text, format);
}

}  // namespace report
