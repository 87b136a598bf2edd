// TCorvalisWS on SQLite and PostgreSQL: the menu list as a desktop client receives it, a
// client's edits sent back as a delta list, and every way ApplyChanges fails.
#include "services/CorvalisWS.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/storage/FDBinaryWriter.h"
#include "platform/storage/FDStorageDataSet.h"
#include "platform/json/JSONParser.h"
#include "platform/json/JSONWriter.h"
#include "platform/text/Base64.h"
#include "platform/storage/ZlibStream.h"
#include "platform/db/ConnectionPool.h"
#include "support/BackendDatabase.h"
#include "support/DeltaBombs.h"
#include "support/FaultEnv.h"
#include "support/PeakMemory.h"
#include "services/FiscalDataState.h"
#include "platform/storage/FDJSONStream.h"
#include "platform/storage/FDJSONMarshal.h"

namespace corvalis::services {
namespace {

using corvalis::testing::BackendDatabase;

// The test's own table: OBSOLETO may be null here, to show such rows are never handed out.
const char* const kMenuTable =
    "CREATE TABLE {s}menu_desenv (codigo NUMERIC(10,0) NOT NULL PRIMARY KEY, descricao VARCHAR(50),"
    " pai NUMERIC(10,0), tipo NUMERIC(2,0), dll VARCHAR(40), comando VARCHAR(50), ordem NUMERIC(6,0),"
    " form VARCHAR(75), unit VARCHAR(75), codigo_opcao VARCHAR(10), modulo VARCHAR(30), versao_inicial VARCHAR(30),"
    " firedac NUMERIC(1,0), base_unit VARCHAR(30), categoria VARCHAR(10), processo VARCHAR(30),"
    " quarentena NUMERIC(1,0), data_quarentena TIMESTAMP, d7 NUMERIC(1,0), obsoleto NUMERIC(1,0),"
    " data_criacao TIMESTAMP, data_obsoleto TIMESTAMP, mig_xe102_check NUMERIC(1,0), mig_xe102_obs VARCHAR(80),"
    " err_extraoptions NUMERIC(1,0), err_resize NUMERIC(1,0), observacao VARCHAR(20));";

const char* const kRows =
    "INSERT INTO {s}menu_desenv (codigo, descricao, pai, tipo, modulo, obsoleto, data_criacao, mig_xe102_check,"
    " mig_xe102_obs, err_extraoptions, err_resize, observacao) VALUES"
    " (1, 'Cadastros', NULL, 0, 'FISCAL', 0, '2015-03-02 09:00:00', 0, NULL, 0, 0, 'x'),"
    " (2, 'Cadastro de NCM', 1, 1, 'FISCAL', 0, '2015-03-02 09:30:15', 1, 'Migração concluída', 0, 0, NULL),"
    " (3, 'Benefícios de ICMS', 1, 1, 'FISCAL', 0, NULL, 0, NULL, 0, 1, NULL),"
    " (4, 'Relatório antigo', 1, 2, 'FISCAL', 1, NULL, 0, NULL, 0, 0, NULL),"
    " (5, 'Sem situação', 1, 2, 'FISCAL', NULL, NULL, 0, NULL, 0, 0, NULL),"
    " (6, 'Pedidos', NULL, 0, 'VENDAS', 0, NULL, 0, NULL, 0, 0, NULL);";

class MenuTest : public ::testing::TestWithParam<const char*> {
protected:
  void SetUp() override {
    CORVALIS_SKIP_WITHOUT_BACKEND(GetParam());
    FDb = std::make_unique<BackendDatabase>(GetParam());
    FDb->CreateSchema();
    FDb->Run("DROP TABLE {s}menu_desenv;");
    FDb->Run(kMenuTable);
    FDb->Run(kRows);
    FDatabase = FDb->Params();
  }

  // GetMenuDesenv on a fresh instance, written out while it lives, as the method server does:
  // the rows streamed into the reply's text. The list built as JSON values, on another fresh
  // instance over the same rows, must give the same bytes.
  std::string GetMenuJSON(const std::string& modulo) {
    using TTraits = rpc::TDSResultTraits<std::unique_ptr<rpc::TFDJSONDataSets>>;
    std::string streamed;
    {
      TCorvalisWS module(FDatabase);
      TTraits::Append(streamed, module.GetMenuDesenv(modulo));
      EXPECT_FALSE(module.tMenuDesenv.Active());
    }
    TCorvalisWS module(FDatabase);
    EXPECT_EQ(json::ToJSON(*TTraits::To(module.GetMenuDesenv(modulo))), streamed);
    return streamed;
  }

