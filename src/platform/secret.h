// Wiping secrets (certificate passwords, the CSC, certificate files) from memory once they are
// used, so that a core dump or a reused heap page does not hand them out.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Overwrites `size` bytes in a way the compiler may not drop.
void Cleanse(void* data, size_t size);
// Overwrites the whole buffer of `text`, spare capacity included, and leaves it empty.
void Cleanse(std::string& text);

// A byte buffer wiped when it goes: a file of key material read into memory.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(size_t size) : bytes_(size) {}
  ~SecretBytes() { Wipe(); }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      Wipe();
      bytes_ = std::move(other.bytes_);
    }
    return *this;
  }

  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  // Shrinks only, so the bytes never move to another allocation and leave a copy behind.
  void Truncate(size_t size) {
    if (size < bytes_.size()) {
      Cleanse(bytes_.data() + size, bytes_.size() - size);
      bytes_.resize(size);
    }
  }

 private:
  void Wipe() {
    if (!bytes_.empty()) Cleanse(bytes_.data(), bytes_.size());
  }
  std::vector<unsigned char> bytes_;
};

// A standard allocator that wipes what it gives back, for library buffers that hold request bytes
// (passwords and CSCs among them) and can take an allocator.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(size_t count) { return std::allocator<T>{}.allocate(count); }
  void deallocate(T* data, size_t count) noexcept {
    Cleanse(data, count * sizeof(T));
    std::allocator<T>{}.deallocate(data, count);
  }
  friend bool operator==(const WipingAllocator&, const WipingAllocator&) { return true; }
};

// A text wiped when its buffer goes (a request body as received). Short texts lie inside the
// object, where no allocator sees them: Cleanse it before it goes as well.
using SecretString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

inline void Cleanse(SecretString& text) {
  text.resize(text.capacity());
  Cleanse(text.data(), text.size());
  text.clear();
}

}  // namespace platform
