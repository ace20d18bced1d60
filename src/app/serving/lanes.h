#pragma once

#include <functional>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "app/routes.h"
#include "base/context.h"

namespace kl::app::serving {

namespace asio = boost::asio;

// The threads of the requests that may take minutes (a push, a search that waits
// on the service): small fixed pools apart from the thread that serves the
// connections, so that they never hold up the quick requests, and no request waits
// for a thread to start (a millisecond and more under Windows). A push has a pool of
// its own, and so does reading the design program, so that searches that a slow
// service keeps waiting never delay either. When the server goes, the requests'
// contexts end and it waits for the requests that still run.
class Lanes {
 public:
  const Context& root() const { return root_; }

  void run(Lane lane, std::function<void()> work) { asio::post(pool(lane), std::move(work)); }

  void stop() {
    root_.cancel();
    slow_.join();
    reads_.join();
    pushes_.join();
  }

 private:
  asio::thread_pool& pool(Lane lane) {
    switch (lane) {
      case Lane::push:
        return pushes_;
      case Lane::quick:  // a state that waits for a read or a save
      case Lane::read:
        return reads_;
      case Lane::slow:
        break;
    }
    return slow_;
  }

  // They mostly wait on the service.
  static constexpr size_t kSlowThreads = 4;
  // The App reads the design program one read at a time.
  static constexpr size_t kReadThreads = 1;
  // One push runs at a time; the second answers at once that one is running.
  static constexpr size_t kPushThreads = 2;

  Context root_ = Context::background().withCancel();
  asio::thread_pool slow_{kSlowThreads};
  asio::thread_pool reads_{kReadThreads};
  asio::thread_pool pushes_{kPushThreads};
};

}  // namespace kl::app::serving