  // What the client loads: the one entry's stream.
  db::TFDStorage GetMenu(const std::string& modulo) {
    const auto entries = db::ReadMarshalledList(*json::ParseJSONValue(GetMenuJSON(modulo)));
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.at(0).Name, "tMenuDesenv");
    return db::DecodeFDJSONStream(entries.at(0).Text);
  }

  // The client's table, loaded from the list; read-only columns made writable on request.
  std::unique_ptr<db::TMemTable> ClientTable(const std::string& modulo, bool everythingWritable = false) {
    const auto stored = GetMenu(modulo);
    auto defs = db::FieldDefsOf(stored.Tables.at(0));
    if (everythingWritable)
      for (auto& def : defs) def.ReadOnly = false;
    auto table = std::make_unique<db::TMemTable>(defs);
    table->Open();
    db::LoadFDStorageTable(stored.Tables.at(0), *table);
    return table;
  }

  // A client that changed row 1 (fine), modified row 2 and deleted row 3, both of which were
  // removed from the table since the client read them, in that order.
  std::unique_ptr<db::TMemTable> ClientWithTwoStaleChanges() {
    auto client = ClientTable("FISCAL");
    EXPECT_TRUE(Locate(*client, 1));
    client->Edit();
    client->FieldByName("MIG_XE102_OBS").SetAsString("ok");
    client->Post();
    EXPECT_TRUE(Locate(*client, 2));
    client->Edit();
    client->FieldByName("ERR_RESIZE").SetAsInteger(1);
    client->Post();
    EXPECT_TRUE(Locate(*client, 3));
    client->Delete();
    FDb->Run("DELETE FROM {s}menu_desenv WHERE codigo IN (2, 3);");
    return client;
  }

  static bool Locate(db::TMemTable& table, int codigo) {
    for (table.First(); !table.Eof(); table.Next())
      if (table.FieldByName("CODIGO").AsInteger() == codigo) return true;
    return false;
  }

  // Sends a delta list (marshalled as on the wire) to ApplyChanges on a fresh instance; "" on
  // success, else the message.
  std::string Apply(const rpc::TFDJSONDeltas& list) {
    auto marshalled = json::ParseJSONValue(json::ToJSON(*list.ToJSON()));
    rpc::TDSArgument argument = std::move(marshalled);
    return ApplyArgument(argument);
  }
  std::string ApplyArgument(rpc::TDSArgument& argument) {
    try {
      TCorvalisWS module(FDatabase);
      module.ApplyChanges(rpc::TDSParamTraits<rpc::TFDJSONDeltas>::From(argument));
    } catch (const std::exception& error) {
      return error.what();
    }
    return "";
  }
  std::string ApplyTable(const db::TMemTable& table, const std::string& name = "tMenuDesenv") {
    rpc::TFDJSONDeltas list;
    list.Add(name, table);
    return Apply(list);
  }
  std::string ApplyEntryText(const std::string& text) {
    auto argument = db::WriteMarshalledList("TFDJSONDeltas", {{"tMenuDesenv", text}});
    rpc::TDSArgument value = std::move(argument);
    return ApplyArgument(value);
  }

  // The table as stored: "codigo|descricao|check|obs|extra|resize" per row, by codigo.
  std::vector<std::string> Stored() {
    db::TDatabaseConnection connection(FDb->Params());
    db::TQuery query(connection);
    query.SetSQL({"select codigo, descricao, mig_xe102_check, mig_xe102_obs, err_extraoptions, err_resize",
                  "from corvalis.menu_desenv order by codigo"});
    query.AddFieldDef({.Name = "CODIGO", .DataType = db::ftFMTBcd, .Precision = 38, .Scale = 38});
    query.AddFieldDef({.Name = "DESCRICAO", .DataType = db::ftString, .Size = 50});
    query.AddFieldDef({.Name = "MIG_XE102_CHECK", .DataType = db::ftBCD, .Precision = 1});
    query.AddFieldDef({.Name = "MIG_XE102_OBS", .DataType = db::ftString, .Size = 80});
    query.AddFieldDef({.Name = "ERR_EXTRAOPTIONS", .DataType = db::ftBCD, .Precision = 1});
    query.AddFieldDef({.Name = "ERR_RESIZE", .DataType = db::ftBCD, .Precision = 1});
    query.Open();
    std::vector<std::string> rows;
    for (query.First(); !query.Eof(); query.Next()) {
      std::string row;
      for (int i = 0; i < query.FieldCount(); ++i) {
        if (i) row += '|';
        row += query.Fields(i).IsNull() ? std::string("null") : query.Fields(i).AsString();
      }
      rows.push_back(row);
    }
    return rows;
  }

