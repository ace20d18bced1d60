#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kl::sys {

enum class RegistryRoot { localMachine, currentUser };

// One open registry key; closed when the owner goes.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;

  virtual Result<std::vector<std::string>> subkeyNames() = 0;
  virtual Result<std::vector<std::string>> valueNames() = 0;

  // A text value as it is stored (expandable text is not expanded); nothing when the
  // value is missing, unreadable or of another type.
  virtual std::optional<std::string> text(std::string_view name) = 0;

  // The bytes of a binary value; nothing when it is missing, unreadable or of another type.
  virtual std::optional<std::string> binary(std::string_view name) = 0;

  // Sets a plain text value (REG_SZ), replacing a value of that name of any type.
  virtual Result<> setText(std::string_view name, std::string_view data) = 0;

  // Deletes a value; a missing value is an error for which isNotFound() is true.
  virtual Result<> deleteValue(std::string_view name) = 0;
};

// The Windows registry, always in its 64-bit view.
class Registry {
 public:
  virtual ~Registry() = default;

  // Opens `path` under `root` for reading values and listing subkeys.
  virtual Result<std::unique_ptr<RegistryKey>> openRead(RegistryRoot root, std::string_view path) = 0;

  // Opens `path` under `root` for reading and changing values. A missing key fails, or
  // is made with its missing parents.
  enum class Missing { fail, create };
  virtual Result<std::unique_ptr<RegistryKey>> openWrite(RegistryRoot root, std::string_view path, Missing missing) = 0;
};

}  // namespace kl::sys
