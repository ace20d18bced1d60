/*
 * Builds errors from errno values with strerror's text and keeps the code as payload, which
 * isNotFound compares with ENOENT.
 */
#include <cerrno>
#include <cstring>

#include "base/system_error.h"

namespace kl {

Error systemError(uint32_t code) { return Error(std::strerror(static_cast<int>(code))).withPayload(SystemError{code}); }

Error lastSystemError() { return systemError(static_cast<uint32_t>(errno)); }

bool isNotFound(const Error& e) {
  const SystemError* s = e.find<SystemError>();
  return s != nullptr && s->code == ENOENT;
}

}  // namespace kl
