#include "services/CorvalisFiscal.h"

#include "services/DatabaseSettings.h"

namespace corvalis::services {

TCorvalisFiscal::TCorvalisFiscal() : FDConnection(DatabaseSettings()) { FDConnection.Open(); }

}  // namespace corvalis::services
