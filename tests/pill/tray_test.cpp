/*
 * Checks the tray menu as plain data, without a window: the items are built from a Tray and
 * compared as text, one line each. An empty Tray must work too, giving no version and no check
 * mark.
 */
#include "pill/tray.h"

#include <gtest/gtest.h>

namespace kl::pill {
namespace {

std::string shown(const std::vector<MenuItem>& items) {
  std::string out;
  for (const MenuItem& item : items) {
    if (item.separator) {
      out += "--\n";
      continue;
    }
    // The text holds id, label and state, so one comparison also covers the order.
    out += std::to_string(item.id) + " " + item.text + (item.greyed ? " [greyed]" : "") +
           (item.checked ? " [checked]" : "") + "\n";
  }
  return out;
}

TEST(TrayMenu, ItemsForTheVersionAndTheStartSetting) {
  struct Case {
    const char* name;
    Tray tray;
    std::string menu;
  };
  // Stops before the line's end so that a case can add the check mark.
  const std::string rest = "--\n1 Open\n2 Start with Windows";
  const std::vector<Case> cases = {
      {"starts",
       {.Version = "0.7.0", .StartsWithWindows = [] { return true; }},
       "0 Kerfloom Push 0.7.0 [greyed]\n" + rest + " [checked]\n--\n3 Quit\n"},
      {"does not start",
       {.Version = "0.7.0", .StartsWithWindows = [] { return false; }},
       "0 Kerfloom Push 0.7.0 [greyed]\n" + rest + "\n--\n3 Quit\n"},
      {"no query, no version", {}, "0 Kerfloom Push [greyed]\n" + rest + "\n--\n3 Quit\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(trayMenuItems(c.tray)), c.menu) << c.name;
}

TEST(TrayMenu, AsksForTheCheckMarkEachTime) {
  bool on = false;
  Tray tray{.StartsWithWindows = [&] { return on; }};
  // Index 3 counts the separator: version, separator, Open, Start with Windows.
  EXPECT_FALSE(trayMenuItems(tray)[3].checked);
  on = true;
  EXPECT_TRUE(trayMenuItems(tray)[3].checked);
}

}  // namespace
}  // namespace kl::pill
