#pragma once
// What every fuzz target needs around its checks: a failed check that libFuzzer keeps
// as a crash, the seeds a target writes when RL_FUZZ_WRITE_SEEDS names a folder, and a
// scratch folder of the process's own for targets that read files.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace fuzz_support {

// Ends the process when `condition` fails, so that libFuzzer keeps the input.
inline void Require(bool condition) {
  if (!condition) std::abort();
}

// The folder RL_FUZZ_WRITE_SEEDS names, or none: with one, the target writes its seeds
// there at start.
std::optional<std::filesystem::path> SeedDirectory();

// Writes `bytes` into `directory` as the seed `name`, making the folder when needed.
void WriteSeed(const std::filesystem::path& directory, const std::string& name, std::span<const uint8_t> bytes);
void WriteSeed(const std::filesystem::path& directory, const std::string& name, std::string_view bytes);

// A new folder under the system's temporary one, named `prefix` and the process ID so
// that runs side by side keep apart; it goes, with all it holds, when the process exits.
std::filesystem::path ScratchDirectory(const std::string& prefix);

}  // namespace fuzz_support
