#pragma once
// The number of cores the process may count on: every pool sized "one per core" asks here.
#include <cstddef>

namespace corvalis::threads {

// The hardware threads the system reports; 1 when it cannot tell.
std::size_t CoreCount();

}  // namespace corvalis::threads
