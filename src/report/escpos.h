// ESC/POS for receipt printers without a driver: pages as 1-bit raster (GS v 0) in bands,
// then a feed and a cut.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace report {

enum class Cut { Partial, Full, None };

// What a raw queue's printer takes: dots across at 203 dpi (576 for 80 mm paper, 512, or 384
// for 58 mm) and the cut after each copy.
struct EscPosFormat {
  int dots = 576;
  Cut cut = Cut::Partial;
  bool operator==(const EscPosFormat&) const = default;
};

constexpr double kEscPosDpi = 203;
constexpr int kEscPosDots[] = {576, 512, 384};
// The paper those dots cover, millimetres: 72 for 576, 48 for 384.
constexpr double DotsToMm(int dots) { return dots / kEscPosDpi * 25.4; }

// The queue's settings as CUPS keeps them ("zandova-dots", "zandova-cut"); missing ones take
// the defaults, unknown values are refused with a message naming them.
EscPosFormat EscPosFormatOf(std::optional<std::string_view> dots,
                            std::optional<std::string_view> cut);

// One bit per dot, rows of (width + 7) / 8 bytes, most significant bit leftmost, 1 = black.
struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bits;
  int stride() const { return (width + 7) / 8; }
  bool Black(int x, int y) const {
    return (bits[static_cast<size_t>(y) * static_cast<size_t>(stride()) +
                 static_cast<size_t>(x / 8)] >>
            (7 - x % 8)) &
           1;
  }
};

// Initialise, each bitmap as raster bands of at most kBandRows rows, feed, cut.
constexpr int kBandRows = 255;
std::string EscPosJob(const std::vector<Bitmap>& pages, Cut cut);

}  // namespace report
