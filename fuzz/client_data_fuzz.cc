// The client data argument as the main client stand-in checks it (check_client_data of
// tools/velagc). Each input is tried as the argument's text after "--data=" and as the plain
// data, enciphered with the data key as the launcher does, so the JSON check is reached. It must
// never crash; every refusal names its reason and an acceptance none, and the enciphered form
// decodes back to exactly the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kd_common/build_settings.h"
#include "kd_common/text.h"
#include "tools/velagc/client_data.h"

namespace {

void CheckReason(const velagc::ClientDataCheck& check) {
  fuzz::Check(check.valid == check.reason.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string key = kd_common::build_settings::kDataKey;
  const std::string word = kd_common::build_settings::kTokenWord;
  const std::string text = fuzz::Text(data, size);

  const velagc::ClientDataCheck as_argument = velagc::check_client_data(text, key, word);
  CheckReason(as_argument);

  const std::string hex = kd_common::EncryptToHex(text.data(), text.size(), key.data(), key.size());
  const velagc::ClientDataCheck as_data = velagc::check_client_data(hex, key, word);
  CheckReason(as_data);
  fuzz::Check(as_data.data == text);
  return 0;
}
