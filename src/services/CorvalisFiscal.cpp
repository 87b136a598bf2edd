/*
 * Prepares five reference queries over one connection and hands them out as rows to be written
 * later. The constructor sets each statement, its parameters' types and its field definitions,
 * then connects; a method afterwards only checks its filter, binds it where the statement has a
 * parameter, and wraps the query. The rows refer to a query owned by the instance, so the instance
 * must outlive them.
 */
#include "services/CorvalisFiscal.h"

#include <stdexcept>

namespace corvalis::services {
namespace {

using db::TFieldDef;

constexpr const char* kFiltroNCMMessage = "parametro \"filtro\" deve ser preenchido com \"todos\" ou \"atualizados\"";
constexpr const char* kFiltroUFMessage = "parametro \"filtro\" deve ser preenchido com uma UF valida";

TFieldDef Str(const char* name, int size) { return TFieldDef{.Name = name, .DataType = db::ftString, .Size = size}; }
TFieldDef Stamp(const char* name) { return TFieldDef{.Name = name, .DataType = db::ftDateTime}; }
// For the decimal types Size repeats the scale, whereas for Str it is the text length.
TFieldDef FmtBcd(const char* name, int precision, int scale) {
  return TFieldDef{.Name = name, .DataType = db::ftFMTBcd, .Size = scale, .Precision = precision, .Scale = scale};
}
TFieldDef Bcd(const char* name, int precision, int scale) {
  return TFieldDef{.Name = name, .DataType = db::ftBCD, .Size = scale, .Precision = precision, .Scale = scale};
}

void Declare(db::TQuery& query, std::initializer_list<TFieldDef> fields) {
  for (const auto& field : fields) query.AddFieldDef(field);
}

// One statement serves both filters, with the parameter switching the branches of the union. At 1
// only the last select yields rows, the whole table; at 0 only the first two do. Since union all
// keeps duplicates, a row that was updated on its start of validity and also has an end date comes
// twice at 0.
void SetUpNCM(db::TQuery& query) {
  query.SetSQL({"select * from corvalis.ncm", "where inicio_vigencia = data_ultima_atualizacao",
                "and :todos_registros = 0", "union all", "select * from corvalis.ncm", "where fim_vigencia is not null",
                "and :todos_registros = 0", "union all", "select * from corvalis.ncm", "where :todos_registros = 1"});
  auto& param = query.ParamByName("TODOS_REGISTROS");
  param.SetDataType(db::ftInteger);
  param.SetAsInteger(0);
  Declare(query, {Str("NCM", 20), Str("NCM_FORMATADO", 20), Str("DESCRICAO", 1030), Stamp("INICIO_VIGENCIA"),
                  Stamp("FIM_VIGENCIA"), Str("CODIGO_SITUACAO_PC_FISICA", 3), FmtBcd("ALIQUOTA_PIS_FISICA", 38, 38),
                  FmtBcd("ALIQUOTA_COFINS_FISICA", 38, 38), Stamp("DATA_ULTIMA_ATUALIZACAO")});
}

}  // namespace

// The queries are built on FDConnection, so it must stay declared before them in the class:
// members are constructed in that order and destroyed in reverse.
TCorvalisFiscal::TCorvalisFiscal(const db::ConnectionParams& database)
    : FDConnection(database),
      tNCM(FDConnection, "tNCM"),
      tTIPI(FDConnection, "tTIPI"),
      tPlanoReferencial(FDConnection, "tPlanoReferencial"),
      tBeneficioICMS(FDConnection, "tBeneficioICMS"),
      tCodigoANP(FDConnection, "tCodigoANP") {
  SetUpNCM(tNCM);
  // The same statement over corvalis.ncm, in a query object with its own parameter value.
  SetUpNCM(tTIPI);

  tPlanoReferencial.SetSQL({"select * from corvalis.plano_contas_referencial"});
  Declare(tPlanoReferencial, {Str("CODIGO", 30), Str("DESCRICAO", 200), Str("TIPO", 1), Stamp("DATA_INICIO_VALIDADE"),
                              Stamp("DATA_FIM_VALIDADE"), Str("CONTA_SUPERIOR", 30), Bcd("NIVEL", 1, 0),
                              Bcd("NATUREZA", 1, 0), Stamp("DATA_ULTIMA_ATUALIZACAO")});

  tBeneficioICMS.SetSQL({"select * from corvalis.beneficio_icms", "where uf = :uf"});
  // Only the type is fixed here; BeneficioICMS binds the value for each call.
  tBeneficioICMS.ParamByName("UF").SetDataType(db::ftString);
  Declare(tBeneficioICMS, {Str("CODIGO_BENEFICIO", 10), Str("UF", 2), Str("CST", 3), Stamp("INICIO_VIGENCIA"),
                           Stamp("FIM_VIGENCIA"), Stamp("DATA_ULTIMA_ATUALIZACAO"), Str("OPERACAO", 1)});

  tCodigoANP.SetSQL({"select * from corvalis.combustiveis_trib_monofasica"});
  Declare(tCodigoANP, {FmtBcd("CODIGO_PRODUTO_ANP", 38, 38), Str("DESCRICAO", 500), Bcd("PBIO", 1, 0),
                       Bcd("ORIGEM_COMBUSTIVEL", 1, 0), Str("UNIDADE_TRIBUTAVEL", 2), FmtBcd("ADREM_ICMS", 38, 38),
                       Stamp("INICIO_VIGENCIA"), Stamp("FIM_VIGENCIA")});

  // When this throws, the constructor fails and the members built so far are destroyed, so no
  // caller ever holds an unconnected instance.
  FDConnection.Open();
}

TQueryRows TCorvalisFiscal::NCMRows(db::TQuery& query, const std::string& filtro) {
  if (filtro == "todos") query.ParamByName("todos_registros").SetAsInteger(1);
  else if (filtro == "atualizados") query.ParamByName("todos_registros").SetAsInteger(0);
  else throw std::runtime_error(kFiltroNCMMessage);
  return TQueryRows(query);
}

TQueryRows TCorvalisFiscal::NCM(const std::string& filtro) { return NCMRows(tNCM, filtro); }

TQueryRows TCorvalisFiscal::TIPI(const std::string& filtro) { return NCMRows(tTIPI, filtro); }

TQueryRows TCorvalisFiscal::PlanoReferencial(const std::string&) { return TQueryRows(tPlanoReferencial); }

TQueryRows TCorvalisFiscal::BeneficioICMS(const std::string& filtro) {
  // Only emptiness is checked: a code that is in no row of the table is still bound, and simply
  // matches nothing.
  if (filtro.empty()) throw std::runtime_error(kFiltroUFMessage);
  tBeneficioICMS.ParamByName("uf").SetAsString(filtro);
  return TQueryRows(tBeneficioICMS);
}

TQueryRows TCorvalisFiscal::CodigoANP(const std::string& filtro) {
  // Any other filter, the empty one included, is no error: it gives a default rows object that is
  // tied to no query.
  if (filtro != "1") return TQueryRows();
  return TQueryRows(tCodigoANP);
}

}  // namespace corvalis::services
