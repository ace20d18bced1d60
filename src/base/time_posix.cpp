/*
 * Asks the C library for the local time at that instant, so daylight saving is included.
 */
#include <ctime>

#include "base/time.h"

namespace kl {

std::chrono::seconds localOffset(Nanoseconds at) {
  using namespace std::chrono;
  std::time_t t = system_clock::to_time_t(time_point_cast<system_clock::duration>(floor<seconds>(at)));
  std::tm tm{};
  localtime_r(&t, &tm);
  return seconds(tm.tm_gmtoff);
}

}  // namespace kl
