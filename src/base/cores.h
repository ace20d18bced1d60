#pragma once

namespace kl {

// How many processors this process may run on: its affinity, not the machine's
// count, so that a process pinned to two cores does not start sixteen workers.
// At least 1.
unsigned usableCores();

}  // namespace kl
