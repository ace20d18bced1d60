/*
 * Opens an address through rundll32 from the system folder; success means only that rundll32 was
 * started, not that a page opened.
 */
#include "sys/win32/browser.h"

#include "sys/win32/process.h"

namespace kl::win32 {

Result<> Browser::open(const std::string& url) {
  auto rundll32 = systemProgram("rundll32");
  if (!rundll32) return fail(std::move(rundll32.error()));
  return processes_.startDetached(*rundll32, {"url.dll,FileProtocolHandler", url}, true);
}

}  // namespace kl::win32
