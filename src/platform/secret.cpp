// Wiping through OpenSSL, whose cleanse survives the optimiser's dead-store elimination.
#include "platform/secret.h"

#include <openssl/crypto.h>

namespace platform {

void Cleanse(void* data, size_t size) {
  if (data && size > 0) OPENSSL_cleanse(data, size);
}

void Cleanse(std::string& text) {
  // Short texts live inside the string object itself; longer ones in a buffer that may be
  // larger than the text. Both are covered by wiping up to the capacity.
  text.resize(text.capacity());
  Cleanse(text.data(), text.size());
  text.clear();
}

}  // namespace platform
