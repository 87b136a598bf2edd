/*
 * Checks how an argument list becomes a run mode, ports, a configuration file and a demo folder,
 * and which lists are refused with ECommandLineError. Accepted and refused forms are tables, each
 * run through one loop, so a new option mostly needs rows there and an entry in the usage test.
 * The lists hold the arguments without the program name. The remaining tests pin where parsing
 * stops and the shape of the usage and version texts.
 */
#include "host/CommandLine.h"

#include <gtest/gtest.h>

namespace corvalis::host {
namespace {

using Mode = TCommandLine::Mode;

TEST(CommandLine, AcceptedForms) {
  struct Case {
    std::vector<std::string> Args;
    Mode ExpectedMode;
    int ExpectedPort;
    std::string ExpectedConfig;
  } cases[] = {
      {{}, Mode::Window, 8080, ""},
      {{"--config", "x.toml"}, Mode::Window, 8080, "x.toml"},
      {{"--headless"}, Mode::Headless, 8080, ""},
      {{"--headless", "--port", "1"}, Mode::Headless, 1, ""},
      {{"--port", "65535", "--headless", "--config", "c"}, Mode::Headless, 65535, "c"},
      {{"--hash-password"}, Mode::HashPassword, 8080, ""},
      {{"--check-config", "--no-database", "--config", "c"}, Mode::CheckConfig, 8080, "c"},
      {{"--print-config", "--config", "c"}, Mode::PrintConfig, 8080, "c"},
      {{"--print-schema-man"}, Mode::PrintSchemaMan, 8080, ""},
  };
  for (const auto& c : cases) {
    const auto line = ParseCommandLine(c.Args);
    EXPECT_EQ(line.RunMode, c.ExpectedMode);
    // The expectation comes from the position: true only when "--no-database" is the second
    // argument, as in the "--check-config" row. A new row that puts it elsewhere would wrongly
    // expect false.
    EXPECT_EQ(line.NoDatabase, c.Args.size() > 1 && c.Args[1] == "--no-database");
    EXPECT_EQ(line.Port, c.ExpectedPort);
    // A missing file compares as "", so rows without "--config" leave the last column empty.
    EXPECT_EQ(line.ConfigFile.value_or("").string(), c.ExpectedConfig);
  }
  const auto demo = ParseCommandLine({"--init-demo", "dir"});
  EXPECT_EQ(demo.RunMode, Mode::InitDemo);
  EXPECT_EQ(demo.DemoFolder, "dir");
  EXPECT_EQ(ParseCommandLine({"--headless", "--https-port", "9443"}).HttpsPort, 9443);
  // Unlike "--port", which is refused without "--headless", the HTTPS port is accepted on its own.
  EXPECT_EQ(ParseCommandLine({"--https-port", "1"}).HttpsPort, 1);
  // HttpsPort has no default and stays empty when not given, whereas Port falls back to 8080.
  EXPECT_FALSE(ParseCommandLine({"--headless"}).HttpsPort);
}

TEST(CommandLine, RefusedForms) {
  const std::vector<std::vector<std::string>> cases = {
      {"--headless", "--port", "0"},
      {"--headless", "--port", "65536"},
      {"--headless", "--port", "70000"},
      {"--headless", "--port", "-1"},
      {"--headless", "--port", "80x"},
      {"--headless", "--port"},
      {"--headless", "--port", "4294975488"},  // would wrap to 8192 in 16 bits
      {"--config"},
      {"--init-demo"},
      {"--what"},
      {"--port", "8080"},
      {"--headless", "--https-port", "0"},
      {"--headless", "--https-port"},
      {"--hash-password", "--https-port", "8443"},
      {"--headless", "--no-database"},
      {"--print-config", "--no-database"},
  };
  for (const auto& args : cases)
    EXPECT_THROW(ParseCommandLine(args), ECommandLineError) << ::testing::PrintToString(args);
}

// "--what" and a "--port" without its value are both refused elsewhere, so these pass only if
// parsing ends at the help or version option.
TEST(CommandLine, HelpAndVersionWinOverWhatFollows) {
  EXPECT_EQ(ParseCommandLine({"--help"}).RunMode, Mode::Help);
  EXPECT_EQ(ParseCommandLine({"--version"}).RunMode, Mode::Version);
  EXPECT_EQ(ParseCommandLine({"--help", "--what"}).RunMode, Mode::Help);
  EXPECT_EQ(ParseCommandLine({"--headless", "--version", "--port"}).RunMode, Mode::Version);
}

TEST(CommandLine, UsageNamesEveryOption) {
  const std::string usage = UsageText();
  EXPECT_TRUE(usage.starts_with("Usage: corvalis-ws "));
  for (const char* option :
       {"--config FILE", "--headless", "--port N", "--https-port N", "--hash-password", "--init-demo DIR",
        "--check-config", "--no-database", "--print-config", "--print-schema-man", "--help", "--version"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  EXPECT_EQ(usage.back(), '\n');
}

TEST(CommandLine, VersionIsOneLineWithTheNumber) {
  const std::string version = VersionText();
  EXPECT_TRUE(version.starts_with("corvalis-ws (CorvalisWS) 1.")) << version;
  // The first line feed must also be the last character, which rules out a second line and a
  // missing line end.
  EXPECT_EQ(version.find('\n'), version.size() - 1);
  EXPECT_EQ(version.find("unknown"), std::string::npos);
}

}  // namespace
}  // namespace corvalis::host
