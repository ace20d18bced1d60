#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "base/base64.h"
#include "base/env.h"
#include "support/app/fake_service.h"
#include "support/app_data.h"
#include "support/result.h"
#include "support/scoped_env.h"
#include "support/sys/fake_protection.h"

namespace kl::test {

// A connection code for the fake service's addresses.
inline std::string connectionCode(std::string appBase = "https://app.kerfloom.test") {
  nlohmann::json body = {{"a", "https://api.kerfloom.test/"}, {"u", appBase}, {"t", "tenant-1"}, {"k", "key-1"}};
  return "klpush1." + base64UrlEncode(body.dump());
}

// An App on its own settings folder, the fake service, and Cabinet Vision reading
// whatever `installs` and `report` hold.
struct AppHarness {
  ScopedAppData appData;
  FakeProtection protection;
  FakeService service;
  Result<std::vector<cv::Install>> installs = std::vector<cv::Install>{{"2024", "24.2.0.1", "(localdb)\\CV 2024"}};
  Result<cv::Report> report = fail("no report yet");
  // Runs while a refresh reads the report, with the App's lock held (to hold a refresh back).
  std::function<void()> whileReading;
  // What a look at the job file finds, and what its read gives. They are shared with
  // the looks and reads: one that a test left waiting may end after the harness.
  std::shared_ptr<cv::JobFileLook> lookAtJobFile = std::make_shared<cv::JobFileLook>(cv::jobFileExists);
  std::shared_ptr<cv::JobFileRead> readJobFile = std::make_shared<cv::JobFileRead>(cv::readJobFile);
  std::unique_ptr<app::App> app;

  explicit AppHarness(std::chrono::milliseconds lookLimit = cv::kJobFileLookLimit) {
    auto made = app::App::New(app::Ports{
        protection,
        service,
        {[this] { return installs; },
         [this](const Context&, const cv::Install&) {
           if (whileReading) whileReading();
           return report;
         },
         [look = lookAtJobFile](const std::string& path) { return (*look)(path); },
         [read = readJobFile](const std::string& path, std::uintmax_t most) { return (*read)(path, most); }, lookLimit},
        // A request sent again after a lost connection waits no real seconds.
        sys::HttpLimits{.pauses = {std::chrono::milliseconds(1), std::chrono::milliseconds(1)}},
    });
    app = std::move(made.value());
  }

  void connect() {
    auto connected = app->Connect(Context::background(), connectionCode());
    ASSERT_OK(connected);
  }

  app::State refresh() {
    app->Refresh(Context::background());
    return app->State();
  }
};

}  // namespace kl::test
