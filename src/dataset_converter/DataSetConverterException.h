#pragma once
// The converter's error: a plain exception with a message.
#include <stdexcept>

namespace corvalis::dataset_converter {

class EDataSetConverterException : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

}  // namespace corvalis::dataset_converter
