#pragma once
// TCorvalisFiscal: the fiscal reference data module. An instance connects while it is
// created (a failure fails the creation) and owns its connection and queries until it is
// released; each remote call gets a fresh instance, so a query opened once is never reused.
//
// Each method binds its query's parameters and returns its rows (TQueryRows): a JSON array of
// row objects, or no array when the query yields no rows. The statement runs when the rows are
// written, which must happen while the instance lives (the remote layer writes the reply
// before it releases the instance).
#include <memory>
#include <string>

#include "platform/db/DatabaseConnection.h"
#include "platform/db/Query.h"
#include "services/QueryRows.h"

namespace corvalis::services {

class TCorvalisFiscal {
public:
  // Connects with `database` (ConnectionParams); throws db::EDatabaseError.
  explicit TCorvalisFiscal(const db::ConnectionParams& database);
  TCorvalisFiscal(const TCorvalisFiscal&) = delete;
  TCorvalisFiscal& operator=(const TCorvalisFiscal&) = delete;

  // filtro "todos": every row; "atualizados": the rows updated on their start of validity,
  // then the ended ones. Anything else fails with the fixed message below.
  TQueryRows NCM(const std::string& filtro);
  TQueryRows TIPI(const std::string& filtro);
  // filtro plays no part.
  TQueryRows PlanoReferencial(const std::string& filtro);
  // filtro is the state code, bound as it stands; empty fails.
  TQueryRows BeneficioICMS(const std::string& filtro);
  // Runs only for filtro exactly "1"; otherwise no array.
  TQueryRows CodigoANP(const std::string& filtro);

  db::TDatabaseConnection FDConnection;
  db::TQuery tNCM;
  db::TQuery tTIPI;
  db::TQuery tPlanoReferencial;
  db::TQuery tBeneficioICMS;
  db::TQuery tCodigoANP;

private:
  TQueryRows NCMRows(db::TQuery& query, const std::string& filtro);
};

}  // namespace corvalis::services
