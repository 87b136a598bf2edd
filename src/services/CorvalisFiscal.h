#pragma once
// TCorvalisFiscal: the fiscal reference data module. An instance connects while it is
// created (a failure fails the creation) and owns its connection until it is released.
#include "platform/db/DatabaseConnection.h"

namespace corvalis::services {

class TCorvalisFiscal {
public:
  TCorvalisFiscal();  // connects with DatabaseSettings(); throws db::EDatabaseError
  db::DatabaseConnection FDConnection;
};

}  // namespace corvalis::services
