#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sys/registry.h"

namespace kl::install {

// The label by which the program knows its own button in Cabinet Vision.
inline constexpr std::string_view kButtonLabel = "Push to Kerfloom";

// One of Cabinet Vision's Transmit to Factory buttons: the names of its values.
struct ButtonSlot {
  std::string_view command;
  std::string_view label;
  std::array<std::string_view, 2> pictures;  // the second one empty but in slot 4
};

// The five slots in the order in which they are searched.
inline constexpr std::array<ButtonSlot, 5> buttonSlots{{
    {"LinkCommand", "LinkLabel", {"LinkImage", ""}},
    {"LinkCommand2", "LinkLabel2", {"LinkImage2", ""}},
    {"LinkCommand3", "LinkLabel3", {"LinkImage3", ""}},
    {"LinkCommand4", "LinkLabel4", {"LinkImage4", "LinkIcon4"}},
    {"LinkCommand5", "LinkLabel5", {"LinkImage5", ""}},
}};

// A release's per-user settings key below HKEY_CURRENT_USER.
std::string settingsKey(std::string_view release);

// Puts the program's button into the release: into its own slot when it has one,
// else into the first free one; another program's button is never overwritten.
kl::Result<> addButton(sys::Registry& registry, const std::string& release, const std::string& commandLine,
                       const std::string& picture);

// Deletes every slot of the release that holds the program's button. False when one of
// them is still there.
bool removeButtons(sys::Registry& registry, const std::string& release);

using ShortPath = std::function<kl::Result<std::string>(const std::string& path)>;

// The command line for Cabinet Vision: the program, and "{reportdb}" for Cabinet
// Vision to fill in. A path with spaces is given in its short form or in quotes.
std::string commandLine(const std::string& program, const ShortPath& shortPath);

}  // namespace kl::install
