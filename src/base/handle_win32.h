#pragma once

#include <windows.h>

#include <winhttp.h>

#include <utility>

namespace kl::win32 {

// Every kind of Windows handle the program holds, each with its owner, in one header
// that every layer may include.

// Owns one Windows handle and closes it once. The traits name the handle's type and
// its closing function:
//   struct Traits {
//     using Type = ...;
//     static bool valid(Type h);  // false for every value the opening call fails with
//     static void close(Type h);
//   };
// An invalid value is kept as the empty Type{}.
template <class Traits>
class Owner {
 public:
  using Type = typename Traits::Type;

  Owner() = default;
  explicit Owner(Type h) : h_(Traits::valid(h) ? h : Type{}) {}
  Owner(Owner&& other) noexcept : h_(std::exchange(other.h_, Type{})) {}
  Owner& operator=(Owner&& other) noexcept {
    if (this != &other) reset(std::exchange(other.h_, Type{}));
    return *this;
  }
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;
  ~Owner() { reset(); }

  Type get() const { return h_; }
  explicit operator bool() const { return h_ != Type{}; }
  // Gives the handle up to a caller that closes it itself (to see whether closing failed).
  Type release() { return std::exchange(h_, Type{}); }
  void reset(Type h = Type{}) {
    if (h_ != Type{}) Traits::close(h_);
    h_ = Traits::valid(h) ? h : Type{};
  }

 private:
  Type h_{};
};

// Kernel objects: files, processes, threads, events, mutexes. Opening calls fail
// with null or INVALID_HANDLE_VALUE, depending on the call.
struct KernelTraits {
  using Type = HANDLE;
  static bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) { CloseHandle(h); }
};
using Handle = Owner<KernelTraits>;

// Memory that a system call allocated for its caller with LocalAlloc.
template <class Pointer>
struct LocalTraits {
  using Type = Pointer;
  static bool valid(Pointer p) { return p != nullptr; }
  static void close(Pointer p) { LocalFree(p); }
};
template <class Pointer>
using LocalMemory = Owner<LocalTraits<Pointer>>;

struct KeyTraits {
  using Type = HKEY;
  static bool valid(HKEY key) { return key != nullptr; }
  static void close(HKEY key) { RegCloseKey(key); }
};
using KeyHandle = Owner<KeyTraits>;

// WinHTTP's sessions, connections and requests.
struct InternetTraits {
  using Type = HINTERNET;
  static bool valid(HINTERNET h) { return h != nullptr; }
  static void close(HINTERNET h) { WinHttpCloseHandle(h); }
};
using InternetHandle = Owner<InternetTraits>;

struct WindowTraits {
  using Type = HWND;
  static bool valid(HWND h) { return h != nullptr; }
  // The window may have been destroyed already, by its parent or by a close message.
  static void close(HWND h) {
    if (IsWindow(h)) DestroyWindow(h);
  }
};
using WindowHandle = Owner<WindowTraits>;

struct HookTraits {
  using Type = HWINEVENTHOOK;
  static bool valid(HWINEVENTHOOK h) { return h != nullptr; }
  static void close(HWINEVENTHOOK h) { UnhookWinEvent(h); }
};
using HookHandle = Owner<HookTraits>;

struct MenuTraits {
  using Type = HMENU;
  static bool valid(HMENU h) { return h != nullptr; }
  static void close(HMENU h) { DestroyMenu(h); }
};
using MenuHandle = Owner<MenuTraits>;

struct IconTraits {
  using Type = HICON;
  static bool valid(HICON h) { return h != nullptr; }
  static void close(HICON h) { DestroyIcon(h); }
};
// For icons loaded without LR_SHARED: shared ones belong to the system.
using IconHandle = Owner<IconTraits>;

// The screen's device context, from GetDC(nullptr).
struct ScreenDcTraits {
  using Type = HDC;
  static bool valid(HDC dc) { return dc != nullptr; }
  static void close(HDC dc) { ReleaseDC(nullptr, dc); }
};
using ScreenDc = Owner<ScreenDcTraits>;

// A device context the program made, such as a memory one.
struct DcTraits {
  using Type = HDC;
  static bool valid(HDC dc) { return dc != nullptr; }
  static void close(HDC dc) { DeleteDC(dc); }
};
using DcHandle = Owner<DcTraits>;

struct BitmapTraits {
  using Type = HBITMAP;
  static bool valid(HBITMAP h) { return h != nullptr; }
  static void close(HBITMAP h) { DeleteObject(h); }
};
using BitmapHandle = Owner<BitmapTraits>;

// An object selected into a device context: closing selects the one it replaced back,
// so that the object can be deleted. Owned after the object and the context, so that
// it goes first.
struct Selection {
  HDC dc = nullptr;
  HGDIOBJ previous = nullptr;
  bool operator==(const Selection&) const = default;
};
struct SelectionTraits {
  using Type = Selection;
  static bool valid(Selection s) { return s.dc != nullptr && s.previous != nullptr && s.previous != HGDI_ERROR; }
  static void close(Selection s) { SelectObject(s.dc, s.previous); }
};
using Selected = Owner<SelectionTraits>;

// Selects `object` into `dc`; empty when Windows refuses.
inline Selected select(HDC dc, HGDIOBJ object) { return Selected(Selection{dc, SelectObject(dc, object)}); }

}  // namespace kl::win32
