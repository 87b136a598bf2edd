// The NCM reply path: ExportAllRecords plus the JSON text, against building and serializing
// the same document with Boost.JSON from the same dataset readings. Prints the ratio of the
// median times (Boost.JSON / ours; 1.0 or more means ours is at least as fast).
//
// Both run in one process with repetitions in random interleaving, and malloc keeps freed
// memory (no trimming, no mmap for large blocks): otherwise whichever runs second inherits a
// grown heap and the figures measure the machine's page faults instead of the two libraries.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <malloc.h>

#include <cstdio>
#include <map>
#include <string>

#include "NcmTable.h"
#include "dataset_converter/Converter.h"
#include "dataset_converter/ConverterUtils.h"
#include "platform/json/JSONWriter.h"

using namespace corvalis;
using namespace corvalis::db;

namespace {

constexpr int kRows = 10000;

TMemTable& Ncm() {
  static auto table = MakeNcmTable(kRows);
  return *table;
}

void BM_CorvalisExportAndWrite(benchmark::State& state) {
  TMemTable& table = Ncm();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto array = dataset_converter::TConverter::New()->ForDataSet(&table)->ExportAllRecords();
    std::string text = json::ToJSON(*array);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// The same rows, the same readings and texts, into Boost.JSON's document.
boost::json::value BoostRow(TDataSet& table, const std::vector<std::string>& names) {
  boost::json::object object;
  object.reserve(static_cast<std::size_t>(table.FieldCount()));
  for (int i = 0; i < table.FieldCount(); ++i) {
    const TField& field = table.Fields(i);
    const std::string& name = names[static_cast<std::size_t>(i)];
    switch (field.DataType()) {
      case ftString:
        if (const auto* text = std::get_if<std::string>(&field.Value()))
          object.emplace(name, boost::json::string_view(*text));
        else object.emplace(name, "");
        break;
      case ftDateTime:
        if (field.IsNull()) object.emplace(name, nullptr);
        else {
          char text[19];
          object.emplace(name,
                         boost::json::string_view(dataset_converter::FormatJSONDateTime(field.AsDateTime(), text)));
        }
        break;
      case ftFMTBcd:
        if (field.IsNull()) object.emplace(name, nullptr);
        else object.emplace(name, field.AsBCD().ToDouble());
        break;
      default: break;
    }
  }
  return object;
}

void BM_BoostJsonBuildAndSerialize(benchmark::State& state) {
  TMemTable& table = Ncm();
  const json::TFormatSettings& settings = json::ProcessFormatSettings();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::vector<std::string> names;
    for (int i = 0; i < table.FieldCount(); ++i)
      names.push_back(dataset_converter::MemberName(table.Fields(i).FieldName(), settings));
    boost::json::array array;
    array.reserve(static_cast<std::size_t>(table.RecordCount()));
    const TBookmark bookmark = table.GetBookmark();
    for (table.First(); !table.Eof(); table.Next()) array.push_back(BoostRow(table, names));
    table.GotoBookmark(bookmark);
    std::string text = boost::json::serialize(array);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_CorvalisExportAndWrite)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(12);
BENCHMARK(BM_BoostJsonBuildAndSerialize)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(12);

class TRatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        FTimes[run.run_name.function_name] = run.GetAdjustedRealTime();
        FCpuTimes[run.run_name.function_name] = run.GetAdjustedCPUTime();
      }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> FTimes;
  std::map<std::string, double> FCpuTimes;
};

}  // namespace

int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.push_back(interleave.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  Ncm();  // built before anything is timed
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ours = reporter.FTimes.find("BM_CorvalisExportAndWrite");
  const auto boost = reporter.FTimes.find("BM_BoostJsonBuildAndSerialize");
  if (ours != reporter.FTimes.end() && boost != reporter.FTimes.end() && ours->second > 0) {
    std::printf("ratio (Boost.JSON time / ours, >= 1.0 means ours is at least as fast): %.2f\n",
                boost->second / ours->second);
    // CPU time is the steadier figure on a busy machine.
    std::printf("ratio of CPU times: %.2f\n",
                reporter.FCpuTimes["BM_BoostJsonBuildAndSerialize"] / reporter.FCpuTimes["BM_CorvalisExportAndWrite"]);
  }
  benchmark::Shutdown();
  return 0;
}
