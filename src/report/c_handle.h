// Owners for the C handles of cairo, pango, fontconfig, zint, qrencode and CUPS.
#pragma once

#include <memory>

#include "platform/free_with.h"

namespace report {

using platform::FreeWith;

template <class T, auto Free>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace report
