// Looking for a secret in the whole memory of this process, freed blocks included, as a core
// dump would show it. The secret is kept masked while it is looked for, so that the search
// never finds its own copy.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/secret.h"

namespace test_support {

class MaskedSecret {
 public:
  // A new random secret of `size` letters, held masked.
  explicit MaskedSecret(size_t size) {
    std::random_device random;
    for (size_t i = 0; i < size; ++i) {
      masked_.push_back(static_cast<char>(('A' + random() % 26) ^ kMask));
    }
  }

  size_t size() const { return masked_.size(); }
  // Writes the secret in the clear at `out` (a buffer the caller wipes once it is used).
  void WriteTo(char* out) const {
    for (size_t i = 0; i < masked_.size(); ++i) out[i] = static_cast<char>(masked_[i] ^ kMask);
  }

  // Whether some readable, writable mapping of this process holds the secret in the clear.
  bool FoundInMemory() const {
    std::ifstream maps("/proc/self/maps");
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    // One buffer, read into piece by piece and wiped at the end: no copy of what it saw stays.
    constexpr size_t kPiece = 1 << 20;
    std::vector<char> piece(kPiece + masked_.size());
    std::string line;
    bool found = false;
    while (!found && std::getline(maps, line)) {
      std::istringstream fields(line);
      std::string range, perms;
      fields >> range >> perms;
      if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
      const uint64_t begin = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
      const uint64_t end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
      // The sanitizers reserve terabytes of shadow: no heap block lies there.
      if (end - begin > (uint64_t{1} << 32)) continue;
      for (uint64_t at = begin; at < end && !found; at += kPiece) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(piece.size(), end - at));
        const ssize_t n = ::pread(mem, piece.data(), want, static_cast<off_t>(at));
        if (n > 0) found = Holds(piece.data(), static_cast<size_t>(n));
      }
    }
    ::close(mem);
    platform::Cleanse(piece.data(), piece.size());
    return found;
  }

 private:
  static constexpr char kMask = 0x5A;

  bool Holds(const char* data, size_t size) const {
    if (size < masked_.size()) return false;
    const char first = static_cast<char>(masked_[0] ^ kMask);
    const char* const last = data + size - masked_.size();
    for (const char* at = data; at <= last; ++at) {
      at = static_cast<const char*>(std::memchr(at, first, static_cast<size_t>(last - at) + 1));
      if (!at) return false;
      size_t i = 1;
      while (i < masked_.size() && (at[i] ^ kMask) == masked_[i]) ++i;
      if (i == masked_.size()) return true;
    }
    return false;
  }

  std::string masked_;
};

}  // namespace test_support
