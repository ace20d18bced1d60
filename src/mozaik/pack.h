#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "mozaik/install.h"

namespace kl::mozaik {

// Mozaik's shared data files (in lower case): packed from the install's Data folder,
// and wanted wherever they lie in a job folder.
inline constexpr std::array<std::string_view, 18> dataFiles = {
    "jobdat.dat",
    "pricing.dat",
    "optimizeruns.xml",
    "jobdata.db",
    "mozaikjob.uns",
    "labeldata.xml",
    "appdata.xml",
    "materials.dat",
    "hardware.dat",
    "materialtemplates.dat",
    "materialtemplatecategories.dat",
    "textures.dat",
    "texturegroups.dat",
    "pricingsettings.dat",
    "machines.dat",
    "drawers.dat",
    "doors.dat",
    "pricingtemplates.dat",
};

// Whether a file of the job goes in by its name alone.
bool wanted(std::string_view fileName);

// Whether a path relative to the job folder is an exported drawing: a DXF directly in
// DXFs\Plans or DXFs\Elevations.
bool drawing(std::string_view relativePath);

// The error for a job that packs larger than `limit` bytes.
Error tooLarge(const Job& job, std::uint64_t limit);

}  // namespace kl::mozaik
