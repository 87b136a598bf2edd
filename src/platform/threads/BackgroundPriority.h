#pragma once
// Work that must never take the processor from the requests being served (refusals of clients
// past their failure budget) runs on threads that lower their own scheduling priority: on an
// idle machine it runs at once, under load it waits for the served requests.

namespace corvalis::threads {

// The calling thread's nice value becomes kBackgroundNice (once per thread; later calls cost
// nothing). Raising it back would need privileges, so call it only on threads that do
// nothing else.
void EnterBackgroundPriority();

inline constexpr int kBackgroundNice = 19;

}  // namespace corvalis::threads
