#include <windows.h>

#include "sys/drives.h"

namespace kl::sys {

DriveKind driveKind(char letter) {
  const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', L'\0'};
  switch (GetDriveTypeW(root)) {
    case DRIVE_FIXED:
    case DRIVE_RAMDISK:
      return DriveKind::fixed;
    case DRIVE_REMOTE:
      return DriveKind::remote;
    case DRIVE_REMOVABLE:
      return DriveKind::removable;
    case DRIVE_CDROM:
      return DriveKind::optical;
    default:
      return DriveKind::absent;
  }
}

}  // namespace kl::sys