  std::unique_ptr<BackendDatabase> FDb;
  db::ConnectionParams FDatabase;  // what the next instance connects with
};

TEST_P(MenuTest, ListHoldsTheDeclaredColumnsAndTheModulesLiveRows) {
  const auto stored = GetMenu("FISCAL");
  ASSERT_EQ(stored.Tables.size(), 1u);
  const auto& table = stored.Tables[0];
  EXPECT_EQ(table.Name, "tMenuDesenv");
  ASSERT_EQ(table.Columns.size(), 26u);  // the extra column OBSERVACAO is not handed out
  const auto& fields = TCorvalisWS::MenuFields();
  for (std::size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(table.Columns[i].Name, fields[i].Name);
  const struct {
    std::size_t Index;
    db::TFDDataType Type;
    int Size, Precision, Scale;
    bool ReadOnly;
    std::uint8_t Options;
  } columns[] = {
      {0, db::TFDDataType::dtFmtBCD, 0, 38, 38, false, db::coAllowNull | db::coInWhere | db::coInKey},
      {1, db::TFDDataType::dtAnsiString, 50, 0, 0, true, db::coAllowNull | db::coReadOnly},
      {12, db::TFDDataType::dtBCD, 0, 1, 0, true, db::coAllowNull | db::coReadOnly},
      {17, db::TFDDataType::dtDateTime, 0, 0, 0, true, db::coAllowNull | db::coReadOnly},
      {22, db::TFDDataType::dtBCD, 0, 1, 0, false, db::coAllowNull | db::coInUpdate},
      {23, db::TFDDataType::dtAnsiString, 80, 0, 0, false, db::coAllowNull | db::coInUpdate},
  };
  for (const auto& c : columns) {
    SCOPED_TRACE(table.Columns[c.Index].Name);
    EXPECT_EQ(table.Columns[c.Index].DataType, c.Type);
    EXPECT_EQ(table.Columns[c.Index].Size, c.Size);
    EXPECT_EQ(table.Columns[c.Index].Precision, c.Precision);
    EXPECT_EQ(table.Columns[c.Index].Scale, c.Scale);
    EXPECT_EQ((table.Columns[c.Index].Attributes & db::caReadOnly) != 0, c.ReadOnly);
    EXPECT_EQ(table.Columns[c.Index].Options, c.Options);
  }

  auto client = ClientTable("FISCAL");
  std::vector<std::string> rows;
  for (client->First(); !client->Eof(); client->Next())
    rows.push_back(client->FieldByName("CODIGO").AsString() + " " + client->FieldByName("DESCRICAO").AsString() + " " +
                   client->FieldByName("DATA_CRIACAO").AsString() + " " +
                   client->FieldByName("MIG_XE102_OBS").AsString());
  std::sort(rows.begin(), rows.end());
  // Obsolete (4) and unknown-state (5) entries and the other module's are not there.
  EXPECT_EQ(rows, (std::vector<std::string>{"1 Cadastros 2015-03-02 09:00:00 ",
                                            "2 Cadastro de NCM 2015-03-02 09:30:15 Migração concluída",
                                            "3 Benefícios de ICMS  "}));
}

TEST_P(MenuTest, StreamedListEqualsTheListOfValues) {
  // Many rows (several zlib and Base64 pieces), text the Ansi code page cannot hold, nulls,
  // decimals and dates; GetMenuJSON compares the two forms byte for byte.
  std::string insert =
      "INSERT INTO {s}menu_desenv (codigo, descricao, pai, tipo, dll, form, modulo, obsoleto,"
      " data_criacao, data_quarentena, mig_xe102_obs, err_resize) VALUES ";
  for (int i = 0; i < 3000; ++i) {
    if (i > 0) insert += ",";
    const std::string n = std::to_string(100 + i);
    insert += "(" + n + ", 'Opção 𝄞 " + n + " — ação', " + (i % 3 ? "NULL" : n) + ", " + std::to_string(i % 10) +
              ", 'lib" + n + ".dll', 'TForm" + n + "', 'MUITOS', 0, '20" + std::to_string(10 + i % 15) + "-0" +
              std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10) + " 0" + std::to_string(i % 10) + ":30:1" +
              std::to_string(i % 10) + "', NULL, " + (i % 2 ? "'ü€'" : "NULL") + ", " + std::to_string(i % 2) + ")";
  }
  FDb->Run(insert + ";");
  for (const char* modulo : {"MUITOS", "FISCAL", "NENHUM"}) {
    SCOPED_TRACE(modulo);
    const auto stored = GetMenu(modulo);
    EXPECT_EQ(stored.Tables.at(0).Rows.size(), std::string(modulo) == "MUITOS"   ? 3000u
                                               : std::string(modulo) == "FISCAL" ? 3u
                                                                                 : 0u);
  }
}

// The shipped schema takes an entry whose OBSOLETO is null, and such an entry is never handed
// out; one that leaves OBSOLETO out gets 0 and is.
TEST_P(MenuTest, TheShippedSchemaTakesANullObsoleto) {
  BackendDatabase shipped(GetParam());
  shipped.CreateSchema();
  shipped.Run(
      "INSERT INTO {s}menu_desenv (codigo, descricao, modulo, obsoleto) VALUES (1, 'Sem situação', 'FISCAL', NULL);"
      "INSERT INTO {s}menu_desenv (codigo, descricao, modulo) VALUES (2, 'Cadastros', 'FISCAL');");
  FDatabase = shipped.Params();
  const auto stored = GetMenu("FISCAL");
  ASSERT_EQ(stored.Tables.at(0).Rows.size(), 1u);
  auto client = ClientTable("FISCAL");
  EXPECT_FALSE(Locate(*client, 1));
  EXPECT_TRUE(Locate(*client, 2));
}

TEST_P(MenuTest, EmptyModuleGivesMetadataWithoutRows) {
  for (const char* modulo : {"NENHUM", ""}) {
    SCOPED_TRACE(modulo);
    const auto stored = GetMenu(modulo);
    EXPECT_EQ(stored.Tables.at(0).Columns.size(), 26u);
    EXPECT_TRUE(stored.Tables.at(0).Rows.empty());
  }
}

TEST_P(MenuTest, QueryRunsWhenTheListIsWrittenNotBefore) {
  TCorvalisWS module(FDatabase);
  auto list = module.GetMenuDesenv("VENDAS");
  EXPECT_EQ(module.tMenuDesenv.SQLText(),
            "select * \n  from corvalis.menu_desenv\n  where obsoleto = 0\nand modulo = :modulo\n");
  EXPECT_FALSE(module.FDConnection.Connected());
  EXPECT_FALSE(module.tMenuDesenv.Active());
  FDb->Run("INSERT INTO {s}menu_desenv (codigo, modulo, obsoleto) VALUES (7, 'VENDAS', 0);");
  const auto text = json::ToJSON(*list->ToJSON());
  EXPECT_FALSE(module.tMenuDesenv.Active());  // closed again after writing
  const auto entries = db::ReadMarshalledList(*json::ParseJSONValue(text));
  EXPECT_EQ(db::DecodeFDJSONStream(entries.at(0).Text).Tables.at(0).Rows.size(), 2u);
  EXPECT_EQ(
      text.rfind(
          R"({"type":"Data.FireDACJSONReflect.TFDJSONDataSets","id":1,"fields":{"FDataSets":{"type":"System.JSON.TJSONObject","id":2,)",
          0),
      0u);
}

TEST_P(MenuTest, ClientEditsRoundTrip) {
  auto client = ClientTable("FISCAL");
  ASSERT_TRUE(Locate(*client, 2));
  client->Edit();
  client->FieldByName("MIG_XE102_OBS").SetAsString("Revisar ação");
  client->FieldByName("MIG_XE102_CHECK").SetAsInteger(0);
  client->Post();
  ASSERT_TRUE(Locate(*client, 3));
  client->Delete();
  ASSERT_EQ(ApplyTable(*client), "");
  EXPECT_EQ(Stored(), (std::vector<std::string>{"1|Cadastros|0|null|0|0", "2|Cadastro de NCM|0|Revisar ação|0|0",
                                                "4|Relatório antigo|0|null|0|0", "5|Sem situação|0|null|0|0",
                                                "6|Pedidos|0|null|0|0"}));
}

TEST_P(MenuTest, OnlyChangedUpdateColumnsAreWrittenAtTheOldKey) {
  auto client = ClientTable("FISCAL", true);
  ASSERT_TRUE(Locate(*client, 1));
  client->Edit();
  client->FieldByName("CODIGO").SetAsInteger(99);              // does not move the row
  client->FieldByName("DESCRICAO").SetAsString("Outro nome");  // not an update column
  client->FieldByName("ERR_RESIZE").SetAsInteger(1);
  client->Post();
  // A change made meanwhile to another update column survives: it is not in the statement.
  FDb->Run("UPDATE {s}menu_desenv SET err_extraoptions = 1 WHERE codigo = 1;");
  ASSERT_EQ(ApplyTable(*client), "");
  EXPECT_EQ(Stored().at(0), "1|Cadastros|0|null|1|1");
}

TEST_P(MenuTest, FailingRowsRollBackEverythingAndAreListed) {
  auto client = ClientWithTwoStaleChanges();
  const auto before = Stored();
  EXPECT_EQ(ApplyTable(*client),
            "Error Message: EDatabaseError Update command affected 0 rows instead of 1\r\n"
            "EDatabaseError Delete command affected 0 rows instead of 1\r\n");
  EXPECT_EQ(Stored(), before);  // row 1's update was rolled back with them
}

TEST_P(MenuTest, InsertWritesOnlyTheUpdateColumnsAndFailsWithoutAKey) {
  auto client = ClientTable("FISCAL");
  client->Append();
  client->FieldByName("MIG_XE102_OBS").SetAsString("novo");
  client->Post();
  const auto before = Stored();
  const std::string message = ApplyTable(*client);
  // CODIGO is no update column, so the insert lacks the key the table requires.
  EXPECT_EQ(message.rfind("Error Message: EDatabaseError ", 0), 0u) << message;
  EXPECT_EQ(message.substr(message.size() - 2), "\r\n");
  EXPECT_EQ(Stored(), before);
}

TEST_P(MenuTest, ListsThatChangeNothing) {
  const auto before = Stored();
  rpc::TDSArgument nothing;
  EXPECT_EQ(ApplyArgument(nothing), "Error Message: Cannot read. List is nil");
  auto empty = db::WriteMarshalledList("TFDJSONDeltas", {});
  rpc::TDSArgument emptyArgument = std::move(empty);
  EXPECT_EQ(ApplyArgument(emptyArgument), "");

  auto client = ClientTable("FISCAL");
  ASSERT_TRUE(Locate(*client, 1));
  client->Edit();
  client->FieldByName("ERR_RESIZE").SetAsInteger(1);
  client->Post();
  EXPECT_EQ(ApplyTable(*client, "tmenudesenv"), "");  // another name: ignored
  EXPECT_EQ(ApplyTable(*client, "tMenuDesenv2"), "");
  EXPECT_EQ(Stored(), before);
}

TEST_P(MenuTest, CorruptListsAreRefusedAndWriteNothing) {
  const auto before = Stored();
  auto client = ClientTable("FISCAL");
  ASSERT_TRUE(Locate(*client, 1));
  client->Edit();
  client->FieldByName("ERR_RESIZE").SetAsInteger(1);
  client->Post();
  const std::string stream = db::WriteFDBinary(db::FDDeltaOfMemTable(*client, "tMenuDesenv"));
  const std::string good = text::EncodeBase64Lines(db::Deflate(stream));
  ASSERT_EQ(ApplyEntryText(good), "");  // the uncorrupted entry applies
  FDb->Run("UPDATE {s}menu_desenv SET err_resize = 0 WHERE codigo = 1;");

  const std::size_t streamLimit = TCorvalisWS::DeltaLimits.StreamBytes;
  const std::string bomb = text::EncodeBase64Lines(db::Deflate(std::string(streamLimit + 1, '\0')));
  const std::string bombMessage = "Error Message: Decompressed stream larger than " + std::to_string(streamLimit);
  const struct {
    const char* Name;
    std::string Text;
    const char* Message;
  } cases[] = {
      {"bad Base64", "AB$D", "Error Message: Invalid Base64 text"},
      {"bad zlib", text::EncodeBase64Lines("not compressed at all"), "Error Message: Damaged compressed stream"},
      {"cut zlib", text::EncodeBase64Lines(db::Deflate(stream).substr(0, 40)),
       "Error Message: Compressed stream ends early"},
      {"bomb", bomb, bombMessage.c_str()},
      {"truncated stream", text::EncodeBase64Lines(db::Deflate(stream.substr(0, stream.size() / 2))),
       "Error Message: Invalid binary storage stream: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string message = ApplyEntryText(c.Text);
    EXPECT_EQ(message.rfind(c.Message, 0), 0u) << message;
  }
  rpc::TDSArgument notAList = std::make_unique<json::TJSONString>("x");
  EXPECT_EQ(ApplyArgument(notAList), "Error Message: Cannot read the list: no marshalled object with \"fields\"");
  EXPECT_EQ(Stored(), before);
}

// Streams that claim far more than they hold once compressed: each is refused by its limit or
// (unchanged rows) read without keeping its rows, within the memory given, writing nothing.
TEST_P(MenuTest, DeltaBombsStayWithinTheirBoundsAndWriteNothing) {
  const auto before = Stored();
  const auto entry = [](const std::string& stream) { return text::EncodeBase64Lines(db::Deflate(stream)); };
  const struct {
    const char* Name;
    std::string Text;
    const char* Message;  // "" for success
    double MaxMiB;        // the test's own peak rise, the entry's decoded bytes included
  } cases[] = {
      {"400,000 empty tables", entry(testing::EmptyTablesStream(400000)),
       "Error Message: Invalid binary storage stream: more tables than the limit allows", 64},
      {"400,000 unchanged rows", entry(testing::UnchangedRowsStream(400000)), "", 64},
      {"1,000,000 unchanged rows", entry(testing::UnchangedRowsStream(1000000)),
       "Error Message: Decompressed stream larger than", 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const testing::TPeakMemory peak;
    const std::string message = ApplyEntryText(c.Text);
    EXPECT_EQ(message.rfind(c.Message, 0), 0u) << message;
    if (!*c.Message) {
      EXPECT_EQ(message, "");
    }
    if (testing::kPeakMemoryMeaningful) {
      EXPECT_LE(peak.RiseMiB(), c.MaxMiB);
    }
    std::printf("[ figures  ] %s: %zu bytes of Base64, peak +%.1f MiB\n", c.Name, c.Text.size(), peak.RiseMiB());
  }
  EXPECT_EQ(Stored(), before);
}

// A list of 16 entries, each a stream of 8 MB holding one 8,000,000-character text: each entry
// is let go before the next is decoded, and the call decodes no more than its budget. A text
// meant for MIG_XE102_OBS fails its row (the column holds 80) and ends the call at once.
TEST_P(MenuTest, ManyLargeEntriesStayWithinTheDecodeBudget) {
  const auto before = Stored();
  const struct {
    const char* Column;
    std::string Message;
  } cases[] = {
      {"DESCRICAO",
       "Error Message: Invalid binary storage stream: more decoded bytes than the limit allows at offset 0"},
      {"MIG_XE102_OBS",
       "Error Message: EDatabaseError Value too long for MIG_XE102_OBS: 8000000 characters where the column holds "
       "80\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Column);
    auto client = ClientTable("FISCAL", true);
    ASSERT_TRUE(Locate(*client, 1));
    client->Edit();
    client->FieldByName(c.Column).SetAsString(std::string(8000000, 'x'));
    client->Post();
    rpc::TFDJSONDeltas list;
    for (int i = 0; i < 16; ++i) list.Add("tMenuDesenv", *client);
    client.reset();
    const auto body = json::ToJSON(*list.ToJSON());
    const testing::TPeakMemory peak;
    EXPECT_EQ(Apply(list), c.Message);
    if (testing::kPeakMemoryMeaningful) {
      EXPECT_LE(peak.RiseMiB(), 64.0);
    }
    std::printf("[ figures  ] 16 entries of 8,000,000 characters in %s: %zu bytes, peak +%.1f MiB\n", c.Column,
                body.size(), peak.RiseMiB());
  }
  EXPECT_EQ(Stored(), before);
}

// A text wider, in characters, than its declared column (MIG_XE102_OBS holds 80) fails its row
// as a database with declared widths would, on SQLite too: every row is tried, none is stored.
TEST_P(MenuTest, ValuesWiderThanTheirColumnFailTheirRows) {
  std::string widest;
  for (int i = 0; i < 80; ++i) widest += "ç";  // 80 characters in 160 bytes
  const auto tooLong = [](int characters) {
    return "EDatabaseError Value too long for MIG_XE102_OBS: " + std::to_string(characters) +
           " characters where the column holds 80\r\n";
  };
  const struct {
    const char* Name;
    std::string Value;
    std::string Message;
  } cases[] = {
      {"81 characters", widest + "a", "Error Message: " + tooLong(81) + tooLong(81) + tooLong(81)},
      {"200 characters", std::string(200, 'x'), "Error Message: " + tooLong(200) + tooLong(200) + tooLong(200)},
      {"80 characters", widest, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto client = ClientTable("FISCAL");
    for (const int codigo : {1, 2}) {
      ASSERT_TRUE(Locate(*client, codigo));
      client->Edit();
      client->FieldByName("MIG_XE102_OBS").SetAsString(c.Value);
      client->Post();
    }
    if (!c.Message.empty()) {
      client->Append();  // an insert is held to the same width
      client->FieldByName("MIG_XE102_OBS").SetAsString(c.Value);
      client->Post();
    }
    const auto before = Stored();
    EXPECT_EQ(ApplyTable(*client), c.Message);
    if (c.Message.empty()) {
      EXPECT_EQ(Stored().at(0), "1|Cadastros|0|" + widest + "|0|0");
    } else {
      EXPECT_EQ(Stored(), before);
    }
  }
}

// Only a call that writes rows counts as a change of the data: one that writes nothing keeps
// the kept replies.
TEST_P(MenuTest, OnlyACallThatWritesRowsChangesTheDataState) {
  TFiscalDataState state(FDb->Params(), true);
  const auto before = state();
  ASSERT_TRUE(before);
  auto unchanged = ClientTable("FISCAL", true);
  ASSERT_EQ(ApplyTable(*unchanged), "");
  ASSERT_TRUE(Locate(*unchanged, 1));
  unchanged->Edit();
  unchanged->FieldByName("DESCRICAO").SetAsString("Outro nome");  // no update column
  unchanged->Post();
  ASSERT_EQ(ApplyTable(*unchanged), "");
  EXPECT_EQ(state(), before);
  auto changed = ClientTable("FISCAL");
  ASSERT_TRUE(Locate(*changed, 1));
  changed->Edit();
  changed->FieldByName("ERR_RESIZE").SetAsInteger(1);
  changed->Post();
  ASSERT_EQ(ApplyTable(*changed), "");
  EXPECT_NE(state(), before);
}

// Under the README's least-privilege grants, on the shipped schema and on one brought up to
// date by the upgrade script: ApplyChanges writes, and the change mark of the fiscal tables
// (run with its owner's rights) raises the count once for the whole call.
TEST_P(MenuTest, TheChangeMarkWorksUnderLeastPrivilegeOncePerCall) {
  if (!FDb->IsPg()) GTEST_SKIP() << "PostgreSQL's grants";
  for (const bool upgraded : {false, true}) {
    SCOPED_TRACE(upgraded ? "upgraded" : "shipped");
    auto shipped = std::make_unique<BackendDatabase>(GetParam());
    shipped->CreateSchema();
    if (upgraded) shipped->Run(testing::SchemaScript("postgresql-upgrade.sql"));
    shipped->Run(
        "INSERT INTO corvalis.menu_desenv (codigo, descricao, modulo) "
        "SELECT i, 'linha', 'FISCAL' FROM generate_series(1, 40) AS i;");
    const std::string role = shipped->Pg().Name() + "_ws";
    const std::string admin = testing::PgTestDatabase::AdminConnInfo();
    testing::RunPgScript(admin, "DROP ROLE IF EXISTS " + role + "; CREATE ROLE " + role + " LOGIN PASSWORD 'ws-pw';");
    shipped->Run("GRANT USAGE ON SCHEMA corvalis TO " + role + "; GRANT SELECT ON ALL TABLES IN SCHEMA corvalis TO " +
                 role + "; GRANT INSERT, UPDATE, DELETE ON corvalis.menu_desenv TO " + role + ";");
    FDatabase = shipped->Params();
    FDatabase["User_Name"] = role;
    FDatabase["Password"] = "ws-pw";
    const auto count = [&] {
      db::TDatabaseConnection connection(shipped->Params());
      db::TQuery query(connection);
      query.SetSQL({"select n from corvalis.fiscal_changes"});
      query.AddFieldDef({.Name = "N", .DataType = db::ftLargeint});
      query.Open();
      return query.Fields(0).AsString();
    };
    const std::string before = count();
    auto client = ClientTable("FISCAL");
    for (client->First(); !client->Eof(); client->Next()) {
      client->Edit();
      client->FieldByName("MIG_XE102_OBS").SetAsString("revisado");
      client->Post();
    }
    EXPECT_EQ(ApplyTable(*client), "");
    EXPECT_EQ(count(), std::to_string(std::stoll(before) + 1));
    shipped.reset();  // its grants go with it
    testing::RunPgScript(admin, "DROP ROLE IF EXISTS " + role + ";");
  }
}

TEST_P(MenuTest, TransactionThatCannotStartFailsWithoutPrefix) {
  db::ConnectionParams params = FDb->Params();
  if (FDb->IsPg()) params["Port"] = "1";  // nothing listens there
  else params["Database"] = "/nonexistent-folder/corvalis.db";
  FDatabase = params;
  const std::string message = Apply(rpc::TFDJSONDeltas());
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(message.find("Error Message: "), std::string::npos) << message;
}

// The journal order is 1, 2, 3; the stream's rows are written in the reverse order.
TEST_P(MenuTest, ChangesFollowTheJournalNotTheRowOrder) {
  auto client = ClientWithTwoStaleChanges();
  db::TFDStorage delta = db::FDDeltaOfMemTable(*client, "tMenuDesenv");
  ASSERT_EQ(delta.Changes.size(), 3u);
  std::reverse(delta.Tables.at(0).Rows.begin(), delta.Tables.at(0).Rows.end());
  const auto entry = [](const db::TFDStorage& storage) {
    return text::EncodeBase64Lines(db::Deflate(db::WriteFDBinary(storage)));
  };
  EXPECT_EQ(ApplyEntryText(entry(delta)),
            "Error Message: EDatabaseError Update command affected 0 rows instead of 1\r\n"
            "EDatabaseError Delete command affected 0 rows instead of 1\r\n");
  delta.Changes.clear();  // no journal: row order
  EXPECT_EQ(ApplyEntryText(entry(delta)),
            "Error Message: EDatabaseError Delete command affected 0 rows instead of 1\r\n"
            "EDatabaseError Update command affected 0 rows instead of 1\r\n");
}

// Every step of the transaction failing on purpose, pooled and not: the reply names the
// database's message as the rules for that step say, nothing is written, and the next call
// (on the pooled session, when there is one) works on a clean connection.
TEST_P(MenuTest, EveryFailingStepIsReportedAndLeavesNothingBehind) {
  using db::TDatabaseStep;
  struct Case {
    const char* Name;
    std::vector<TDatabaseStep> Failing;
    std::string Message;
    bool Timeout = false;  // the step runs out of time: the connection is broken
  } cases[] = {
      {"open", {TDatabaseStep::Open}, "injected open failure"},
      {"begin", {TDatabaseStep::Begin}, "injected begin failure"},
      {"execute",
       {TDatabaseStep::Execute},
       "Error Message: EDatabaseError injected execute failure\r\nEDatabaseError injected execute failure\r\n"},
      {"commit", {TDatabaseStep::Commit}, "Error Message: injected commit failure"},
      {"commit and rollback",
       {TDatabaseStep::Commit, TDatabaseStep::Rollback},
       "Error Message: injected commit failure\r\nRollback failed: injected rollback failure"},
      {"row and rollback",
       {TDatabaseStep::Execute, TDatabaseStep::Rollback},
       "Error Message: EDatabaseError injected execute failure\r\nEDatabaseError injected execute failure\r\n"
       "Rollback failed: injected rollback failure"},
      // A statement that times out ends the apply: no further row is tried on the dead session,
      // and dropping it is the rollback.
      {"execute times out", {TDatabaseStep::Execute}, "Error Message: injected execute failure", true},
  };
  for (const bool pooled : {false, true}) {
    db::ConnectionParams params = FDb->Params();
    if (pooled) params["Pooled"] = "true";
    FDatabase = params;
    db::TConnectionPool::Instance().Clear();
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (pooled ? " (pooled)" : ""));
      auto client = ClientTable("FISCAL");
      for (const int codigo : {1, 2}) {
        ASSERT_TRUE(Locate(*client, codigo));
        client->Edit();
        client->FieldByName("MIG_XE102_OBS").SetAsString("changed");
        client->Post();
      }
      const auto before = Stored();
      {
        corvalis::testing::TFaultEnv faults;
        db::TScopedDatabaseEnv scope(faults);
        for (const auto step : c.Failing) faults.FailFrom(step, 1, c.Timeout);
        EXPECT_EQ(ApplyTable(*client), c.Message);
      }
      EXPECT_EQ(Stored(), before);
      EXPECT_EQ(db::TDatabaseConnection::InUseCount(), 0);
      EXPECT_EQ(ApplyTable(*client), "");  // the session handed out next is clean
      EXPECT_NE(Stored(), before);
      FDb->Run("UPDATE {s}menu_desenv SET mig_xe102_obs = NULL WHERE codigo IN (1, 2);");
      if (pooled) {
        EXPECT_LE(db::TConnectionPool::Instance().TotalCount(params), 1);
      }
    }
    db::TConnectionPool::Instance().Clear();
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, MenuTest, ::testing::ValuesIn(corvalis::testing::kBackends));

}  // namespace
}  // namespace corvalis::services
