#pragma once
// TCorvalisFiscal: the fiscal reference data module. An instance connects while it is
// created (a failure fails the creation) and owns its connection and queries until it is
// released; each remote call gets a fresh instance, so a query opened once is never reused.
//
// Each method returns the rows of its query as a JSON array of row objects, or nullptr (no
// array) when the query yields no rows.
#include <memory>
#include <string>

#include "platform/db/DatabaseConnection.h"
#include "platform/db/Query.h"
#include "platform/json/JSONValue.h"

namespace corvalis::services {

class TCorvalisFiscal {
public:
  // Connects with `database` (ConnectionParams); throws db::EDatabaseError.
  explicit TCorvalisFiscal(const db::ConnectionParams& database);
  TCorvalisFiscal(const TCorvalisFiscal&) = delete;
  TCorvalisFiscal& operator=(const TCorvalisFiscal&) = delete;

  // filtro "todos": every row; "atualizados": the rows updated on their start of validity,
  // then the ended ones. Anything else fails with the fixed message below.
  std::unique_ptr<json::TJSONArray> NCM(const std::string& filtro);
  std::unique_ptr<json::TJSONArray> TIPI(const std::string& filtro);
  // filtro plays no part.
  std::unique_ptr<json::TJSONArray> PlanoReferencial(const std::string& filtro);
  // filtro is the state code, bound as it stands; empty fails.
  std::unique_ptr<json::TJSONArray> BeneficioICMS(const std::string& filtro);
  // Runs only for filtro exactly "1"; otherwise no array.
  std::unique_ptr<json::TJSONArray> CodigoANP(const std::string& filtro);

  db::TDatabaseConnection FDConnection;
  db::TQuery tNCM;
  db::TQuery tTIPI;
  db::TQuery tPlanoReferencial;
  db::TQuery tBeneficioICMS;
  db::TQuery tCodigoANP;

private:
  std::unique_ptr<json::TJSONArray> OpenNCM(db::TQuery& query, const std::string& filtro);
};

}  // namespace corvalis::services
