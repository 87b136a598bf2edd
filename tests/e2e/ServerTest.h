#pragma once
// Fixture: a fresh program folder and a running server for each test; the server must end
// with exit code 0 on SIGTERM when the test is done.
#include <gtest/gtest.h>

#include <optional>

#include "ServerProcess.h"

namespace corvalis::e2e {

class ServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    FServer.emplace(FFolder, FFolder.DemoConfig());
    FServer->Start();
  }

  void TearDown() override {
    if (FServer && FServer->Running()) {
      const int code = FServer->Stop();
      EXPECT_EQ(code, 0) << "stderr: " << FServer->Stderr();
    }
  }

  ServerProcess& Server() { return *FServer; }
  const std::filesystem::path& Root() const { return FFolder.Root(); }

  ProgramFolder FFolder;
  std::optional<ServerProcess> FServer;
};

}  // namespace corvalis::e2e
