/*
 * Holds one process-wide set of connection parameters, empty until the setter replaces it whole,
 * and hands it out by reference.
 */
#include "services/DatabaseSettings.h"

namespace corvalis::services {
namespace {
db::ConnectionParams& Settings() {
  static db::ConnectionParams settings;
  return settings;
}
}  // namespace

void SetDatabaseSettings(db::ConnectionParams params) { Settings() = std::move(params); }
const db::ConnectionParams& DatabaseSettings() { return Settings(); }

}  // namespace corvalis::services
