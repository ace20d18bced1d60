/*
 * Puts a button into Cabinet Vision's per-user registry settings and takes it out again. A fixed
 * set of slots, each with a command value, a label value and picture values, holds the buttons,
 * and a slot counts as the program's own when its label equals kButtonLabel. addButton and
 * removeButtons both go by that label, so changing its text would leave existing buttons
 * unrecognised. commandLine builds a command text in the form a slot can hold.
 */
#include "install/button.h"

#include <algorithm>

#include "base/system_error.h"
#include "base/text.h"

namespace kl::install {
namespace {

constexpr std::string_view kPlaceholder = "{reportdb}";

bool isOurs(sys::RegistryKey& key, const ButtonSlot& slot) { return key.text(slot.label) == kButtonLabel; }

// Goes by the command alone: a slot with a label but a missing or blank command is free.
bool isFree(sys::RegistryKey& key, const ButtonSlot& slot) {
  auto command = key.text(slot.command);
  return !command || trimSpace(*command).empty();
}

// All slots are searched for the program's own button before a free one is taken, so installing
// again rewrites the same slot instead of adding a second button.
const ButtonSlot* chooseSlot(sys::RegistryKey& key) {
  for (const ButtonSlot& slot : buttonSlots) {
    if (isOurs(key, slot)) return &slot;
  }
  for (const ButtonSlot& slot : buttonSlots) {
    if (isFree(key, slot)) return &slot;
  }
  return nullptr;
}

}  // namespace

std::string settingsKey(std::string_view release) {
  return "SOFTWARE\\Hexagon\\CABINET VISION\\CV " + std::string(release) + "\\Settings";
}

kl::Result<> addButton(sys::Registry& registry, const std::string& release, const std::string& commandLine,
                       const std::string& picture) {
  std::string path = settingsKey(release);
  auto key = registry.openWrite(sys::RegistryRoot::currentUser, path, sys::Registry::Missing::create);
  if (!key)
    return fail(wrap(std::move(key.error()), "could not open Cabinet Vision {}'s settings in the registry", release));
  const ButtonSlot* slot = chooseSlot(**key);
  if (slot == nullptr) {
    return fail(
        "Cabinet Vision {} already has five Transmit to Factory buttons, the most it allows. Remove one (a LinkCommand "
        "value under HKEY_CURRENT_USER\\{}), then run the installer again",
        release, path);
  }
  if (auto r = (*key)->setText(slot->command, commandLine); !r) {
    return fail(wrap(std::move(r.error()), "could not add the button to Cabinet Vision {}", release));
  }
  if (auto r = (*key)->setText(slot->label, kButtonLabel); !r) {
    return fail(wrap(std::move(r.error()), "could not name the button in Cabinet Vision {}", release));
  }
  for (std::string_view name : slot->pictures) {
    if (name.empty()) continue;
    if (auto r = (*key)->setText(name, picture); !r) {
      return fail(wrap(std::move(r.error()), "could not set the button's picture in Cabinet Vision {}", release));
    }
  }
  return {};
}

// A missing key gives true, as there is nothing to remove. A failed delete turns the result false
// without stopping the other deletes.
bool removeButtons(sys::Registry& registry, const std::string& release) {
  auto key = registry.openWrite(sys::RegistryRoot::currentUser, settingsKey(release), sys::Registry::Missing::fail);
  if (!key) {
    if (isNotFound(key.error())) return true;
    // A key that will not open for changes may still hold no button of the program's.
    auto readable = registry.openRead(sys::RegistryRoot::currentUser, settingsKey(release));
    return readable &&
           std::ranges::none_of(buttonSlots, [&](const ButtonSlot& slot) { return isOurs(**readable, slot); });
  }
  bool gone = true;
  auto remove = [&](std::string_view name) {
    auto deleted = (*key)->deleteValue(name);
    if (!deleted && !isNotFound(deleted.error())) gone = false;
  };
  for (const ButtonSlot& slot : buttonSlots) {
    if (!isOurs(**key, slot)) continue;
    remove(slot.command);
    remove(slot.label);
    for (std::string_view name : slot.pictures) {
      if (!name.empty()) remove(name);
    }
  }
  return gone;
}

// C:\Apps\push.exe has no space and stays bare. C:\My Apps\push.exe becomes its short form, say
// C:\MYAPPS~1\push.exe, or is put in double quotes when there is none or it still has a space. The
// placeholder is appended as it stands, in quotes.
std::string commandLine(const std::string& program, const ShortPath& shortPath) {
  std::string line = program;
  if (program.find(' ') != std::string::npos) {
    auto shortForm = shortPath(program);
    line = shortForm && shortForm->find(' ') == std::string::npos ? *shortForm : "\"" + program + "\"";
  }
  return line + " \"" + std::string(kPlaceholder) + "\"";
}

}  // namespace kl::install
