/*
 * Fills the installer's platform table with this PC's registry, processes, shortcut folders and
 * file versions, plus functions that look for Mozaik and detect or close its button.
 */
#include "klpush/install_platform.h"

#include "pill/keeper.h"
#include "sys/win32/file_version.h"
#include "sys/win32/short_path.h"
#include "sys/win32/shortcut_folders.h"

namespace kl::klpush {

InstallPlatform::InstallPlatform()
    : platform_{
          registry_,
          processes_,
          win32::shortPath,
          [this] { return finder_.Find().has_value(); },
          [this] { return pill::Running(instances_); },
          [this] { pill::Close(instances_, clock_); },
          win32::shortcutFolders,
          win32::fileVersion,
      } {}

}  // namespace kl::klpush
