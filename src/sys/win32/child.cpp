#include "sys/win32/child.h"

#include "base/system_error.h"

namespace kl::win32 {

Result<std::optional<uint32_t>> Child::wait(std::chrono::milliseconds timeout) {
  DWORD woke = WaitForSingleObject(process_.get(), static_cast<DWORD>(timeout.count()));
  if (woke == WAIT_TIMEOUT) return std::nullopt;
  if (woke != WAIT_OBJECT_0) return fail(lastSystemError());
  DWORD code = 0;
  if (!GetExitCodeProcess(process_.get(), &code)) return fail(lastSystemError());
  return std::optional<uint32_t>(code);
}

void Child::kill() {
  TerminateProcess(process_.get(), 1);
  WaitForSingleObject(process_.get(), 5000);
}

}  // namespace kl::win32
