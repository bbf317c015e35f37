// The ClientHello reader on arbitrary buffered bytes: it must never read past them and
// must give either nothing or a name that lies inside them.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "secure_channel/record_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's size, so any read beyond it is caught.
  auto* copy = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
  for (size_t i = 0; i < size; ++i) copy[i] = data[i];
  std::span<const uint8_t> bytes(copy, size);
  bool whole = sc::HoldsCompleteClientHello(bytes);
  std::string name = sc::ExtractServerName(bytes);
  if (!whole && !name.empty()) std::abort();
  if (!name.empty() &&
      std::string_view(reinterpret_cast<const char*>(copy), size).find(name) == std::string_view::npos) {
    std::abort();
  }
  sc::TlsRecordSize(copy, size);
  std::free(copy);
  return 0;
}
