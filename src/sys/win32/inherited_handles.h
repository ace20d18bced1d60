#pragma once

#include <windows.h>

#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "base/error.h"

namespace kl::win32 {

// The attribute list for STARTUPINFOEXW that lets a child inherit these handles and no
// others (each must itself be inheritable). It keeps its own copy of the handles, which
// Windows reads from the list's pointer when the child is created.
class InheritedHandles {
 public:
  static Result<InheritedHandles> of(std::span<const HANDLE> handles);

  LPPROC_THREAD_ATTRIBUTE_LIST attributes() const { return list_.get(); }

 private:
  struct Delete {
    void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const;
  };

  InheritedHandles() = default;

  std::vector<HANDLE> handles_;
  std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, Delete> list_;
};

}  // namespace kl::win32
