#include "sys/drives.h"

namespace kl::sys {

DriveKind driveKind(char) { return DriveKind::absent; }

}  // namespace kl::sys
