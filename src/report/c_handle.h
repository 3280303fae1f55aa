// Owners for the C handles of cairo, pango, fontconfig, zint, qrencode and CUPS.
#pragma once

#include <memory>

namespace report {

template <auto Free>
struct FreeWith {
  void operator()(auto* p) const { Free(p); }
};

template <class T, auto Free>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace report
