#pragma once
// The database connection settings of the services, as read from the configuration.
#include "platform/db/DatabaseConnection.h"

namespace corvalis::services {

// Keys accepted in the [Database] table; anything else in it is a configuration error.
inline constexpr const char* kDatabaseKeys[] = {
    "DriverID", "Database", "User_Name", "Password", "Server", "Port",
    "DataSource", "ODBCDriver", "ODBCAdvanced", "Pooled", "POOL_MaximumItems", "POOL_WaitTimeout",
    "LoginTimeout", "CmdExecTimeout", "BusyTimeout", "MaxConnections"};

inline constexpr const char* kDefaultUserName = "corvalis_ws";

// Process-wide settings, set once at start-up before any service instance exists.
void SetDatabaseSettings(db::ConnectionParams params);
const db::ConnectionParams& DatabaseSettings();

}  // namespace corvalis::services
