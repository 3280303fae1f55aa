// A deleter that frees a C library's handle with that library's own function, so that every
// handle has an owner from the line that creates it: std::unique_ptr<T, FreeWith<T_free>>.
#pragma once

namespace platform {

template <auto Free>
struct FreeWith {
  void operator()(auto* p) const { Free(p); }
};

}  // namespace platform
