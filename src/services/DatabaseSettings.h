#pragma once
// The keys of the database connection settings, as the configuration gives them to the services.
#include "platform/db/DatabaseConnection.h"

namespace corvalis::services {

// Keys accepted in the [Database] table; anything else in it is a configuration error.
inline constexpr const char* kDatabaseKeys[] = {
    "DriverID",     "Database",       "User_Name",         "Password",
    "Server",       "Port",           "DataSource",        "ODBCDriver",
    "ODBCAdvanced", "Pooled",         "POOL_MaximumItems", "POOL_WaitTimeout",
    "LoginTimeout", "CmdExecTimeout", "BusyTimeout",       "MaxConnectionsInUse",
    "SSLMode",      "SSLRootCert"};

inline constexpr const char* kDefaultUserName = "corvalis_ws";

}  // namespace corvalis::services
