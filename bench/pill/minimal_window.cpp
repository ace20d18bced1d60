// The smallest Windows program with a window and a message loop, to measure the
// button process against.
#include <windows.h>

int main() {
  HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSW cls{};
  cls.lpfnWndProc = DefWindowProcW;
  cls.hInstance = module;
  cls.lpszClassName = L"KerfloomBenchWindow";
  RegisterClassW(&cls);
  HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, cls.lpszClassName, L"", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10,
                                nullptr, nullptr, module, nullptr);
  if (window == nullptr) return 1;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}
