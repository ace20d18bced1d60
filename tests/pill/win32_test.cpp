// The picture in GDI objects and the tray icon, on the Windows desktop. A bare layered
// window stands in for the button.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "base/file.h"
#include "pill/win32/desktop.h"
#include "pill/win32/paint.h"
#include "pill/win32/tray.h"
#include "support/app_data.h"
#include "sys/win32/wide.h"

namespace kl::pill {
namespace {

using namespace std::chrono_literals;

TEST(PillWin32, RenderDrawsThePictureIntoItsBitmapAndFreesIt) {
  for (double scale : {1.0, 1.25, 1.5, 2.0}) {
    for (bool hover : {false, true}) {
      SCOPED_TRACE(scale);
      HDC dc = nullptr;
      HGDIOBJ bitmap = nullptr;
      {
        auto rendered = render(hover, scale);
        ASSERT_TRUE(rendered.has_value());
        dc = rendered->dc();
        bitmap = GetCurrentObject(dc, OBJ_BITMAP);
        BITMAP info{};
        ASSERT_EQ(GetObjectW(bitmap, sizeof info, &info), static_cast<int>(sizeof info));
        EXPECT_EQ(info.bmBitsPixel, 32);
        Image image = rendered->image();
        Image expected = Picture(hover, scale);
        EXPECT_EQ(image.width, expected.width);
        EXPECT_EQ(image.height, expected.height);
        EXPECT_TRUE(image.rgba == expected.rgba);
      }
      EXPECT_EQ(GetObjectType(dc), 0u) << "the memory context outlived its picture";
      EXPECT_EQ(GetObjectType(bitmap), 0u) << "the bitmap outlived its picture";
    }
  }
}

LRESULT CALLBACK buttonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND makeButton() {
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = buttonProc;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = L"PillTestButton";
  RegisterClassExW(&cls);
  return CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_NOACTIVATE, L"PillTestButton",
                         L"PillTestButton", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, cls.hInstance, nullptr);
}

TEST(PillWin32, PaintHandsThePictureToTheLayeredWindow) {
  HWND button = makeButton();
  ASSERT_NE(button, nullptr);
  SetWindowPos(button, HWND_TOPMOST, 300, 200, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  for (double scale : {1.0, 1.5, 1.0}) {
    paint(button, false, scale);
    paint(button, true, scale);
    RECT r{};
    GetWindowRect(button, &r);
    Geometry g = geometryAt(scale);
    EXPECT_EQ(r.left, 300) << "painting must not move the button";
    EXPECT_EQ(r.top, 200);
    EXPECT_EQ(r.right - r.left, g.width);
    EXPECT_EQ(r.bottom - r.top, g.height);
  }
  DestroyWindow(button);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

TEST(PillWin32, AWindowsProcessIsToldApartByItsStart) {
  HWND button = makeButton();
  ASSERT_NE(button, nullptr);
  WindowsDesktop desktop(button, nullptr);
  sys::Process own = desktop.processOf(reinterpret_cast<sys::Window>(button));
  FILETIME created{}, exited{}, kernel{}, user{};
  ASSERT_TRUE(GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user));
  EXPECT_EQ(own, (sys::Process{GetCurrentProcessId(), uint64_t{created.dwHighDateTime} << 32 | created.dwLowDateTime}));
  EXPECT_NE(own.started, 0u);
  EXPECT_EQ(desktop.processOf(0), sys::Process{});
  DestroyWindow(button);
}

// Runs `step` on a helper thread while this thread serves its windows, as the button's
// message loop does, until the step is done. True when the loop was told to end.
bool whileServing(const std::function<void()>& step) {
  bool quit = false;
  std::atomic<bool> done = false;
  std::thread helper([&] {
    step();
    done = true;
  });
  auto until = std::chrono::steady_clock::now() + 20s;
  while (!done && std::chrono::steady_clock::now() < until) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      quit = quit || msg.message == WM_QUIT;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  helper.join();
  return quit;
}

template <class Found>
Found waitFor(const std::function<Found()>& look) {
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    if (Found f = look()) return f;
    std::this_thread::sleep_for(20ms);
  }
  return Found{};
}

// A top-level window of this process: other tests' programs (a real button with its
// own tray icon among them) share the desktop.
HWND ownWindow(const wchar_t* cls, const wchar_t* title = nullptr) {
  for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, cls, title)) != nullptr;) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == GetCurrentProcessId()) return w;
  }
  return nullptr;
}

