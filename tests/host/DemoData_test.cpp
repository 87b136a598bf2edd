/*
 * Generates the demo database twice in separate folders and questions it through SQL, to check
 * that the data is repeatable and plausible. InitDemo writes each folder, the configuration it
 * leaves there gives the connection settings, and Count and NcmRows turn tables into values that
 * can be compared. The limits are mostly ranges, so the generator may change somewhat without
 * breaking the test.
 */
#include "host/DemoData.h"

#include <gtest/gtest.h>
#include <soci/soci.h>

#include <string>

#include "host/Configuration.h"
#include "host/DemoInit.h"
#include "support/TempFolder.h"

namespace corvalis::host {
namespace {

// One number the database computes over the demo tables.
int Count(db::TDatabaseConnection& connection, const std::string& sql) {
  int value = 0;
  // SOCI runs the statement at the end of this full expression, so value is filled before the
  // return. The query has to yield one number that is not null.
  connection.Session() << sql, soci::into(value);
  return value;
}

// Every NCM row as one text, in key order.
std::string NcmRows(db::TDatabaseConnection& connection) {
  std::string rows;
  // Joining a null with || makes the whole line null, and group_concat leaves nulls out. Without
  // coalesce, a row with no end date would vanish from the comparison instead of being compared.
  connection.Session() << "select group_concat(line, char(10)) from (select ncm || '|' || ncm_formatado || '|' ||"
                          " descricao || '|' || inicio_vigencia || '|' || coalesce(fim_vigencia, '') || '|' ||"
                          " coalesce(aliquota_pis_fisica, '') || '|' || data_ultima_atualizacao as line"
                          " from corvalis.ncm order by ncm, inicio_vigencia)",
      soci::into(rows);
  return rows;
}

TEST(DemoData, SizeableRealisticAndTheSameForTheSameSeed) {
  corvalis::testing::TempFolder folder;
  InitDemo(folder.Path() / "a");
  InitDemo(folder.Path() / "b");
  db::TDatabaseConnection a(LoadConfiguration(folder.Path() / "a/corvalis-ws.toml").Database);
  db::TDatabaseConnection b(LoadConfiguration(folder.Path() / "b/corvalis-ws.toml").Database);
  a.Open();
  b.Open();
  // Only the ncm table is compared row by row; the other tables are checked by their size and
  // structure in the first folder alone.
  EXPECT_EQ(NcmRows(a), NcmRows(b));

  const int ncm = Count(a, "select count(*) from corvalis.ncm");
  EXPECT_GE(ncm, 9000);
  EXPECT_LE(ncm, 11000);
  // Codes in the 8-digit structure, formatted "dddd.dd.dd".
  EXPECT_EQ(Count(a,
                  "select count(*) from corvalis.ncm where length(ncm) <> 8 or ncm glob '*[^0-9]*' or"
                  " ncm_formatado <> substr(ncm, 1, 4) || '.' || substr(ncm, 5, 2) || '.' || substr(ncm, 7, 2)"),
            0);
  // Some rows must have an end date and some must be unchanged since their start, so that both
  // kinds occur in the demo.
  EXPECT_GT(Count(a, "select count(*) from corvalis.ncm where fim_vigencia is not null"), 0);
  EXPECT_GT(Count(a, "select count(*) from corvalis.ncm where inicio_vigencia = data_ultima_atualizacao"), 0);
  EXPECT_LE(Count(a, "select max(length(descricao)) from corvalis.ncm"), 1000);
  EXPECT_GT(Count(a, "select count(*) from corvalis.ncm where descricao like '%ção%'"), 0);  // accents
  EXPECT_GT(Count(a, "select count(*) from corvalis.ncm where aliquota_pis_fisica > 0"), 0);

  EXPECT_GE(Count(a, "select count(*) from corvalis.plano_contas_referencial"), 1000);
  // A hierarchy: every account above another exists.
  EXPECT_EQ(Count(a,
                  "select count(*) from corvalis.plano_contas_referencial c where c.conta_superior is not null"
                  " and not exists (select 1 from corvalis.plano_contas_referencial p"
                  " where p.codigo = c.conta_superior)"),
            0);
  // Keeps the check above from passing for want of rows: if no account had a superior, there would
  // be no orphan to find either.
  EXPECT_GT(Count(a, "select count(*) from corvalis.plano_contas_referencial where conta_superior is not null"), 0);
  EXPECT_GE(Count(a, "select count(distinct uf) from corvalis.beneficio_icms"), 3);
  const int fuel = Count(a, "select count(*) from corvalis.combustiveis_trib_monofasica");
  EXPECT_GE(fuel, 100);
  EXPECT_LE(fuel, 1000);
}

}  // namespace
}  // namespace corvalis::host
