// TCorvalisFiscal on SQLite and PostgreSQL: the five methods, their filtro rules and the rows
// they return, as the callers see them (JSON text).
#include "services/CorvalisFiscal.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/json/JSONParser.h"
#include "platform/json/JSONWriter.h"
#include "support/BackendDatabase.h"

namespace corvalis::services {
namespace {

using corvalis::testing::BackendDatabase;

// Shared by NCM and TIPI, and compared in full: callers see this exact text.
const char* const kNcmMessage = "parametro \"filtro\" deve ser preenchido com \"todos\" ou \"atualizados\"";
const char* const kUfMessage = "parametro \"filtro\" deve ser preenchido com uma UF valida";

// The test's own ncm table: columns in another order than the declared fields, one extra
// column, and NCM_FORMATADO nullable.
const char* const kNcmTable =
    "CREATE TABLE {s}ncm (observacao VARCHAR(40), data_ultima_atualizacao TIMESTAMP NOT NULL,"
    " ncm VARCHAR(20) NOT NULL, descricao VARCHAR(1030) NOT NULL, ncm_formatado VARCHAR(20),"
    " inicio_vigencia TIMESTAMP NOT NULL, fim_vigencia TIMESTAMP, codigo_situacao_pc_fisica VARCHAR(3),"
    " aliquota_pis_fisica NUMERIC(9,4), aliquota_cofins_fisica NUMERIC(9,4));";

// Insert lines per row; A: updated on its start (first branch), B: ended (second branch),
// C: both (returned twice), D: neither.
const char* const kRowA =
    "INSERT INTO {s}ncm VALUES ('x', '2017-01-01 00:00:00', '01012100', 'Cavalos reprodutores de raça pura',"
    " '0101.21.00', '2017-01-01 00:00:00', NULL, '01', 1.65, 7.6);";
// Last updated in 2022 while its validity started in 2017, so the first branch passes it over; its
// end date puts it in the second.
const char* const kRowB =
    "INSERT INTO {s}ncm VALUES (NULL, '2022-01-03 00:00:00', '09011110', 'Café não torrado', '0901.11.10',"
    " '2017-01-01 00:00:00', '2021-12-31 23:59:59', '01', 1.65, 7.6);";
// Start and last update are both 2022-04-01 and an end date is set, so it meets both conditions.
// It also holds the nulls: no formatted code and no rates.
const char* const kRowC =
    "INSERT INTO {s}ncm VALUES (NULL, '2022-04-01 00:00:00', '22021000', 'Águas', NULL, '2022-04-01 00:00:00',"
    " '2023-01-31 00:00:00', '04', NULL, NULL);";
// Updated in 2019 but started in 2017, with no end date, so neither condition holds. The rate 3
// checks how a whole number in a NUMERIC(9,4) column is written.
const char* const kRowD =
    "INSERT INTO {s}ncm VALUES (NULL, '2019-05-20 00:00:00', '84713012', 'Máquinas', '8471.30.12',"
    " '2017-01-01 00:00:00', NULL, '01', 0.65, 3);";

const std::string kJsonA =
    R"({"ncm":"01012100","ncm_formatado":"0101.21.00","descricao":"Cavalos reprodutores de ra\u00E7a pura",)"
    R"("inicio_vigencia":"2017-01-01 00:00:00","fim_vigencia":null,"codigo_situacao_pc_fisica":"01",)"
    R"("aliquota_pis_fisica":1.65,"aliquota_cofins_fisica":7.6,"data_ultima_atualizacao":"2017-01-01 00:00:00"})";
const std::string kJsonB =
    R"({"ncm":"09011110","ncm_formatado":"0901.11.10","descricao":"Caf\u00E9 n\u00E3o torrado",)"
    R"("inicio_vigencia":"2017-01-01 00:00:00","fim_vigencia":"2021-12-31 23:59:59","codigo_situacao_pc_fisica":"01",)"
    R"("aliquota_pis_fisica":1.65,"aliquota_cofins_fisica":7.6,"data_ultima_atualizacao":"2022-01-03 00:00:00"})";
// Shows how nulls differ by type: a null text column comes out as "", a null number as null. Row A
// shows the same null for a date.
const std::string kJsonC =
    R"({"ncm":"22021000","ncm_formatado":"","descricao":"\u00C1guas",)"
    R"("inicio_vigencia":"2022-04-01 00:00:00","fim_vigencia":"2023-01-31 00:00:00","codigo_situacao_pc_fisica":"04",)"
    R"("aliquota_pis_fisica":null,"aliquota_cofins_fisica":null,"data_ultima_atualizacao":"2022-04-01 00:00:00"})";
// The rate is written 3, not 3.0000: the scale of the column does not reach the text.
const std::string kJsonD =
    R"({"ncm":"84713012","ncm_formatado":"8471.30.12","descricao":"M\u00E1quinas",)"
    R"("inicio_vigencia":"2017-01-01 00:00:00","fim_vigencia":null,"codigo_situacao_pc_fisica":"01",)"
    R"("aliquota_pis_fisica":0.65,"aliquota_cofins_fisica":3,"data_ultima_atualizacao":"2019-05-20 00:00:00"})";

// The row objects of a result's text, each as JSON text; empty for no array ("null").
std::vector<std::string> Rows(const std::string& result) {
  std::vector<std::string> rows;
  const auto value = json::ParseJSONValue(result);
  const auto* array = value->TryAs<json::TJSONArray>();
  // Lets the tests treat "no rows" as an empty vector, though on the wire it is the word null and
  // not an empty array.
  if (!array) return rows;
  for (std::size_t i = 0; i < array->Count(); ++i) rows.push_back(json::ToJSON(array->Items(i)));
  return rows;
}

// For comparisons where the order of the rows is not part of what is being checked.
std::vector<std::string> Sorted(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Runs each test once per backend, whose name is the parameter. Tests put rows in through FDb,
// while the class under test connects on its own with the parameters in FDatabase.
class FiscalTest : public ::testing::TestWithParam<const char*> {
protected:
  void SetUp() override {
    // Has to come first, since the lines after it need the backend to be there.
    CORVALIS_SKIP_WITHOUT_BACKEND(GetParam());
    FDb = std::make_unique<BackendDatabase>(GetParam());
    FDb->CreateSchema();
    // The schema brings its own ncm table. It is replaced by the one above, so that reading
    // columns by position or relying on their number would show up as wrong rows.
    FDb->Run("DROP TABLE {s}ncm;");
    FDb->Run(kNcmTable);
    FDatabase = FDb->Params();
  }

  // The result's text as the reply carries it ("null" for no array), written from the rows as
  // they are read; the same text sent in parts, one per row; and the converter's array: all
  // three on fresh instances over the same rows, as the method server makes them, and all
  // three the same bytes.
  template <class M>
  std::string Call(M method, const std::string& filtro) {
    std::string streamed;
    {
      // The inner scope ends this instance before the next is made, so the three passes share no
      // state but the rows in the database.
      TCorvalisFiscal fiscal(FDatabase);
      (fiscal.*method)(filtro).AppendJSON(streamed);
    }
    std::string parts;
    {
      TCorvalisFiscal fiscal(FDatabase);
      rpc::TReplyText text;
      // One byte is already enough to fill a part, so each row is flushed as it is written instead
      // of being gathered into one large part.
      text.PartSize = 1;
      // Does what a sender would do: takes over the part, empties it so the next row starts from
      // nothing, and returns true.
      text.Flush = [&parts](std::string& part) {
        parts += part;
        part.clear();
        return true;
      };
      (fiscal.*method)(filtro).AppendJSON(text);
      // Size counts what was flushed as well as what is still held. With 300 bytes handed to Flush
      // and 2 left in Text it must give 302.
      EXPECT_EQ(text.Size(), parts.size() + text.Text.size());
      // Whatever came after the last flush is still in Text; without this line the end of the
      // reply would be missing from the comparison.
      parts += text.Text;
    }
    EXPECT_EQ(parts, streamed);
    TCorvalisFiscal fiscal(FDatabase);
    const auto array = (fiscal.*method)(filtro).ToJSONArray();
    // The converter gives a null pointer for no rows, where the streamed text says "null". Since
    // these checks sit inside Call, each test that uses it also compares the three paths.
    EXPECT_EQ(array ? json::ToJSON(*array) : "null", streamed);
    return streamed;
  }

  // The failure of a call, the same on both paths.
  template <class M>
  std::string ErrorOf(M method, const std::string& filtro) {
    // Takes the way of reading the rows as a parameter, so that both paths go through the same try
    // block. Making the instance, calling the method and reading the rows are all inside it,
    // because an error can come from reading as well as from the call.
    auto failure = [&](auto write) -> std::string {
      try {
        TCorvalisFiscal fiscal(FDatabase);
        write((fiscal.*method)(filtro));
      } catch (const std::exception& e) {
        return e.what();
      }
      // A marker that stands for success, so a test that expects a failure compares unequal
      // instead of passing by accident.
      return "(no error)";
    };
    const std::string streamed = failure([](const TQueryRows& rows) {
      std::string text;
      rows.AppendJSON(text);
    });
    // Reading through the array must fail with the same message as reading as text.
    EXPECT_EQ(failure([](const TQueryRows& rows) { rows.ToJSONArray(); }), streamed);
    return streamed;
  }

  // A pointer because the database is made in SetUp, after the check that the backend is there.
  std::unique_ptr<BackendDatabase> FDb;
  db::ConnectionParams FDatabase;  // what the next instance connects with
};

TEST_P(FiscalTest, NcmAndTipiTodosReturnEveryRowOnce) {
  // The first operand is made a std::string because two C string pointers cannot be added; the
  // rest then joins on from left to right.
  FDb->Run(std::string(kRowA) + kRowB + kRowC + kRowD);
  const std::vector<std::string> all = Sorted({kJsonA, kJsonB, kJsonC, kJsonD});
  EXPECT_EQ(Sorted(Rows(Call(&TCorvalisFiscal::NCM, "todos"))), all);
  EXPECT_EQ(Sorted(Rows(Call(&TCorvalisFiscal::TIPI, "todos"))), all);
}

TEST_P(FiscalTest, AtualizadosReturnsTheBranchesInOrderWithARowMeetingBothTwice) {
  FDb->Run(std::string(kRowA) + kRowB + kRowC + kRowD);
  // NCM and TIPI are held to the same rows and the same order of branches.
  for (auto method : {&TCorvalisFiscal::NCM, &TCorvalisFiscal::TIPI}) {
    const auto rows = Rows(Call(method, "atualizados"));
    // Five rows would mean D got in, three that the row meeting both conditions was merged into
    // one. ASSERT, because the lines below index up to rows[3].
    ASSERT_EQ(rows.size(), 4u);
    // First branch: started on their last update; then the second: ended.
    EXPECT_EQ(Sorted({rows[0], rows[1]}), Sorted({kJsonA, kJsonC}));
    // Order is fixed between the branches but not within one, so each half is sorted before it is
    // compared. Row C is in both halves.
    EXPECT_EQ(Sorted({rows[2], rows[3]}), Sorted({kJsonB, kJsonC}));
  }
}

// The shipped schema takes a row without NCM_FORMATADO, which comes out as the empty string.
TEST_P(FiscalTest, TheShippedSchemaTakesANullNcmFormatado) {
  // A second database beside FDb with its ncm table left as the schema made it, since SetUp
  // replaced the one in FDb.
  BackendDatabase shipped(GetParam());
  shipped.CreateSchema();
  shipped.Run(
      "INSERT INTO {s}ncm (ncm, ncm_formatado, descricao, inicio_vigencia, fim_vigencia, codigo_situacao_pc_fisica,"
      " aliquota_pis_fisica, aliquota_cofins_fisica, data_ultima_atualizacao) VALUES ('22021000', NULL, 'Águas',"
      " '2022-04-01 00:00:00', '2023-01-31 00:00:00', '04', NULL, NULL, '2022-04-01 00:00:00');");
  // Call connects with FDatabase, so this points the class under test at the second database.
  FDatabase = shipped.Params();
  for (const char* filtro : {"todos", "atualizados"}) {
    const auto rows = Rows(Call(&TCorvalisFiscal::NCM, filtro));
    // Without this check an empty result would pass, as the loop below would compare nothing.
    ASSERT_FALSE(rows.empty()) << filtro;
    // A loop rather than one comparison, because "atualizados" returns this row twice: it meets
    // both conditions.
    for (const auto& row : rows) EXPECT_EQ(row, kJsonC) << filtro;
  }
}

TEST_P(FiscalTest, NoRowsIsNoArray) {
  EXPECT_EQ(Call(&TCorvalisFiscal::NCM, "todos"), "null");
  EXPECT_EQ(Call(&TCorvalisFiscal::TIPI, "todos"), "null");
  FDb->Run(kRowD);  // meets neither condition
  EXPECT_EQ(Call(&TCorvalisFiscal::NCM, "atualizados"), "null");
  EXPECT_EQ(Call(&TCorvalisFiscal::TIPI, "atualizados"), "null");
  EXPECT_EQ(Call(&TCorvalisFiscal::PlanoReferencial, ""), "null");
  EXPECT_EQ(Call(&TCorvalisFiscal::BeneficioICMS, "SP"), "null");
  EXPECT_EQ(Call(&TCorvalisFiscal::CodigoANP, "1"), "null");
}

TEST_P(FiscalTest, NcmFiltroOtherThanTheTwoKeywordsFailsWithTheFixedMessage) {
  // Row A would be returned for either keyword, so a comparison that ignored case or trimmed
  // spaces would give "(no error)" instead of the message.
  FDb->Run(kRowA);
  for (const char* filtro : {"", "Todos", "TODOS", "ATUALIZADOS", " todos", "todos ", "atualizados\n", "1", "todo"}) {
    EXPECT_EQ(ErrorOf(&TCorvalisFiscal::NCM, filtro), kNcmMessage) << '"' << filtro << '"';
    EXPECT_EQ(ErrorOf(&TCorvalisFiscal::TIPI, filtro), kNcmMessage) << '"' << filtro << '"';
  }
}

TEST_P(FiscalTest, PlanoReferencialIgnoresFiltro) {
  // The first row has no parent account and no end date, giving "" for the text column and null
  // for the date. The dash and the accented letter in the second check characters outside ASCII.
  FDb->Run(
      "INSERT INTO {s}plano_contas_referencial VALUES ('1','ATIVO','S','2014-01-01 00:00:00',NULL,NULL,1,1,"
      "'2014-01-01 00:00:00'), ('1.01','Ativo Circulante – Disponível','A','2014-01-01 00:00:00',"
      "'2020-12-31 00:00:00','1',2,1,'2021-01-01 00:00:00');");
  const std::vector<std::string> expected = Sorted(
      {R"({"codigo":"1","descricao":"ATIVO","tipo":"S","data_inicio_validade":"2014-01-01 00:00:00",)"
       R"("data_fim_validade":null,"conta_superior":"","nivel":1,"natureza":1,"data_ultima_atualizacao":"2014-01-01 00:00:00"})",
       R"({"codigo":"1.01","descricao":"Ativo Circulante \u2013 Dispon\u00EDvel","tipo":"A",)"
       R"("data_inicio_validade":"2014-01-01 00:00:00","data_fim_validade":"2020-12-31 00:00:00",)"
       R"("conta_superior":"1","nivel":2,"natureza":1,"data_ultima_atualizacao":"2021-01-01 00:00:00"})"});
  for (const char* filtro : {"", "todos", "x", "1"})
    EXPECT_EQ(Sorted(Rows(Call(&TCorvalisFiscal::PlanoReferencial, filtro))), expected) << filtro;
}

TEST_P(FiscalTest, BeneficioICMSBindsTheStateCodeAsItStands) {
  // Two rows for SP and one for SC, so a filter that was dropped or matched too widely would show
  // in the counts. The SC row has a null operacao, which comes out as "".
  FDb->Run(
      "INSERT INTO {s}beneficio_icms VALUES ('SP000001','SP','040','2019-04-01 00:00:00',NULL,"
      "'2019-04-01 00:00:00','S'), ('SC830001','SC','040','2019-04-01 00:00:00','2023-12-31 00:00:00',"
      "'2024-01-02 00:00:00',NULL), ('SP800001','SP','020','2019-04-01 00:00:00',NULL,'2019-04-01 00:00:00','E');");
  // An empty filtro is an error with its own message, whereas an unknown state such as "XX" is
  // just a result without rows.
  EXPECT_EQ(ErrorOf(&TCorvalisFiscal::BeneficioICMS, ""), kUfMessage);
  EXPECT_EQ(
      Sorted(Rows(Call(&TCorvalisFiscal::BeneficioICMS, "SC"))),
      std::vector<std::string>{
          R"({"codigo_beneficio":"SC830001","uf":"SC","cst":"040","inicio_vigencia":"2019-04-01 00:00:00",)"
          R"("fim_vigencia":"2023-12-31 00:00:00","data_ultima_atualizacao":"2024-01-02 00:00:00","operacao":""})"});
  EXPECT_EQ(Rows(Call(&TCorvalisFiscal::BeneficioICMS, "SP")).size(), 2u);
  // None of these equals a stored state code: case, spaces and length all count. The one with
  // quotes is bound as a value and compared as text, so it matches nothing rather than changing
  // the statement.
  for (const char* filtro : {"sp", " SP", "SP ", "SPX", "XX", "' or '1'='1"}) {
    // psqlodbc sends strings as varchar, which PostgreSQL compares blank-padded against char(2).
    if (std::string(GetParam()) == "ODBC" && std::string(filtro) == "SP ") continue;
    EXPECT_EQ(Call(&TCorvalisFiscal::BeneficioICMS, filtro), "null") << filtro;
  }
}

TEST_P(FiscalTest, CodigoANPRunsOnlyForExactlyOne) {
  // The second row leaves most columns null. Next to it, the 0 in the first row's pbio shows that
  // zero is written as 0 and kept apart from null.
  FDb->Run(
      "INSERT INTO {s}combustiveis_trib_monofasica VALUES (210203001,'GLP - Gás liquefeito de petróleo',0,1,'KG',"
      "1.47,'2023-05-01 00:00:00',NULL), (320102001,'Gasolina A comum',NULL,NULL,NULL,NULL,'2023-06-01 00:00:00',"
      "'2024-01-31 23:59:59');");
  EXPECT_EQ(Sorted(Rows(Call(&TCorvalisFiscal::CodigoANP, "1"))),
            Sorted({R"({"codigo_produto_anp":210203001,"descricao":"GLP - G\u00E1s liquefeito de petr\u00F3leo",)"
                    R"("pbio":0,"origem_combustivel":1,"unidade_tributavel":"KG","adrem_icms":1.47,)"
                    R"("inicio_vigencia":"2023-05-01 00:00:00","fim_vigencia":null})",
                    R"({"codigo_produto_anp":320102001,"descricao":"Gasolina A comum","pbio":null,)"
                    R"("origem_combustivel":null,"unidade_tributavel":"","adrem_icms":null,)"
                    R"("inicio_vigencia":"2023-06-01 00:00:00","fim_vigencia":"2024-01-31 23:59:59"})"}));
  // With the table gone, any statement would fail: these run none.
  FDb->Run("DROP TABLE {s}combustiveis_trib_monofasica;");
  for (const char* filtro : {"01", " 1", "1 ", "0", "", "11", "um"})
    EXPECT_EQ(Call(&TCorvalisFiscal::CodigoANP, filtro), "null") << '"' << filtro << '"';
  // The counterpart of the loop above: "1" does reach the missing table and fails, which proves
  // that "null" for the other values means that no statement was run.
  EXPECT_NE(ErrorOf(&TCorvalisFiscal::CodigoANP, "1"), "(no error)");
}

TEST_P(FiscalTest, ADeclaredColumnTheTableLacksFailsTheCallByName) {
  // The new table keeps the first two declared columns and drops the rest. CST is the first one
  // missing in declared order, and that is the one the message names.
  FDb->Run(
      "DROP TABLE {s}beneficio_icms; CREATE TABLE {s}beneficio_icms (codigo_beneficio VARCHAR(10), uf CHAR(2));"
      "INSERT INTO {s}beneficio_icms VALUES ('X', 'SP');");
  EXPECT_EQ(ErrorOf(&TCorvalisFiscal::BeneficioICMS, "SP"),
            "Column \"CST\" of tBeneficioICMS is not in the result of its statement");
}

TEST_P(FiscalTest, AFailedConnectionFailsThatCallOnlyAndTheNextTriesAgain) {
  FDb->Run(kRowA);
  auto params = FDb->Params();
  if (FDb->IsPg()) {
    auto wrong = params;
    // Built from the real password, so it differs from it whatever that is.
    wrong["Password"] = "not-the-password-" + params["Password"];
    FDatabase = wrong;
    const std::string message = ErrorOf(&TCorvalisFiscal::NCM, "todos");
    EXPECT_NE(message.find("password authentication failed"), std::string::npos) << message;
    // The server's message is passed on to the caller, so it must not carry the password that was
    // tried.
    EXPECT_EQ(message.find(wrong["Password"]), std::string::npos);
  } else {
    const auto moved = FDb->File().string() + ".away";
    // Moving the file away makes the connection fail. The expected message also shows that a
    // missing file is an error and is not replaced by a new, empty database.
    std::filesystem::rename(FDb->File(), moved);
    EXPECT_NE(ErrorOf(&TCorvalisFiscal::NCM, "todos").find("unable to open database file"), std::string::npos);
    // Has to be moved back before the last call, which reads row A from this same file.
    std::filesystem::rename(moved, FDb->File());
  }
  // With working parameters again the next instance connects and returns its row, so the failure
  // was not remembered.
  FDatabase = params;
  EXPECT_EQ(Rows(Call(&TCorvalisFiscal::NCM, "todos")), std::vector<std::string>{kJsonA});
}

INSTANTIATE_TEST_SUITE_P(Backends, FiscalTest, ::testing::ValuesIn(corvalis::testing::kBackendsWithOdbc));

}  // namespace
}  // namespace corvalis::services
