/*
 * Writes the fuzz targets' seed files and makes their scratch folders, which gather in one list
 * that a single exit handler deletes from disk.
 */
#include "fuzz_support.h"

#include <fstream>
#include <system_error>
#include <vector>

#include "platform/process.h"

namespace fuzz_support {

namespace fs = std::filesystem;

std::optional<fs::path> SeedDirectory() {
  const char* directory = std::getenv("RL_FUZZ_WRITE_SEEDS");
  // Only an unset variable gives none; one set to nothing yields an empty path.
  if (directory == nullptr) return std::nullopt;
  return fs::path(directory);
}

void WriteSeed(const fs::path& directory, const std::string& name, std::span<const uint8_t> bytes) {
  WriteSeed(directory, name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void WriteSeed(const fs::path& directory, const std::string& name, std::string_view bytes) {
  fs::create_directories(directory);
  std::ofstream(directory / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

fs::path ScratchDirectory(const std::string& prefix) {
  // Never freed: the exit handler reads it after static objects may have gone.
  static auto* const made = new std::vector<fs::path>;
  const fs::path directory = fs::temp_directory_path() / (prefix + std::to_string(platform::CurrentProcessId()));
  fs::create_directories(directory);
  // Registered on the first call only: the handler walks the list at exit, so folders added later
  // go too.
  if (made->empty()) {
    std::atexit([] {
      for (const fs::path& path : *made) {
        std::error_code code;
        // With the error code a failed removal doesn't throw, which in an exit handler would end
        // in std::terminate.
        fs::remove_all(path, code);
      }
    });
  }
  made->push_back(directory);
  return directory;
}

}  // namespace fuzz_support
