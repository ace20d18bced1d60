#pragma once

#include <optional>

#include "base/time.h"
#include "mozaik/install.h"

namespace kl::mozaik {

// How far a job's DXF drawings are exported and whether its rooms changed since.
struct Drawings {
  int Plans = 0;
  int Elevations = 0;
  int Rooms = 0;                 // different room numbers among the drawings
  int Changed = 0;               // room files saved more than 60 seconds after the room's earliest drawing
  std::optional<Time> Exported;  // the latest drawing

  bool operator==(const Drawings&) const = default;
};

// Whether an .opt file of the job holds the optimizer's marker.
bool Optimized(const Job& job);

Drawings ExportedDrawings(const Job& job);

}  // namespace kl::mozaik
