#pragma once
// Demo reference data for the fiscal tables, generated deterministically from a seed: the same
// seed gives the same rows on every machine and every database.
//
// About 10,000 NCM rows (real chapter/heading structure, formatted "dddd.dd.dd", Portuguese
// descriptions up to 1,000 characters, validity dates, PIS/COFINS rates; some ended, some
// updated on their start date), a reference chart of a few thousand accounts in a hierarchy,
// ICMS benefit codes for several states and a few hundred ANP fuel codes.
#include <cstdint>

#include "platform/db/DatabaseConnection.h"

namespace corvalis::host {

inline constexpr std::uint32_t kDemoSeed = 20240501;

struct TDemoDataCounts {
  int Ncm = 0;
  int Accounts = 0;
  int Benefits = 0;
  int FuelCodes = 0;
};

// Inserts the rows into the schema's (empty) tables corvalis.ncm, plano_contas_referencial,
// beneficio_icms and combustiveis_trib_monofasica, in one transaction, with bound values.
TDemoDataCounts WriteDemoData(db::TDatabaseConnection& connection, std::uint32_t seed = kDemoSeed);

}  // namespace corvalis::host
