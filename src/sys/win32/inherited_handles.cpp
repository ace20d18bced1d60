/*
 * Builds a process attribute list with a single entry, the handles a child may inherit, and takes
 * it apart again.
 */
#include "sys/win32/inherited_handles.h"

#include <cstddef>

#include "base/system_error.h"

namespace kl::win32 {

// Windows must release what the list holds before its memory goes, which `of` allocated as a
// std::byte array.
void InheritedHandles::Delete::operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const {
  DeleteProcThreadAttributeList(list);
  delete[] reinterpret_cast<std::byte*>(list);
}

Result<InheritedHandles> InheritedHandles::of(std::span<const HANDLE> handles) {
  SIZE_T size = 0;
  // This call is expected to fail; it only reports the size needed.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  auto memory = std::make_unique<std::byte[]>(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(memory.get());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return fail(lastSystemError());
  InheritedHandles inherited;
  // Ownership moves only now, since Delete may run only on an initialized list.
  inherited.list_.reset(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(memory.release()));
  inherited.handles_.assign(handles.begin(), handles.end());
  // The list stores the pointer, not the handles. Moving the object keeps the vector's buffer, so
  // the pointer stays good.
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.handles_.data(),
                                 inherited.handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
    return fail(lastSystemError());
  }
  return inherited;
}

}  // namespace kl::win32
