#pragma once

namespace kl::sys {

// What a drive letter stands for on this PC.
enum class DriveKind { absent, fixed, remote, removable, optical };

// The kind of the drive of letter `letter` ('C' ... 'Z'); every letter is absent where
// there are no drive letters.
DriveKind driveKind(char letter);

}  // namespace kl::sys
