#!/usr/bin/env bash
# Builds the binary storage reader's fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it for a bounded time, seeded with the shared streams.
# Usage: tools/fuzz.sh [seconds] [shared dir]. Exit status 0 when the run found nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shared=${2:-${CORVALIS_SHARED_DIR:-$(pwd)/../shared}}
out=build-fuzz
mkdir -p "$out/corpus"

sources=(
  src/platform/dataset/Bcd.cpp src/platform/dataset/DataSet.cpp src/platform/dataset/DateTime.cpp
  src/platform/storage/FDBinaryReader.cpp src/platform/storage/FDBinaryWriter.cpp src/platform/storage/FDStorage.cpp
  src/platform/storage/FDStorageDataSet.cpp src/platform/dataset/Field.cpp src/platform/dataset/FieldType.cpp
  src/platform/dataset/MemTable.cpp src/platform/memory/NodePool.cpp src/platform/text/Utf8.cpp src/platform/text/Windows1252.cpp tests/fuzz/FDBinary_fuzz.cpp
)
if [ ! -x "$out/fdbinary_fuzz" ] || [ -n "$(find "${sources[@]}" src/platform/dataset/*.h src/platform/storage/*.h src/platform/text/*.h src/platform/memory/*.h -newer "$out/fdbinary_fuzz" 2>/dev/null)" ]; then
  clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -Isrc \
    "${sources[@]}" -o "$out/fdbinary_fuzz" >"$out/build.log" 2>&1 || { tail -30 "$out/build.log"; exit 1; }
fi

status=0
# New inputs go to the first folder; the shared streams are read as seeds only.
"$out/fdbinary_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$out/" "$out/corpus" "$shared/fixtures/fdbinary" >"$out/run.log" 2>&1 ||
  status=$?
grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ *DONE)' "$out/run.log" || true
[ "$status" -eq 0 ] || grep -E "ERROR|SUMMARY|artifact" "$out/run.log" | head -20
exit $status
