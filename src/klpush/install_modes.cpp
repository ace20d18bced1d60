#include "klpush/install_modes.h"

#include "install/install.h"
#include "klpush/install_platform.h"
#include "klpush/stop.h"
#include "window/push_window.h"
#include "window/win32/earlier_windows.h"

namespace kl::klpush {

namespace {

// Nothing of the program may hold its file while it is replaced or removed.
void closePushWindow() {
  window::Win32EarlierWindows earlier;
  sys::SystemClock clock;
  window::closeOtherWindows(earlier, clock);
}

}  // namespace

int runInstall() {
  closePushWindow();
  InstallPlatform windows;
  windows.get().closeButton();
  if (auto installed = install::Run(windows.get()); !installed) fatal(installed.error());
  return 0;
}

int runUninstall() {
  // An open push window would keep the installed program, which removal then leaves
  // behind while saying it was removed.
  closePushWindow();
  InstallPlatform windows;
  if (auto removed = install::Remove(windows.get()); !removed) fatal(removed.error());
  messageBox("Push to Kerfloom was removed: the button in Cabinet Vision and the button on Mozaik's window.",
             kInformationIcon);
  return 0;
}

}  // namespace kl::klpush
