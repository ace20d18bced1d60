#include "window/win32/close_requests.h"

#include <utility>

namespace kl::window {

CloseRequests::CloseRequests(std::function<void()> onClose) : onClose_(std::move(onClose)) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = windowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kHostWindowClass;
  RegisterClassW(&wc);
  // Top-level, so that other processes find it; never shown. Without it a later start
  // still closes the browser's window, so a failure here stops nothing.
  window_.reset(CreateWindowExW(WS_EX_TOOLWINDOW, kHostWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                wc.hInstance, nullptr));
  if (window_) SetWindowLongPtrW(window_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

CloseRequests::~CloseRequests() {
  window_.reset();
  UnregisterClassW(kHostWindowClass, GetModuleHandleW(nullptr));
}

LRESULT CALLBACK CloseRequests::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) {
    if (auto* self = reinterpret_cast<CloseRequests*>(GetWindowLongPtrW(window, GWLP_USERDATA))) self->onClose_();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace kl::window
