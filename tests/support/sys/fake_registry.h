/*
 * Keeps keys in one flat map from root and full path to their values, with no tree: parents are
 * entries of their own, and subkeys are found by comparing paths. Tests fill and inspect the map
 * directly, while the code under test goes through openRead and openWrite, whose handles work on
 * the stored key itself, so a write shows at once in the test's view and in other handles to that
 * key. Handles refer back to the registry and must be destroyed before it.
 */
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/system_error.h"
#include "sys/registry.h"

namespace kl::test {

// A registry in memory. Keys are found by root and full path (exact case, unlike
// Windows, so a test can tell which spelling was asked for); it counts the keys it
// has open and can be told to fail listing a key, opening it for changes, or setting
// or deleting one of its values.
class FakeRegistry final : public sys::Registry {
 public:
  enum class Type { text, expandableText, number, binary };
  struct Value {
    Type type = Type::text;
    std::string data;
  };
  struct Key {
    std::vector<std::pair<std::string, Value>> values;  // in the order they are listed
    bool failListing = false;
    bool failWriting = false;              // opening it for changes fails
    std::vector<std::string> failSetting;  // value names whose setting fails
    std::vector<std::string> failDeleting;

    // Gives the first value of that name, or null. The pointer goes stale once values are added or
    // erased.
    const Value* find(std::string_view name) const {
      for (const auto& [n, value] : values) {
        if (n == name) return &value;
      }
      return nullptr;
    }
  };

  // Adds the key (and its parents, so they list it as a subkey).
  Key& key(sys::RegistryRoot root, const std::string& path) {
    // Walks the backslashes: for "A\B\C" it adds "A" and "A\B", and the return adds the full path.
    // Indexing leaves keys that already exist untouched, so calling this again is harmless.
    for (size_t slash = path.find('\\'); slash != std::string::npos; slash = path.find('\\', slash + 1)) {
      keys_[{root, path.substr(0, slash)}];
    }
    return keys_[{root, path}];
  }
  void set(sys::RegistryRoot root, const std::string& path, std::string name, std::string data,
           Type type = Type::text) {
    // Appends without looking for an existing value of that name, unlike setText; find would keep
    // giving the earlier one.
    key(root, path).values.emplace_back(std::move(name), Value{type, std::move(data)});
  }

  bool has(sys::RegistryRoot root, const std::string& path) const { return keys_.contains({root, path}); }

  // The value as it stands, or nothing.
  std::optional<Value> value(sys::RegistryRoot root, const std::string& path, std::string_view name) const {
    auto it = keys_.find({root, path});
    if (it == keys_.end()) return std::nullopt;
    const Value* v = it->second.find(name);
    return v ? std::optional(*v) : std::nullopt;
  }

  int open = 0;  // keys opened and not yet closed
  // The path of each successful open, for reading or writing, in order; refused opens are not
  // kept.
  std::vector<std::string> opened;

  Result<std::unique_ptr<sys::RegistryKey>> openRead(sys::RegistryRoot root, std::string_view path) override {
    auto it = keys_.find({root, std::string(path)});
    if (it == keys_.end()) return fail(notFound());
    opened.emplace_back(path);
    return std::make_unique<OpenKey>(*this, root, it->first.second, it->second);
  }

  Result<std::unique_ptr<sys::RegistryKey>> openWrite(sys::RegistryRoot root, std::string_view path,
                                                      Missing missing) override {
    auto it = keys_.find({root, std::string(path)});
    // Checked only for a key that exists. A missing key is either refused as not found or created,
    // as the caller asked.
    if (it != keys_.end() && it->second.failWriting) return fail("Access is denied");
    if (it == keys_.end()) {
      if (missing == Missing::fail) return fail(notFound());
      key(root, std::string(path));
      // Looked up again because the iterator still stands at the end, and the handle needs the
      // stored path as well as the key.
      it = keys_.find({root, std::string(path)});
    }
    opened.emplace_back(path);
    return std::make_unique<OpenKey>(*this, root, it->first.second, it->second);
  }

 private:
  using Id = std::pair<sys::RegistryRoot, std::string>;

  class OpenKey final : public sys::RegistryKey {
   public:
    OpenKey(FakeRegistry& registry, sys::RegistryRoot root, std::string path, Key& key)
        : registry_(registry), root_(root), path_(std::move(path)), key_(key) {
      ++registry_.open;
    }
    ~OpenKey() override { --registry_.open; }

    Result<std::vector<std::string>> subkeyNames() override {
      if (key_.failListing) return fail("Access is denied");
      std::vector<std::string> names;
      // The trailing backslash keeps siblings out: without it, "A\BC" would pass for something
      // under "A\B".
      std::string prefix = path_ + "\\";
      for (const auto& [id, _] : registry_.keys_) {
        if (id.first != root_ || !id.second.starts_with(prefix)) continue;
        std::string rest = id.second.substr(prefix.size());
        // Keeps direct children only. Under "A", the key "A\B" leaves "B" and is listed; "A\B\C"
        // leaves "B\C", which still has a backslash, and is dropped.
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
      const Value* v = key_.find(name);
      // Expandable text comes back as stored, with its variables not expanded.
      if (!v || v->type == Type::number || v->type == Type::binary) return std::nullopt;
      return v->data;
    }
    std::optional<std::string> binary(std::string_view name) override {
      const Value* v = key_.find(name);
      if (!v || v->type != Type::binary) return std::nullopt;
      return v->data;
    }
    Result<> setText(std::string_view name, std::string_view data) override {
      // Refused before anything is touched, so a failed set leaves the old value in place.
      if (listed(key_.failSetting, name)) return fail("Access is denied");
      for (auto& [n, value] : key_.values) {
        if (n == name) {
          // Replaces the type along with the data, so an expandable or binary value becomes plain
          // text, but keeps its place in the listing.
          value = Value{Type::text, std::string(data)};
          return {};
        }
      }
      key_.values.emplace_back(std::string(name), Value{Type::text, std::string(data)});
      return {};
    }
    Result<> deleteValue(std::string_view name) override {
      if (listed(key_.failDeleting, name)) return fail("Access is denied");
      for (auto it = key_.values.begin(); it != key_.values.end(); ++it) {
        if (it->first == name) {
          // The erase invalidates the iterator, so the loop must be left at once.
          key_.values.erase(it);
          return {};
        }
      }
      return fail(notFound());
    }

   private:
    static bool listed(const std::vector<std::string>& names, std::string_view name) {
      return std::ranges::find(names, name) != names.end();
    }

    FakeRegistry& registry_;
    sys::RegistryRoot root_;
    std::string path_;
    // Refers into the registry's map, whose entries stay where they are when other keys are added.
    Key& key_;
  };

  // Shared by missing keys and missing values. The payload carries 2, the Windows code for a file
  // not found, so callers can tell absence from a refusal, which has no payload here.
  static Error notFound() { return Error("The system cannot find the file specified").withPayload(SystemError{2}); }

  std::map<Id, Key> keys_;
};

}  // namespace kl::test
