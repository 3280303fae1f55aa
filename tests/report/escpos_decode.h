// Reads ESC/POS jobs back into images, and preview PNGs into the same 1-bit form, so that
// what a receipt printer would print can be compared with the preview and scanned.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "report/escpos.h"

namespace report::testing {

struct DecodedEscPos {
  bool initialised = false;
  Bitmap image;            // every raster band, one under the other
  std::vector<int> bands;  // rows of each band
  int feeds = 0;           // ESC d commands
  std::vector<Cut> cuts;   // GS V commands, in order
  std::string error;       // bytes that are no command of ours, or a band cut short
  bool ends_with_cut = false;
};

inline DecodedEscPos DecodeEscPos(std::string_view bytes) {
  DecodedEscPos out;
  size_t at = 0;
  auto left = [&] { return bytes.size() - at; };
  auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[at + i]); };
  if (left() >= 2 && byte(0) == 0x1B && byte(1) == '@') out.initialised = true, at += 2;
  while (left() > 0 && out.error.empty()) {
    out.ends_with_cut = false;
    if (left() >= 8 && byte(0) == 0x1D && byte(1) == 'v' && byte(2) == '0') {
      const int width_bytes = byte(4) | byte(5) << 8;
      const int rows = byte(6) | byte(7) << 8;
      const size_t size = static_cast<size_t>(width_bytes) * static_cast<size_t>(rows);
      at += 8;
      if (left() < size) {
        out.error = "band cut short";
        break;
      }
      if (out.image.width == 0) out.image.width = width_bytes * 8;
      if (out.image.width != width_bytes * 8) out.error = "bands of different widths";
      out.image.bits.insert(out.image.bits.end(), bytes.begin() + static_cast<ptrdiff_t>(at),
                            bytes.begin() + static_cast<ptrdiff_t>(at + size));
      out.image.height += rows;
      out.bands.push_back(rows);
      at += size;
    } else if (left() >= 3 && byte(0) == 0x1B && byte(1) == 'd') {
      ++out.feeds;
      at += 3;
    } else if (left() >= 3 && byte(0) == 0x1D && byte(1) == 'V') {
      out.cuts.push_back(byte(2) == 0 || byte(2) == 48 ? Cut::Full : Cut::Partial);
      out.ends_with_cut = true;
      at += 3;
    } else {
      out.error = "unknown bytes at " + std::to_string(at);
    }
  }
  return out;
}

// A preview PNG as the printer would print it: the middle dots of each row, black where the
// pixel is darker than threshold.
inline Bitmap BitmapFromPng(const std::filesystem::path& png, int dots, uint32_t threshold = 160) {
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface{
      cairo_image_surface_create_from_png(png.c_str()), cairo_surface_destroy};
  Bitmap bitmap;
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return bitmap;
  cairo_surface_flush(surface.get());
  const int width = cairo_image_surface_get_width(surface.get());
  const int offset = (width - dots) / 2;
  bitmap.width = dots;
  bitmap.height = cairo_image_surface_get_height(surface.get());
  bitmap.bits.assign(static_cast<size_t>(bitmap.stride()) * static_cast<size_t>(bitmap.height), 0);
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < bitmap.height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    for (int x = 0; x < dots; ++x) {
      if (((row[x + offset] >> 8) & 0xFF) < threshold) {
        bitmap.bits[static_cast<size_t>(y) * static_cast<size_t>(bitmap.stride()) +
                    static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
  }
  return bitmap;
}

// Dots that differ between two images, counting every dot of the taller one's extra rows.
inline size_t DifferentDots(const Bitmap& a, const Bitmap& b) {
  if (a.width != b.width) return static_cast<size_t>(-1);
  size_t different = 0;
  for (int y = 0; y < std::max(a.height, b.height); ++y) {
    for (int x = 0; x < a.width; ++x) {
      const bool in_a = y < a.height && a.Black(x, y);
      const bool in_b = y < b.height && b.Black(x, y);
      different += in_a != in_b;
    }
  }
  return different;
}

// Writes the image as a PNG that zbarimg can scan.
inline void WritePng(const Bitmap& bitmap, const std::filesystem::path& png) {
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface{
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, bitmap.width, std::max(1, bitmap.height)),
      cairo_surface_destroy};
  cairo_surface_flush(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < bitmap.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    for (int x = 0; x < bitmap.width; ++x) row[x] = bitmap.Black(x, y) ? 0 : 0xFFFFFF;
  }
  cairo_surface_mark_dirty(surface.get());
  cairo_surface_write_to_png(surface.get(), png.c_str());
}

}  // namespace report::testing
