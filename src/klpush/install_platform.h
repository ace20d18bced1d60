/*
 * Owns the Windows adapters and the platform table built on them, so whoever installs or removes
 * keeps one object alive.
 */
#pragma once

#include "install/platform.h"
#include "mozaik/install.h"
#include "sys/clock.h"
#include "sys/win32/instances.h"
#include "sys/win32/process.h"
#include "sys/win32/registry.h"

namespace kl::klpush {

// The installer's view of this PC through the Windows adapters.
class InstallPlatform {
 public:
  InstallPlatform();
  InstallPlatform(const InstallPlatform&) = delete;
  InstallPlatform& operator=(const InstallPlatform&) = delete;

  const install::Platform& get() const { return platform_; }

 private:
  win32::Registry registry_;
  win32::Processes processes_;
  win32::Instances instances_;
  sys::SystemClock clock_;
  mozaik::Finder finder_{mozaik::thisPC()};
  // Last, because members are initialized in declaration order and this one takes those above.
  install::Platform platform_;
};

}  // namespace kl::klpush
