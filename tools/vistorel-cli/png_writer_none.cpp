// Snapshots in a build without libpng: every write is refused with the reason, so that
// the session itself runs as in every other build.
#include "png_writer.h"

namespace vistorel_cli {

bool CanWritePng() { return false; }

bool WritePng(const std::string& path, int32_t, int32_t, const std::vector<uint16_t>&, std::string* error) {
  *error = "this build writes no PNG files (it has no libpng); " + path + " is not written";
  return false;
}

}  // namespace vistorel_cli
