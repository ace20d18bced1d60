#pragma once

#include <string>

#include "base/error.h"
#include "install/platform.h"

namespace kl::install {

// Whether the program starts with Windows: its Run entry is there and not switched off
// in Windows' own settings.
bool StartsWithWindows(const Platform& platform);

// Switches starting with Windows on (always for the installed copy) or off.
kl::Result<> SetStartsWithWindows(const Platform& platform, bool on);

// Starts the Mozaik button's keeper when this is the installed copy, no button runs
// and Mozaik is there. Failures are silent.
void EnsureWatcher(const Platform& platform);

// Makes the installed program at `program` start with Windows and starts its keeper now.
kl::Result<> watchMozaik(const Platform& platform, const std::string& program);

// Deletes the desktop and Start-menu shortcut that earlier versions made. Silent.
void removeOldShortcut(const Platform& platform);

// Deletes the program's Run entry. False when it is still there.
bool removeStartEntry(const Platform& platform);

}  // namespace kl::install