HWND openMenu() {
  return waitFor<HWND>([] {
    HWND menu = ownWindow(L"#32768");
    return menu != nullptr && IsWindowVisible(menu) ? menu : nullptr;
  });
}

// The open pop-up menu as text, one item a line.
std::string menuText(HWND menuWindow) {
  auto menu = reinterpret_cast<HMENU>(SendMessageW(menuWindow, MN_GETHMENU, 0, 0));
  std::string out;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    UINT state = GetMenuState(menu, i, MF_BYPOSITION);
    if (state & MF_SEPARATOR) {
      out += "--\n";
      continue;
    }
    wchar_t text[128] = {};
    GetMenuStringW(menu, i, text, 128, MF_BYPOSITION);
    out += std::to_string(GetMenuItemID(menu, i)) + " " + win32::narrow(text) + (state & MF_GRAYED ? " [greyed]" : "") +
           (state & MF_CHECKED ? " [checked]" : "") + "\n";
  }
  return out;
}

// Chooses an item as the keyboard would: `ups` presses of the up arrow from no choice,
// which starts at the last item, then Enter (or Escape for none).
void choose(HWND menuWindow, int ups) {
  for (int i = 0; i < ups; ++i) PostMessageW(menuWindow, WM_KEYDOWN, VK_UP, 0);
  PostMessageW(menuWindow, WM_KEYDOWN, ups > 0 ? VK_RETURN : VK_ESCAPE, 0);
}

struct MenuUse {
  std::string shown;  // the menu as it showed
  bool quit = false;  // the button's loop was told to end
};

// Opens the tray menu as `how` does, reads it, chooses (see choose) and runs `after` on
// the helper thread while this thread serves the tray.
MenuUse useMenu(HWND trayWindow, LPARAM how, int ups, const std::function<void()>& after) {
  MenuUse use;
  PostMessageW(trayWindow, 0x8001, 1, how);
  use.quit = whileServing([&] {
    HWND menu = openMenu();
    if (menu == nullptr) return;
    use.shown = menuText(menu);
    choose(menu, ups);
    after();
  });
  return use;
}

std::string logText(const test::ScopedAppData& appData) {
  return readFile(appData.settings() / "push.log").value_or("");
}

