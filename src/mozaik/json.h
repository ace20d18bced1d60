/*
 * Turns jobs and their drawings into JSON objects through to_json overloads, which nlohmann's
 * library finds by argument-dependent lookup when such a value is assigned to a JSON value.
 */
#pragma once

#include <nlohmann/json.hpp>

#include "base/time.h"
#include "mozaik/drawings.h"
#include "mozaik/install.h"

// The records as the window page receives them, for nlohmann::json and ordered_json.
namespace kl::mozaik {

template <class Json>
void to_json(Json& out, const Job& job) {
  out = {{"name", job.Name},
         {"folder", job.Folder},
         {"modified", formatRFC3339Nano(job.Modified)},
         {"rooms", job.Rooms},
         {"current", job.Current}};
}

template <class Json>
void to_json(Json& out, const Drawings& d) {
  // A missing export time becomes null, so the key is present either way.
  out = {{"plans", d.Plans},
         {"elevations", d.Elevations},
         {"rooms", d.Rooms},
         {"changed", d.Changed},
         {"exported", d.Exported ? Json(formatRFC3339Nano(*d.Exported)) : Json(nullptr)}};
}

}  // namespace kl::mozaik
