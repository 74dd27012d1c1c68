// Base64 as OpenSSL writes it (one line, padded): the form pin.dat and the decoder's tests use.
// The product only ever decodes, so tests encode with this.
#pragma once

#include <openssl/evp.h>

#include <string>

namespace vela_test {

inline std::string Base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace vela_test
