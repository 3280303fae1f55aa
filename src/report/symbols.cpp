// EAN-13 and QR code geometry from libzint and libqrencode.
#include "report/symbols.h"

#include <qrencode.h>
#include <zint.h>

#include <string>

#include "platform/user_error.h"
#include "report/c_handle.h"

namespace report {
namespace {

using ZintPtr = Owned<zint_symbol, ZBarcode_Delete>;
using QrPtr = Owned<QRcode, QRcode_free>;

}  // namespace

SymbolShape Ean13Shape(std::string_view digits) {
  ZintPtr symbol{ZBarcode_Create()};
  if (!symbol) throw platform::UserError("Código de barras: memória insuficiente");
  symbol->symbology = BARCODE_EANX;
  symbol->show_hrt = 0;
  const std::string text(digits);
  const int status =
      ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
  if (status >= ZINT_ERROR || ZBarcode_Buffer_Vector(symbol.get(), 0) >= ZINT_ERROR) {
    throw platform::UserError("Código de barras EAN-13 inválido: " + text + " (" + symbol->errtxt +
                              ")");
  }
  SymbolShape shape{symbol->vector->width, symbol->vector->height, {}};
  for (const zint_vector_rect* r = symbol->vector->rectangles; r; r = r->next) {
    shape.dark.push_back(Module{r->x, r->y, r->width, r->height});
  }
  return shape;
}

SymbolShape QrShape(std::string_view text) {
  const std::string data(text);
  QrPtr code{QRcode_encodeData(static_cast<int>(data.size()),
                               reinterpret_cast<const unsigned char*>(data.data()), 0,
                               QR_ECLEVEL_M)};
  if (!code) throw platform::UserError("QR Code não gerado: texto longo demais");
  const int size = code->width;
  SymbolShape shape{double(size + 2 * kQrQuietZone), double(size + 2 * kQrQuietZone), {}};
  for (int row = 0; row < size; ++row) {
    for (int col = 0; col < size; ++col) {
      if (code->data[row * size + col] & 1) {
        shape.dark.push_back(Module{double(col + kQrQuietZone), double(row + kQrQuietZone), 1, 1});
      }
    }
  }
  return shape;
}

}  // namespace report
