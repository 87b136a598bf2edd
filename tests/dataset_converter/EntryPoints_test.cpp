/*
 * Drives the call chain that starts at TConverter::New, binds a dataset or a JSON value, and then
 * exports or imports. It checks the messages for a missing source, the moment at which an owned
 * source is destroyed, and the state a converter keeps between calls. Ownership is observed
 * through probe sources that raise a counter in their destructors: an owned source must die when
 * another one is bound or when the converter is released, and a source that is not owned must
 * survive both.
 */
#include <gtest/gtest.h>

#include "TestTables.h"
#include "dataset_converter/Converter.h"
#include "dataset_converter/DataSetConverter.h"
#include "dataset_converter/DataSetConverterException.h"
#include "dataset_converter/JSONConverter.h"
#include "platform/json/JSONParser.h"
#include "platform/json/JSONWriter.h"

namespace corvalis::dataset_converter {
namespace {

using namespace testing;
using namespace corvalis::db;

// Sources whose destruction the tests can see.
struct TProbeTable : TMemTable {
  // The counter is held by reference and written in the destructor, so it must outlive the probe;
  // the tests declare it first. The single row gives exports something to return.
  explicit TProbeTable(int& deaths) : TMemTable({Def("A", ftInteger)}), FDeaths(deaths) {
    Open();
    AppendRow({1});
  }
  ~TProbeTable() override { ++FDeaths; }
  int& FDeaths;
};

struct TProbeObject : json::TJSONObject {
  // Holds {"a":5}, and counts its destruction in the same way as the table probe.
  explicit TProbeObject(int& deaths) : FDeaths(deaths) { AddPair("a", std::make_unique<json::TJSONNumber>(5)); }
  ~TProbeObject() override { ++FDeaths; }
  int& FDeaths;
};

struct TProbeArray : json::TJSONArray {
  explicit TProbeArray(int& deaths) : FDeaths(deaths) { Add(std::make_unique<json::TJSONObject>()); }
  ~TProbeArray() override { ++FDeaths; }
  int& FDeaths;
};

// Returns "no error" when the call succeeds, so a missing exception shows up as a text mismatch.
// Exceptions of other types pass through and fail the test.
template <class F>
std::string MessageOf(F&& call) {
  try {
    call();
  } catch (const EDataSetConverterException& e) {
    return e.what();
  }
  return "no error";
}

TEST(EntryPoints, MissingSourcesFailWithTheirMessages) {
  auto table = Table({Def("A", ftInteger)});
  EXPECT_EQ(MessageOf([] { TConverter::New()->ForDataSet()->ExportAllRecords(); }), "DataSet Uninformed.");
  EXPECT_EQ(MessageOf([] { TConverter::New()->ForDataSet()->ExportCurrentRecord(); }), "DataSet Uninformed.");
  // Binding a null pointer must give the same message as binding nothing.
  EXPECT_EQ(MessageOf([] { TConverter::New()->ForDataSet(nullptr)->ExportAllRecords(); }), "DataSet Uninformed.");
  EXPECT_EQ(MessageOf([&] { TConverter::New()->ForJSON()->ImportAppend(table.get()); }), "JSON Value Uninformed.");
  EXPECT_EQ(MessageOf([&] { TConverter::New()->ForJSON()->ImportEdit(table.get()); }), "JSON Value Uninformed.");
  // The imports must fail before they touch the target: no row is added and no edit is left open.
  EXPECT_EQ(table->RecordCount(), 0);
  EXPECT_EQ(table->State(), TDataSetState::dsBrowse);
}

TEST(EntryPoints, ChainExportsAndLeavesANotOwnedQueryAlive) {
  int deaths = 0;
  // This table lives on the stack, so a converter that took ownership by default would delete an
  // object it must not delete.
  TProbeTable query(deaths);
  auto array = TConverter::New()->ForDataSet(&query)->ExportAllRecords();
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(json::ToJSON(*array), R"([{"a":1}])");
  EXPECT_EQ(json::ToJSON(*TConverter::New()->ForDataSet(&query, false)->ExportCurrentRecord()), R"({"a":1})");
  EXPECT_EQ(deaths, 0);
  query.EmptyDataSet();
  EXPECT_EQ(TConverter::New()->ForDataSet(&query)->ExportAllRecords(), nullptr);  // no rows: no array, no error
}

// Each of the first two counters serves two probes in turn, so 1 means that the first probe is
// gone and 2 that both are.
TEST(EntryPoints, OwnedDataSetIsFreedOnReleaseAndOnRebinding) {
  int first = 0, second = 0, kept = 0;
  TProbeTable notOwned(kept);
  {
    auto converter = TConverter::New()->ForDataSet(new TProbeTable(first), true);
    EXPECT_EQ(first, 0);
    converter->Attach(new TProbeTable(second), true);  // re-binding frees the owned one
    EXPECT_EQ(first, 1);
    converter->Attach(&notOwned);
    EXPECT_EQ(second, 1);
    // Passing a unique_ptr hands over ownership without the flag.
    converter->Attach(std::make_unique<TProbeTable>(second));
    converter->Attach(&notOwned, false);
    EXPECT_EQ(second, 2);
  }
  {
    auto converter = TDataSetConverter::New()->Attach(std::make_unique<TProbeTable>(first));
    // Still 1 from the block above: the newly bound probe has to live as long as its converter.
    EXPECT_EQ(first, 1);
  }
  EXPECT_EQ(first, 2);  // released with the converter
  EXPECT_EQ(kept, 0);
}

TEST(EntryPoints, OwnedJsonValuesAreFreedOnReleaseAndOnRebinding) {
  int arrayDeaths = 0, objectDeaths = 0, keptDeaths = 0;
  TProbeObject kept(keptDeaths);
  {
    auto converter = TConverter::New()->ForJSON(new TProbeArray(arrayDeaths), true);
    converter->Attach(new TProbeObject(objectDeaths), true);  // an owned array freed at the second binding
    EXPECT_EQ(arrayDeaths, 1);
    EXPECT_EQ(objectDeaths, 0);
    converter->Attach(&kept);
    EXPECT_EQ(objectDeaths, 1);
    // The cast names the array overload; a bare nullptr would fit the object overload equally
    // well.
    converter->Attach(static_cast<json::TJSONArray*>(nullptr));
  }
  {
    auto converter = TConverter::New()->ForJSON(new TProbeObject(objectDeaths), true);
    auto second = converter;  // a second reference keeps it alive
    converter.reset();
    // The count of 1 comes from the first block. The second reference still holds the converter,
    // so the new object dies at the closing brace and brings it to 2.
    EXPECT_EQ(objectDeaths, 1);
  }
  EXPECT_EQ(objectDeaths, 2);
  {
    auto converter = TConverter::New()->ForJSON(&kept, false);
    // The assignment releases the first converter, which must leave the object alone because it
    // was bound as not owned.
    converter = TConverter::New()->ForJSON(&kept);
  }
  EXPECT_EQ(keptDeaths, 0);
}

TEST(EntryPoints, ImportAppendAndEditUseTheBoundValue) {
  auto table = Table({Def("A", ftInteger)}, {{1}, {2}});
  auto object = json::ParseJSONValue(R"({"a":9})");
  // The object is bound without ownership, so the parsed value must stay alive as long as the
  // converter uses it.
  auto converter = TConverter::New()->ForJSON(&object->As<json::TJSONObject>());
  converter->ImportAppend(table.get());
  EXPECT_EQ(table->RecordCount(), 3);
  // ImportEdit changes the current record, so the cursor is moved to record 1 first.
  table->First();
  converter->ImportEdit(table.get());
  EXPECT_EQ(table->RecordCount(), 3);
  EXPECT_EQ(table->Fields(0).AsInteger(), 9);
  converter->ImportAppend(nullptr);  // no dataset: nothing, no error
  EXPECT_EQ(table->RecordCount(), 3);

  auto array = json::ParseJSONValue(R"([{"a":7},{"a":8}])");
  // An array edits one record per element: 7 replaces the 9 in record 1 and 8 replaces the 2 in
  // record 2.
  TConverter::New()->ForJSON(&array->As<json::TJSONArray>())->ImportEdit(table.get());
  table->First();
  EXPECT_EQ(table->Fields(0).AsInteger(), 7);
  table->Next();
  EXPECT_EQ(table->Fields(0).AsInteger(), 8);
}

// The same converter is used for a failing edit and then for an append. If the edit mode outlived
// the exception, the append would overwrite a record and the count would stay at 2.
TEST(EntryPoints, AFailedImportEditResetsTheEditFlag) {
  auto table = Table({Def("A", ftInteger), Def("D", ftDate)}, {{1}, {2}});
  auto bad = json::ParseJSONValue(R"({"a":5,"d":"x"})");
  auto converter = TConverter::New()->ForJSON(&bad->As<json::TJSONObject>());
  EXPECT_THROW(converter->ImportEdit(table.get()), EDataSetConverterException);
  // The failed import leaves the table in its edit state, which the caller has to cancel.
  table->Cancel();
  auto good = json::ParseJSONValue(R"({"a":6})");
  converter->Attach(&good->As<json::TJSONObject>());
  converter->ImportAppend(table.get());
  EXPECT_EQ(table->RecordCount(), 3);  // appended, not edited
  table->Last();
  EXPECT_EQ(table->Fields(0).AsInteger(), 6);
}

// The identifiers are compared as literal text, so a change to one of them fails here.
TEST(EntryPoints, InterfaceIdentifiers) {
  EXPECT_EQ(IDataSetConverter::kIID, "{8D995E50-A1DC-4426-A603-762E1387E691}");
  EXPECT_EQ(IJSONConverter::kIID, "{1B020937-438E-483F-ACB1-44B8B2707500}");
  EXPECT_EQ(IConverter::kIID, "{52A3BE1E-5116-4A9A-A7B6-3AF0FCEB1D8E}");
}

}  // namespace
}  // namespace corvalis::dataset_converter
