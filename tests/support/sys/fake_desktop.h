#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sys/desktop.h"

namespace kl::test {

// A desktop of pretend windows and processes; keeps what was done to the button.
class FakeDesktop final : public sys::Desktop {
 public:
  struct Window {
    uint32_t pid = 0;
    std::string title;
    bool visible = true;
    bool minimized = false;
    std::optional<sys::Frame> frame = sys::Frame{100, 50, 1300, 850};
    unsigned dpi = 96;  // what the window is told to draw for
    sys::DpiAwareness awareness = sys::DpiAwareness::perMonitor;
    unsigned monitorDpi = 0;  // 0: the window's own
  };
  struct Paint {
    bool hover;
    double scale;
  };

  std::map<sys::Window, Window> windows;
  // Program paths by process; a process missing here cannot be opened.
  std::map<uint32_t, std::string> images;
  // When each process began, by id; 0 where missing. A process id given out again
  // comes with a new start.
  std::map<uint32_t, uint64_t> started;
  sys::Window front = 0;

  std::set<sys::Hook> hooks;     // the hooks in place
  std::vector<uint32_t> hooked;  // each process hooked, in turn
  int imageLookups = 0;
  // The button.
  bool buttonShown = false;
  int x = 0;
  int y = 0;
  std::vector<Paint> paints;
  int leaveRequests = 0;
  std::string watched;  // the folder watched for new names; empty when none
  int watches = 0;

  sys::Window foreground() override { return front; }
  sys::Process processOf(sys::Window w) override {
    if (!windows.contains(w)) return {};
    uint32_t pid = windows[w].pid;
    return {pid, started.contains(pid) ? started[pid] : 0};
  }
  std::optional<std::string> imageName(uint32_t pid) override {
    ++imageLookups;
    if (!images.contains(pid)) return std::nullopt;
    return images[pid];
  }
  std::string title(sys::Window w) override { return windows[w].title; }
  bool visible(sys::Window w) override { return windows[w].visible; }
  bool minimized(sys::Window w) override { return windows[w].minimized; }
  std::optional<sys::Frame> frame(sys::Window w) override { return windows[w].frame; }
  sys::WindowDpi dpi(sys::Window w) override {
    const Window& window = windows[w];
    return {window.dpi, window.awareness, window.monitorDpi == 0 ? window.dpi : window.monitorDpi};
  }

  sys::Hook hookProcess(uint32_t pid) override {
    hooked.push_back(pid);
    // Handles count up from 1 and are not reused after unhook.
    sys::Hook h = nextHook_++;
    hooks.insert(h);
    return h;
  }
  void unhook(sys::Hook hook) override { hooks.erase(hook); }

  void showButtonAt(int left, int top) override {
    buttonShown = true;
    x = left;
    y = top;
  }
  void hideButton() override { buttonShown = false; }
  void paintButton(bool hover, double scale) override { paints.push_back({hover, scale}); }
  void trackLeave() override { ++leaveRequests; }
  void watchFolder(const std::string& folder) override {
    watched = folder;
    ++watches;
  }

 private:
  sys::Hook nextHook_ = 1;
};

}  // namespace kl::test