TEST(PillWin32, TrayIconMenuAndActions) {
  test::ScopedAppData appData;
  HWND button = makeButton();
  ASSERT_NE(button, nullptr);

  int opened = 0, openedOnJob = 0;
  bool haveJob = false, starts = false;
  std::vector<bool> setTo;
  Tray tray{
      .Version = "0.7.0",
      .Open = [&] { ++opened; },
      .StartsWithWindows = [&] { return starts; },
      .SetStartsWithWindows = [&](bool on) -> Result<> {
        setTo.push_back(on);
        if (setTo.size() > 1) return fail("the Run key could not be written: access is denied");
        starts = on;
        return {};
      },
  };
  std::optional<TrayIcon> icon;
  icon.emplace(GetModuleHandleW(nullptr), tray, TrayButton{button, [&] {
                                                             if (haveJob) ++openedOnJob;
                                                             return haveJob;
                                                           }});
  HWND trayWindow = ownWindow(L"KerfloomPushTray", L"KerfloomPushTray");
  ASSERT_NE(trayWindow, nullptr);
  EXPECT_FALSE(IsWindowVisible(trayWindow));
  EXPECT_NE(logText(appData).find(" tray icon shown\r\n"), std::string::npos) << logText(appData);

  auto notify = [&](LPARAM what) { SendMessageW(trayWindow, 0x8001, 1, what); };
  notify(WM_LBUTTONUP);  // a single click does nothing
  EXPECT_EQ(opened + openedOnJob, 0);
  notify(WM_LBUTTONDBLCLK);  // no job found yet: the push window without one
  EXPECT_EQ(opened, 1);
  haveJob = true;
  notify(WM_LBUTTONDBLCLK);
  EXPECT_EQ(openedOnJob, 1);
  EXPECT_EQ(opened, 1);

  // Right click: the menu, then Escape chooses nothing.
  MenuUse use = useMenu(trayWindow, WM_RBUTTONUP, 0,
                        [] { waitFor<bool>([] { return !IsWindowVisible(ownWindow(L"#32768")); }); });
  EXPECT_EQ(use.shown, "0 Kerfloom Push 0.7.0 [greyed]\n--\n1 Open\n2 Start with Windows\n--\n3 Quit\n");
  EXPECT_TRUE(setTo.empty());

  // "Start with Windows" flips the setting; the next menu shows the check mark.
  useMenu(trayWindow, WM_CONTEXTMENU, 2, [&] { waitFor<bool>([&] { return !setTo.empty(); }); });
  EXPECT_EQ(setTo, std::vector<bool>{true});

  // A refused change: its sentence in a box owned by the tray window, and in the log.
  std::string box;
  HWND boxOwner = nullptr;
  use = useMenu(trayWindow, WM_RBUTTONUP, 2, [&] {
    HWND dialog = waitFor<HWND>([] { return ownWindow(L"#32770", L"Kerfloom Push"); });
    if (dialog == nullptr) return;
    wchar_t text[512] = {};
    GetDlgItemTextW(dialog, 0xFFFF, text, 512);
    box = win32::narrow(text);
    boxOwner = GetWindow(dialog, GW_OWNER);
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  });
  EXPECT_NE(use.shown.find("2 Start with Windows [checked]\n"), std::string::npos) << use.shown;
  EXPECT_EQ(setTo, (std::vector<bool>{true, false}));
  EXPECT_EQ(box, "the Run key could not be written: access is denied");
  EXPECT_EQ(boxOwner, trayWindow);
  EXPECT_NE(logText(appData).find(" start with Windows: the Run key could not be written: access is denied\r\n"),
            std::string::npos);

  // "Open" from the menu: the job the button found.
  useMenu(trayWindow, WM_RBUTTONUP, 3, [&] { waitFor<bool>([&] { return openedOnJob == 2; }); });
  EXPECT_EQ(openedOnJob, 2);

  // The taskbar came back without the icon: it is shown again.
  icon->remove();
  SendMessageW(trayWindow, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  std::string log = logText(appData);
  EXPECT_NE(log.find(" tray icon shown\r\n"), log.rfind(" tray icon shown\r\n")) << log;
  // The notification area refuses a second icon of the same id; that is said, not fatal.
  SendMessageW(trayWindow, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_NE(logText(appData).find(" tray icon: Windows did not show it\r\n"), std::string::npos) << logText(appData);

  // "Quit" ends the button: its window goes, and with it the loop; the icon and its
  // window go with their owner.
  use = useMenu(trayWindow, WM_RBUTTONUP, 1, [&] { waitFor<bool>([&] { return !IsWindow(button); }); });
  EXPECT_FALSE(IsWindow(button));
  EXPECT_TRUE(use.quit);
  EXPECT_NE(logText(appData).find(" quit from the tray icon\r\n"), std::string::npos);
  icon.reset();
  EXPECT_FALSE(IsWindow(trayWindow)) << "the tray's window outlived its icon";
}

}  // namespace
}  // namespace kl::pill
