/*
 * Raises a hardware_concurrency of 0 to 1, so the count stays positive.
 */
#include "platform/threads/CoreCount.h"

#include <algorithm>
#include <thread>

namespace corvalis::threads {

std::size_t CoreCount() { return std::max<std::size_t>(1, std::thread::hardware_concurrency()); }

}  // namespace corvalis::threads
