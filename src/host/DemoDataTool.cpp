// corvalis-demo-data: fills a database's fiscal tables with the demo data.
//
//   corvalis-demo-data [--seed N] [--schema FILE] Key=Value...
//
// Key=Value are the connection parameters of the [Database] table (DriverID=PG Server=...
// Port=... Database=... User_Name=...). The password comes from the environment variable
// CORVALIS_DB_PASSWORD, never from the command line, where other users could read it.
// --schema runs a DDL script (statements ending in ";") first, e.g. schema/postgresql.sql.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "host/DemoData.h"
#include "platform/db/Query.h"

using namespace corvalis;

namespace {

void RunScript(db::TDatabaseConnection& connection, const std::string& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file);
  std::stringstream text;
  text << in.rdbuf();
  std::string statement;
  for (std::string line; std::getline(text, line);) {
    if (line.rfind("--", 0) == 0) continue;
    statement += line + "\n";
    if (line.find(';') != std::string::npos) {
      db::TQuery query(connection);
      query.SetSQL({statement.substr(0, statement.rfind(';'))});
      query.ExecSQL();
      statement.clear();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    db::ConnectionParams params;
    std::uint32_t seed = host::kDemoSeed;
    std::string schema;
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "--seed" && i + 1 < argc) {
        seed = static_cast<std::uint32_t>(std::stoul(argv[++i]));
      } else if (arg == "--schema" && i + 1 < argc) {
        schema = argv[++i];
      } else if (const auto eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) != 0) {
        if (arg.substr(0, eq) == "Password") throw std::runtime_error("pass the password in CORVALIS_DB_PASSWORD");
        params[arg.substr(0, eq)] = arg.substr(eq + 1);
      } else {
        std::cerr << "usage: corvalis-demo-data [--seed N] [--schema FILE] Key=Value...\n";
        return 2;
      }
    }
    if (const char* password = std::getenv("CORVALIS_DB_PASSWORD")) params["Password"] = password;
    db::TDatabaseConnection connection(params);
    connection.Open();
    if (!schema.empty()) RunScript(connection, schema);
    const auto counts = host::WriteDemoData(connection, seed);
    std::cout << counts.Ncm << " ncm, " << counts.Accounts << " accounts, " << counts.Benefits << " ICMS benefits, "
              << counts.FuelCodes << " ANP codes\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "corvalis-demo-data: " << e.what() << "\n";
    return 1;
  }
}
