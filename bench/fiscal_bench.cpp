// NCM/todos over the 10,000-row demo table, in process on an SQLite file: time and heap
// growth of each stage of a call on the converter's path (query, row objects, JSON text,
// releasing them), and of the streaming path (rows straight into the text); the two replies
// must be equal.
// Usage: fiscal_bench <demo SQLite file, as corvalis-ws --init-demo writes it> [calls, default 20]
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/json/JSONWriter.h"
#include "services/CorvalisFiscal.h"

using namespace corvalis;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }
double HeapMiB() {
  const auto info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / (1024 * 1024);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || !std::filesystem::exists(argv[1])) {
    std::fprintf(stderr, "usage: fiscal_bench <demo SQLite file> [calls]\n");
    return 2;
  }
  const db::ConnectionParams database = {{"DriverID", "SQLite"}, {"Database", argv[1]}};
  const int calls = argc == 3 ? std::max(1, std::atoi(argv[2])) : 20;
  double query = 0, rows = 0, text = 0, release = 0, heapQuery = 0, heapRows = 0, heapText = 0;
  double streamed = 0, streamRelease = 0, heapStreamed = 0;
  std::size_t bytes = 0;
  std::string converterBody, streamedBody;
  for (int i = 0; i < calls; ++i) {
    // The converter's path: the query's rows, row objects, then their text.
    double base = HeapMiB();
    auto start = Clock::now();
    auto module = std::make_unique<services::TCorvalisFiscal>(database);
    module->tNCM.ParamByName("todos_registros").SetAsInteger(1);
    module->tNCM.Open();
    query += Seconds(start);
    if (i == 0) heapQuery = HeapMiB() - base;  // the first call: node slabs are new then
    start = Clock::now();
    auto array = module->NCM("todos").ToJSONArray();  // the query is open: not run again
    rows += Seconds(start);
    if (i == 0) heapRows = HeapMiB() - base;
    start = Clock::now();
    std::string body = "{\"result\":[";
    json::AppendJSON(body, *array);
    body += "]}";
    text += Seconds(start);
    if (i == 0) heapText = HeapMiB() - base;
    bytes = body.size();
    if (i == 0) converterBody = body;
    start = Clock::now();
    array.reset();
    module.reset();
    std::string().swap(body);
    release += Seconds(start);

    // The streaming path: rows from the statement straight into the text.
    base = HeapMiB();
    start = Clock::now();
    module = std::make_unique<services::TCorvalisFiscal>(database);
    body = "{\"result\":[";
    module->NCM("todos").AppendJSON(body);
    body += "]}";
    streamed += Seconds(start);
    if (i == 0) heapStreamed = HeapMiB() - base;
    if (i == 0) streamedBody = body;
    start = Clock::now();
    module.reset();
    std::string().swap(body);
    streamRelease += Seconds(start);
  }
  const double total = query + rows + text + release;
  std::printf("NCM/todos in process: %zu bytes, one thread\n", bytes);
  std::printf("converter path: %.1f calls/s\n", calls / total);
  std::printf("  query %.1f ms, row objects %.1f ms, JSON text %.1f ms, release %.1f ms per call\n",
              1000 * query / calls, 1000 * rows / calls, 1000 * text / calls, 1000 * release / calls);
  std::printf("  heap in use after the query %.1f MiB, with the row objects %.1f MiB, with the text %.1f MiB\n",
              heapQuery, heapRows, heapText);
  std::printf("streaming path: %.1f calls/s\n", calls / (streamed + streamRelease));
  std::printf("  query and text %.1f ms, release %.1f ms per call; heap in use with the text %.1f MiB\n",
              1000 * streamed / calls, 1000 * streamRelease / calls, heapStreamed);
  if (converterBody != streamedBody) {
    std::printf("the two paths gave different replies\n");
    return 1;
  }
  std::printf("both paths gave the same reply, byte for byte\n");
  return 0;
}
