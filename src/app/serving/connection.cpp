#include "app/serving/connection.h"

namespace kl::app::serving {

Yield yieldOrder(const Connection& c, Clock::time_point now) {
  using enum Connection::Phase;
  if (c.closed || c.pending || c.phase == running || (c.phase == writing && c.vouched && !c.thenReadBody)) {
    return kStays;
  }
  bool stalled = now - c.lastByte >= kStalled;
  Yield rank = 0;
  if (c.phase == next || c.phase == lingering)
    rank = c.vouched ? 1 : 0;
  else if (!stalled)
    rank = 3;
  else
    rank = c.vouched ? 2 : 0;
  constexpr int kRankShift = 58;  // below it, 2^58 ns of the steady clock: nine years
  auto since = static_cast<Yield>(c.lastByte.time_since_epoch().count()) & ((Yield{1} << kRankShift) - 1);
  return rank << kRankShift | since;
}

}  // namespace kl::app::serving
