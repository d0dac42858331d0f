/*
 * Blocks the calling thread for fractional seconds, cut to whole microseconds.
 */
#include "util/sync.h"

#include <thread>

namespace kelo::util {
void dormir(double segundos) {
  if (segundos <= 0) return;
  std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(segundos * 1e6)));
}
}  // namespace kelo::util
