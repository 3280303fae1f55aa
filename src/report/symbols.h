// Bar codes as dark rectangles in the symbol's own units: EAN-13 through libzint, QR codes
// through libqrencode.
#pragma once

#include <string_view>
#include <vector>

namespace report {

struct Module {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct SymbolShape {
  double width = 0;
  double height = 0;
  std::vector<Module> dark;
};

// 13 digits drawn as given (zint refuses a wrong check digit), or 12 with the check digit added.
SymbolShape Ean13Shape(std::string_view digits);
// Error-correction level M, with the quiet zone of kQrQuietZone modules inside the shape.
constexpr int kQrQuietZone = 4;
SymbolShape QrShape(std::string_view text);

}  // namespace report
