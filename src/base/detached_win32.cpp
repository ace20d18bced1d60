#include <process.h>
#include <windows.h>

#include <memory>

#include "base/detached.h"
#include "base/handle_win32.h"

namespace kl {
namespace {

unsigned __stdcall runOwned(void* work) {
  std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(work));
  (*owned)();
  return 0;
}

}  // namespace

bool runDetached(std::function<void()> work) {
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  // Closing the handle lets go of the thread without waiting for it.
  win32::Handle thread(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, runOwned, owned.get(), 0, nullptr)));
  if (!thread) return false;
  owned.release();  // the thread owns it now
  return true;
}

}  // namespace kl
