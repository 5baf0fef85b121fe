// JAWS's main window for the Wine tests: a top-level window of class JFWUI2
// (titled "JAWS", not shown), there for as long as this program's standard
// input stays open. It prints "ready" once the window exists. jaws_standin.py starts it.
#include <windows.h>

#include <cstdio>

namespace {

DWORD g_main_thread = 0;

// Ends the program when its standard input ends (the test closed it, or died).
DWORD WINAPI WatchInput(void*) {
    char buffer[64];
    DWORD got = 0;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    }
    PostThreadMessageW(g_main_thread, WM_QUIT, 0, 0);
    return 0;
}

}  // namespace

int main() {
    g_main_thread = GetCurrentThreadId();
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue, before anyone posts to it
    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"JFWUI2";
    if (RegisterClassW(&window_class) == 0) return 1;
    HWND window = CreateWindowExW(0, L"JFWUI2", L"JAWS", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                  nullptr, window_class.hInstance, nullptr);
    if (window == nullptr) {
        std::printf("no window: error %lu\n", GetLastError());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    HANDLE watcher = CreateThread(nullptr, 0, WatchInput, nullptr, 0, nullptr);
    if (watcher == nullptr) return 1;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    DestroyWindow(window);
    return 0;
}
