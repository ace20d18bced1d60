// Named mutexes and windows of the user session as Windows gives them.
#include "sys/win32/instances.h"

#include <gtest/gtest.h>

#include "base/secure.h"
#include "support/result.h"
#include "sys/win32/wide.h"

namespace kl::win32 {
namespace {

TEST(Instances, TheFirstClaimHoldsTheMutexUntilItsOwnerGoes) {
  // The random part keeps test runs apart, and "Local\" limits the name to the user's session.
  std::string name = "Local\\KerfloomPushTest-" + randomHex(8).value();
  {
    Instances first;
    EXPECT_FALSE(first.exists(name));
    auto made = first.claim(name);
    ASSERT_OK(made);
    EXPECT_TRUE(*made);
    Instances second;
    auto again = second.claim(name);
    ASSERT_OK(again);
    // Finding the mutex taken is not an error: the claim succeeds and its value says that someone
    // else was first.
    EXPECT_FALSE(*again);
    EXPECT_TRUE(second.exists(name));
  }
  // Windows drops a named mutex when its last handle closes, so this holds only if both owners
  // above closed theirs at the end of the block.
  EXPECT_FALSE(Instances().exists(name));
}

TEST(Instances, FindsAndClosesAWindowByItsClass) {
  std::string name = "KerfloomPushTest" + randomHex(8).value();
  std::wstring cls = wide(name);
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = cls.c_str();
  ASSERT_NE(RegisterClassW(&wc), 0);
  Instances instances;
  EXPECT_FALSE(instances.windowExists(name));
  EXPECT_FALSE(instances.postClose(name));

  // The window lacks WS_VISIBLE, so nothing appears on the screen.
  HWND w = CreateWindowExW(0, cls.c_str(), L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(instances.windowExists(name));
  EXPECT_TRUE(instances.postClose(name));
  // The close request is only posted, and this thread owns the window, so it has to pump its own
  // messages. DefWindowProcW answers WM_CLOSE by destroying the window. The loop also ends on an
  // empty queue, so a lost request fails the check below instead of hanging.
  MSG msg;
  while (IsWindow(w) && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_FALSE(instances.windowExists(name));
}

TEST(Instances, ASignalReachesItsListenerFromAnotherOwner) {
  using std::chrono::milliseconds;
  std::string name = "Local\\KerfloomPushTest-" + randomHex(8).value();
  Instances listener;
  Instances other;
  EXPECT_FALSE(other.raise(name)) << "nobody listens yet";
  EXPECT_FALSE(listener.waitFor(name, milliseconds(1))) << "a wait without listening only waits";

  ASSERT_TRUE(listener.listen(name));
  EXPECT_FALSE(listener.waitFor(name, milliseconds(1)));
  EXPECT_TRUE(other.raise(name));
  // The request was raised before this wait, so the minute is only an upper limit.
  EXPECT_TRUE(listener.waitFor(name, milliseconds(60'000)));
  EXPECT_TRUE(listener.waitFor(name, milliseconds(1))) << "a request stays until the listener goes";

  // A new listener of the same name does not take an earlier listener's request.
  Instances next;
  // The earlier listener is still alive with its request raised, so the name is in use when the
  // new one starts to listen.
  ASSERT_TRUE(next.listen(name));
  EXPECT_FALSE(next.waitFor(name, milliseconds(1)));
}

}  // namespace
}  // namespace kl::win32
