#pragma once

#include <string>

#include "base/error.h"

namespace kl::api {

// The payload of every failure of an exchange with the service. The error's text is
// Message alone; callers find this anywhere in a chain with find<api::Error>().
struct Error {
  int Status = 0;       // the answer's HTTP status; 0 when no answer came
  std::string Code;     // the service's code for a refusal, when it sent one as text
  std::string Message;  // the sentence for the user
};

inline kl::Error serviceError(int status, std::string code, std::string message) {
  std::string text = message;
  return kl::Error(std::move(text)).withPayload(Error{status, std::move(code), std::move(message)});
}

inline kl::Error serviceError(int status, std::string message, kl::Error cause) {
  std::string text = message;
  return kl::Error(std::move(text), std::move(cause)).withPayload(Error{status, {}, std::move(message)});
}

}  // namespace kl::api
