#pragma once
// SQL scripts of schema/, built into the program.
namespace corvalis::host {
extern const char* const kSqliteSchema;
extern const char* const kSqliteDemoSample;
}  // namespace corvalis::host
