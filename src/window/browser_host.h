#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "sys/clock.h"
#include "window/browser_process.h"
#include "window/devtools.h"
#include "window/host.h"

namespace kl::window {

// The window's outer bounds as the browser reports them.
struct Bounds {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// How long the host waits for the browser.
struct BrowserTiming {
  std::chrono::milliseconds answer = std::chrono::seconds(5);    // the pipe's first answer
  std::chrono::milliseconds closing = std::chrono::seconds(10);  // the browser's end after it was asked to close
  std::chrono::milliseconds release = std::chrono::seconds(2);   // an earlier browser's hold on the profile
};

// The window as a browser's own app window on the page, with a profile of ours,
// driven over the DevTools pipe. The page's address goes to the browser over the
// pipe, so its token is not on the browser's command line. When the pipe does not
// answer (remote debugging switched off by policy), the browser is started again as
// a plain app window on a first page of ours that passes the whole address on, and
// the window lives as long as that browser does.
class BrowserHost final : public Host {
 public:
  using Timing = BrowserTiming;

  BrowserHost(BrowserLauncher& launcher, sys::Clock& clock, Timing timing = {})
      : launcher_(launcher), clock_(clock), timing_(timing) {}
  ~BrowserHost() override { destroy(); }

  Result<> create(const WindowSettings& settings) override;
  void setSize(int width, int height, SizeHint hint) override;
  void bind(const std::string& name, std::function<void()> fn) override;
  Result<> navigate(const std::string& address) override;
  void run() override;
  void terminate() override;
  void destroy() override;

  // False while no browser runs, and for a plain app window whose pipe never answered.
  bool controlled() const { return devtools_ != nullptr; }
  Result<Bounds> bounds();
  // The profile folder the running browser was given.
  const std::filesystem::path& profile() const { return profile_; }
  // The pipe and the page's session, for what the host itself does not ask.
  DevTools* protocol() { return devtools_.get(); }
  const std::string& pageSession() const { return sessionId_; }

 private:
  Result<> start(const std::string& appAddress, bool withPipe);
  Result<> chooseProfile();
  Result<> takeOwnProfile();
  void leaveOwnProfile();
  Result<> takeControl(const std::string& address);
  Result<std::string> pageTarget();
  void handle(const Event& event);
  bool waitForEnd(std::chrono::milliseconds timeout);
  void endBrowser();

  BrowserLauncher& launcher_;
  sys::Clock& clock_;
  Timing timing_;
  WindowSettings settings_;
  std::string program_;
  int minWidth_ = 0;
  int minHeight_ = 0;
  std::map<std::string, std::function<void()>> bindings_;  // by the page's name
  std::filesystem::path profile_;
  bool ownProfile_ = false;  // a folder of this start's own, removed at the end
  std::unique_ptr<BrowserProcess> process_;
  std::unique_ptr<DevTools> devtools_;
  std::string targetId_;
  std::string sessionId_;
  std::atomic<bool> terminated_ = false;
  bool windowGone_ = false;
};

}  // namespace kl::window
