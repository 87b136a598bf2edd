#pragma once
// A table shaped like the NCM reference table: 9 columns, accented Portuguese descriptions of
// up to 1030 characters, date-times, decimals, about a third of the values null. Generated from
// a fixed seed, so every run measures the same data.
#include <memory>

#include "platform/dataset/MemTable.h"

std::unique_ptr<corvalis::db::TMemTable> MakeNcmTable(int rows);
