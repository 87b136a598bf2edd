#pragma once
// The stream fixtures in the shared folder beside the project (CORVALIS_SHARED_DIR). A clone of
// the project alone has none: the tests that read them skip and say where they looked.
#include <gtest/gtest.h>

#include <filesystem>

namespace corvalis::testing {

inline std::filesystem::path FDBinaryFixtures() {
  return std::filesystem::path(CORVALIS_SHARED_DIR) / "fixtures" / "fdbinary";
}

}  // namespace corvalis::testing

#define CORVALIS_SKIP_WITHOUT_FIXTURE(path)                                                               \
  do {                                                                                                    \
    if (!std::filesystem::exists(path))                                                                   \
      GTEST_SKIP() << "shared fixture " << (path) << " not found (the shared folder beside the project; " \
                   << "-DCORVALIS_SHARED_DIR names another)";                                             \
  } while (false)
