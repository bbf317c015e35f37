#include <gtest/gtest.h>

#include <string>

#include "platform/library.h"
#include "platform/process.h"

namespace platform {
namespace {

using StartsFunction = int (*)();

// The test libraries are built beside this program.
std::string ModulePath(const char* fileName) {
  const std::string self = CurrentExecutablePath();
  return self.substr(0, self.find_last_of("/\\") + 1) + fileName;
}

TEST(SharedLibrary, StartsOnceAndFindsItsFunctionsByName) {
  std::string error;
  auto first = SharedLibrary::Load(ModulePath(RL_ACCEPTING_MODULE), &error);
  ASSERT_NE(first, nullptr) << error;
  const auto starts = first->Find<StartsFunction>("rl_test_module_starts");
  ASSERT_NE(starts, nullptr);
  EXPECT_EQ(starts(), 1);
  EXPECT_EQ(first->Find<StartsFunction>("rl_test_module_stops"), nullptr);

  // A second load of a loaded library is the same library: it does not start again.
  auto second = SharedLibrary::Load(ModulePath(RL_ACCEPTING_MODULE), &error);
  ASSERT_NE(second, nullptr) << error;
  EXPECT_EQ(second->Find<StartsFunction>("rl_test_module_starts"), starts);
  EXPECT_EQ(starts(), 1);
}

TEST(SharedLibrary, AMissingLibrarySaysWhy) {
  std::string error;
  EXPECT_EQ(SharedLibrary::Load(ModulePath("rl-no-such-library.bin"), &error), nullptr);
  EXPECT_NE(error.find("rl-no-such-library"), std::string::npos) << error;
}

TEST(SharedLibrary, AStartThatFailsRefusesTheLoadWhereTheSystemCan) {
  std::string error;
  auto library = SharedLibrary::Load(ModulePath(RL_REFUSING_MODULE), &error);
#if defined(_WIN32)
  EXPECT_EQ(library, nullptr);
  EXPECT_NE(error.find("refused"), std::string::npos) << error;
#else
  // POSIX loads it all the same; its start did run.
  ASSERT_NE(library, nullptr) << error;
  EXPECT_EQ(library->Find<StartsFunction>("rl_test_module_starts")(), 1);
#endif
}

}  // namespace
}  // namespace platform
