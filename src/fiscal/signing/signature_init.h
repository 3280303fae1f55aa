// One start of libxml2 and xmlsec (OpenSSL backend) for the whole process.
#pragma once

namespace fiscal {

// Safe to call from any thread, any number of times; only the first call does the work.
// Throws platform::UserError when xmlsec cannot start.
void EnsureXmlLibraries();

}  // namespace fiscal
