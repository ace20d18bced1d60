#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/registry.h"

namespace kl::test {

// A registry in memory. Keys are found by root and full path (exact case, unlike
// Windows, so a test can tell which spelling was asked for); it counts the keys it
// has open and can be told to fail listing a key.
class FakeRegistry final : public sys::Registry {
 public:
  enum class Type { text, expandableText, number };
  struct Value {
    Type type = Type::text;
    std::string data;
  };
  struct Key {
    std::vector<std::pair<std::string, Value>> values;  // in the order they are listed
    bool failListing = false;
  };

  // Adds the key (and its parents, so they list it as a subkey).
  Key& key(sys::RegistryRoot root, const std::string& path) {
    for (size_t slash = path.find('\\'); slash != std::string::npos; slash = path.find('\\', slash + 1)) {
      keys_[{root, path.substr(0, slash)}];
    }
    return keys_[{root, path}];
  }
  void set(sys::RegistryRoot root, const std::string& path, std::string name, std::string data,
           Type type = Type::text) {
    key(root, path).values.emplace_back(std::move(name), Value{type, std::move(data)});
  }

  int open = 0;  // keys opened and not yet closed
  std::vector<std::string> opened;

  Result<std::unique_ptr<sys::RegistryKey>> openRead(sys::RegistryRoot root, std::string_view path) override {
    auto it = keys_.find({root, std::string(path)});
    if (it == keys_.end()) return fail("The system cannot find the file specified");
    opened.emplace_back(path);
    return std::make_unique<OpenKey>(*this, root, it->first.second, it->second);
  }

 private:
  using Id = std::pair<sys::RegistryRoot, std::string>;

  class OpenKey final : public sys::RegistryKey {
   public:
    OpenKey(FakeRegistry& registry, sys::RegistryRoot root, std::string path, const Key& key)
        : registry_(registry), root_(root), path_(std::move(path)), key_(key) {
      ++registry_.open;
    }
    ~OpenKey() override { --registry_.open; }

    Result<std::vector<std::string>> subkeyNames() override {
      if (key_.failListing) return fail("Access is denied");
      std::vector<std::string> names;
      std::string prefix = path_ + "\\";
      for (const auto& [id, _] : registry_.keys_) {
        if (id.first != root_ || !id.second.starts_with(prefix)) continue;
        std::string rest = id.second.substr(prefix.size());
        if (rest.find('\\') == std::string::npos) names.push_back(rest);
      }
      return names;
    }
    Result<std::vector<std::string>> valueNames() override {
      if (key_.failListing) return fail("Access is denied");
      std::vector<std::string> names;
      for (const auto& [name, _] : key_.values) names.push_back(name);
      return names;
    }
    std::optional<std::string> text(std::string_view name) override {
      for (const auto& [n, value] : key_.values) {
        if (n == name) return value.type == Type::number ? std::nullopt : std::optional(value.data);
      }
      return std::nullopt;
    }

   private:
    FakeRegistry& registry_;
    sys::RegistryRoot root_;
    std::string path_;
    const Key& key_;
  };

  std::map<Id, Key> keys_;
};

}  // namespace kl::test
