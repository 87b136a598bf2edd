#pragma once
// A fixture for tests that run one server from their own program folder: started with the
// configuration a test writes, stopped afterwards with a clean exit expected.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "ServerProcess.h"

namespace corvalis::e2e {

class TServerFixture : public ::testing::Test {
protected:
  void Start(const std::filesystem::path& config) {
    FServer.emplace(FFolder, config);
    FServer->Start();
  }

  void TearDown() override {
    if (FServer && FServer->Running()) {
      EXPECT_EQ(FServer->Stop(), 0) << FServer->Stderr();
    }
  }

  ProgramFolder FFolder;
  std::optional<ServerProcess> FServer;
};

}  // namespace corvalis::e2e
