#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kl::api {

// The service account that a key belongs to.
struct Account {
  std::string Name;
  std::vector<std::string> Scopes;

  bool operator==(const Account&) const = default;
};

struct JobStatus {
  std::string Name;

  bool operator==(const JobStatus&) const = default;
};

struct Address {
  std::string City;
  std::string State;

  bool operator==(const Address&) const = default;
};

// A job of the service.
struct Job {
  std::string ID;
  std::string Reference;
  std::string Name;
  std::string Stage;
  std::optional<JobStatus> Status;  // null on the page when absent
  api::Address Address;

  bool operator==(const Job&) const = default;
};

// A file that travels inside a push.
struct JobFile {
  std::string Name;
  std::string ContentBase64;
};

// A room picture of a Mozaik push.
struct Picture {
  std::string Room;
  std::string Name;
  std::string ContentBase64;
};

// The service's answer to an import.
struct PushResult {
  std::string ImportID;
  std::string JobID;
  std::string Status;
  std::string FileName;
  int64_t Rows = 0;
  int64_t Parts = 0;
  int64_t Sheets = 0;
  bool JobFileKept = false;
  int64_t Pictures = 0;
  int64_t Drawings = 0;
  nlohmann::json Reader = nlohmann::json::object();

  bool operator==(const PushResult&) const = default;
};

// Reading the service's answers: members of another type than the record's make the
// answer unreadable; missing or null members leave their field empty.
bool decodeAccount(const nlohmann::json& j, Account& out);
bool decodeJob(const nlohmann::json& j, Job& out);
bool decodeJobList(const nlohmann::json& j, std::vector<Job>& out);
bool decodePushResult(const nlohmann::json& j, PushResult& out);

// A job as the page receives it, under the service's own keys.
nlohmann::ordered_json toJson(const Job& job);

}  // namespace kl::api
