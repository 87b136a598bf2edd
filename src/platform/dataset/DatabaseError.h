#pragma once
// The data layer's error: impossible conversions, out-of-range values, writes to read-only
// fields, and the failures of database access (DatabaseConnection.h).
#include <stdexcept>

namespace corvalis::db {

class EDatabaseError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

}  // namespace corvalis::db
