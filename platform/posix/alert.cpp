// Without a desktop to put a box on, an alert is a line on standard error.

#include <cstdio>

#include "platform/alert.h"

namespace platform::detail {

void PresentAlert(std::string_view, std::string_view text, AlertIcon) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}

}  // namespace platform::detail
