// ESC/POS byte stream of raster pages.
#include "report/escpos.h"

#include <algorithm>
#include <charconv>

#include "platform/user_error.h"

namespace report {
namespace {

constexpr char kEsc = 0x1B;
constexpr char kGs = 0x1D;
constexpr int kFeedLines = 4;  // moves the last printed line past the cutter

void PutLowHigh(std::string& out, int value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

}  // namespace

EscPosFormat EscPosFormatOf(std::optional<std::string_view> dots,
                            std::optional<std::string_view> cut) {
  EscPosFormat format;
  if (dots) {
    int value = 0;
    const auto [end, error] = std::from_chars(dots->data(), dots->data() + dots->size(), value);
    if (error != std::errc{} || end != dots->data() + dots->size() ||
        std::ranges::find(kEscPosDots, value) == std::end(kEscPosDots)) {
      throw platform::UserError("Opção zandova-dots da impressora inválida: " + std::string(*dots) +
                                " (576, 512 ou 384)");
    }
    format.dots = value;
  }
  if (cut) {
    if (*cut == "partial") {
      format.cut = Cut::Partial;
    } else if (*cut == "full") {
      format.cut = Cut::Full;
    } else if (*cut == "none") {
      format.cut = Cut::None;
    } else {
      throw platform::UserError("Opção zandova-cut da impressora inválida: " + std::string(*cut) +
                                " (partial, full ou none)");
    }
  }
  return format;
}

std::string EscPosJob(const std::vector<Bitmap>& pages, Cut cut) {
  std::string out{kEsc, '@'};
  for (const Bitmap& page : pages) {
    const size_t stride = static_cast<size_t>(page.stride());
    for (int top = 0; top < page.height; top += kBandRows) {
      const int rows = std::min(kBandRows, page.height - top);
      out += {kGs, 'v', '0', '\0'};
      PutLowHigh(out, page.stride());
      PutLowHigh(out, rows);
      const auto* first = page.bits.data() + static_cast<size_t>(top) * stride;
      out.append(reinterpret_cast<const char*>(first), static_cast<size_t>(rows) * stride);
    }
  }
  out += {kEsc, 'd', static_cast<char>(kFeedLines)};
  if (cut == Cut::Partial) out += {kGs, 'V', '\1'};
  if (cut == Cut::Full) out += {kGs, 'V', '\0'};
  return out;
}

}  // namespace report
