// A stand-in NVDA for the end-to-end tests under Wine: NVDA's controller
// interface served from the program's own IDL on NVDA's endpoint, NVDA's
// main window, and a speech queue that takes its time, recording every call.
//
//   nvda_standin.exe LOG MODE [PACE]
//
// LOG (a Windows path) gets one line per event, each written with a single
// append, times in Unix µs:
//   <µs> ready                                   listening, window made
//   <µs> call <n> <procedure> [level=<l> priority=<p> async=<a>] [text=<UTF-16 hex>]
//   <µs> return <n> <status>
//   <µs> own <n> text=<hex>                      speech of its own, queued
//   <µs> start <n> / <µs> end <n>                a speech of call or own <n> sounds
//   <µs> hang <n> / <µs> exit <n>
// MODE: normal; v1.0 (serves interface 1.0 only); nossml (1.1 whose
// speakSsml answers "procedure number out of range", unrecorded); hung:<k> (calls after the k-th
// never return); exit:<k> (ends while saying the k-th text it was given);
// chatty (speaks on its own, for the milliseconds the file LOG.cue holds,
// whenever that file appears: the test's "a change came"). PACE: ms of
// speech per character (default 20). The queue is NVDA's: NORMAL speech
// in the order given, speakSsml not asynchronous returns once its speech
// has ended, speakText at once.
#include <rpc.h>
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nvda_controller.h"
#include "nvda_controller_1_0.h"

namespace {

wchar_t g_log[1024];
int g_pace = 20;
LONG g_calls = 0;
long g_hang_after = -1;
long g_exit_at = -1;
LONG g_texts = 0;
bool g_no_ssml = false;

long long UnixMicroseconds() {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    const unsigned long long ticks =
        (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return static_cast<long long>((ticks - 116444736000000000ULL) / 10);
}

void Record(const char* format, ...) {
    static char line[16384];
    static CRITICAL_SECTION* lock = [] {
        static CRITICAL_SECTION section;
        InitializeCriticalSection(&section);
        return &section;
    }();
    EnterCriticalSection(lock);
    int length = std::snprintf(line, sizeof line, "%lld ", UnixMicroseconds());
    va_list arguments;
    va_start(arguments, format);
    length += std::vsnprintf(line + length, sizeof line - length - 1, format, arguments);
    va_end(arguments);
    line[length++] = '\n';
    HANDLE file = CreateFileW(g_log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    if (file != INVALID_HANDLE_VALUE) {
        WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr);
        CloseHandle(file);
    }
    LeaveCriticalSection(lock);
}

// Every unit in hex, so that a line feed or markup shows as it came.
const char* Hex(const wchar_t* text) {
    static thread_local char hex[8192];
    int length = 0;
    for (; text != nullptr && *text != 0 && length < static_cast<int>(sizeof hex) - 5; ++text)
        length += std::snprintf(hex + length, sizeof hex - length, "%04x", static_cast<unsigned>(*text));
    hex[length] = 0;
    return hex;
}

// ------------------------------------------------------------ speech queue

struct Speech {
    long number;
    DWORD duration;
    HANDLE done;  // set when it has been said; may be null
    Speech* next;
};

CRITICAL_SECTION g_queue_lock;
HANDLE g_queue_ready;
Speech* g_first = nullptr;
Speech* g_last = nullptr;

// What NVDA would say of SSML: the characters outside its tags.
DWORD Duration(const wchar_t* text) {
    DWORD characters = 0;
    bool tag = false;
    for (; *text != 0; ++text) {
        if (*text == L'<') tag = true;
        if (!tag) ++characters;
        if (*text == L'>') tag = false;
    }
    return characters * g_pace;
}

void Queue(long number, DWORD duration, HANDLE done) {
    Speech* speech = new Speech{number, duration, done, nullptr};
    EnterCriticalSection(&g_queue_lock);
    (g_last != nullptr ? g_last->next : g_first) = speech;
    g_last = speech;
    LeaveCriticalSection(&g_queue_lock);
    SetEvent(g_queue_ready);
}

DWORD WINAPI Speaker(void*) {
    for (;;) {
        WaitForSingleObject(g_queue_ready, INFINITE);
        for (;;) {
            EnterCriticalSection(&g_queue_lock);
            Speech* speech = g_first;
            if (speech != nullptr) {
                g_first = speech->next;
                if (g_first == nullptr) g_last = nullptr;
            }
            LeaveCriticalSection(&g_queue_lock);
            if (speech == nullptr) break;
            Record("start %ld", speech->number);
            if (speech->number > 0 && speech->done != nullptr && g_exit_at >= 0 &&
                InterlockedIncrement(&g_texts) == g_exit_at) {
                Sleep(speech->duration / 2);
                Record("exit %ld", speech->number);
                ExitProcess(0);
            }
            Sleep(speech->duration);
            Record("end %ld", speech->number);
            if (speech->done != nullptr) SetEvent(speech->done);
            delete speech;
        }
    }
}

// ------------------------------------------------------------ the interface

// Numbers each call and, once hung, never returns.
long Enter(const char* procedure, const wchar_t* text, const char* extra = "") {
    const long number = InterlockedIncrement(&g_calls);
    if (text != nullptr)
        Record("call %ld %s %stext=%s", number, procedure, extra, Hex(text));
    else
        Record("call %ld %s %s", number, procedure, extra);
    if (g_hang_after >= 0 && number > g_hang_after) {
        Record("hang %ld", number);
        Sleep(INFINITE);
    }
    return number;
}

error_status_t Leave(long number, error_status_t status) {
    Record("return %ld %lu", number, status);
    return status;
}

error_status_t Say(long number, const wchar_t* text, bool wait) {
    HANDLE done = wait ? CreateEventW(nullptr, TRUE, FALSE, nullptr) : nullptr;
    Queue(number, Duration(text), done);
    if (done != nullptr) {
        WaitForSingleObject(done, INFINITE);
        CloseHandle(done);
    }
    return Leave(number, 0);
}

}  // namespace

extern "C" {
void* __RPC_USER midl_user_allocate(SIZE_T size) { return HeapAlloc(GetProcessHeap(), 0, size); }
void __RPC_USER midl_user_free(void* block) { HeapFree(GetProcessHeap(), 0, block); }
}

error_status_t testIfRunning(handle_t) { return Leave(Enter("testIfRunning", nullptr), 0); }
error_status_t speakText(handle_t, const wchar_t* text) { return Say(Enter("speakText", text), text, false); }
error_status_t cancelSpeech(handle_t) { return Leave(Enter("cancelSpeech", nullptr), 0); }
error_status_t brailleMessage(handle_t, const wchar_t* message) {
    return Leave(Enter("brailleMessage", message), 0);
}
error_status_t getProcessId(handle_t, unsigned long* pid) {
    const long number = Enter("getProcessId", nullptr);
    *pid = GetCurrentProcessId();
    return Leave(number, 0);
}
error_status_t speakSsml(handle_t, const wchar_t* ssml, SYMBOL_LEVEL level, SPEECH_PRIORITY priority,
                         boolean asynchronous) {
    // Wine's RPC server dispatches whatever the client asks: the answer a
    // server without the procedure gives, raised here.
    if (g_no_ssml) RpcRaiseException(RPC_S_PROCNUM_OUT_OF_RANGE);
    char extra[96];
    std::snprintf(extra, sizeof extra, "level=%d priority=%d async=%d ", static_cast<int>(level),
                  static_cast<int>(priority), static_cast<int>(asynchronous));
    return Say(Enter("speakSsml", ssml, extra), ssml, !asynchronous);
}
error_status_t v10_testIfRunning(handle_t binding) { return testIfRunning(binding); }
error_status_t v10_speakText(handle_t binding, const wchar_t* text) { return speakText(binding, text); }
error_status_t v10_cancelSpeech(handle_t binding) { return cancelSpeech(binding); }
error_status_t v10_brailleMessage(handle_t binding, const wchar_t* message) {
    return brailleMessage(binding, message);
}
error_status_t v10_getProcessId(handle_t binding, unsigned long* pid) { return getProcessId(binding, pid); }

namespace {

// Speech of its own, for as long as the cue file says, whenever it appears.
DWORD WINAPI Chatter(void*) {
    wchar_t cue[1040];
    wsprintfW(cue, L"%s.cue", g_log);
    for (long number = -1;; --number) {
        HANDLE file;
        while ((file = CreateFileW(cue, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) ==
               INVALID_HANDLE_VALUE)
            Sleep(2);
        char text[32] = "";
        DWORD length = 0;
        ReadFile(file, text, sizeof text - 1, &length, nullptr);
        CloseHandle(file);
        DeleteFileW(cue);
        text[length] = 0;
        Record("own %ld ms=%lu", number, std::strtoul(text, nullptr, 10));
        Queue(number, std::strtoul(text, nullptr, 10), nullptr);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    lstrcpynW(g_log, argv[1], 1024);
    const wchar_t* mode = argv[2];
    if (argc > 3) g_pace = _wtoi(argv[3]);
    if (wcsncmp(mode, L"hung:", 5) == 0) g_hang_after = _wtol(mode + 5);
    if (wcsncmp(mode, L"exit:", 5) == 0) g_exit_at = _wtol(mode + 5);
    InitializeCriticalSection(&g_queue_lock);
    g_queue_ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    CreateThread(nullptr, 0, Speaker, nullptr, 0, nullptr);
    if (wcscmp(mode, L"chatty") == 0) CreateThread(nullptr, 0, Chatter, nullptr, 0, nullptr);

    DWORD session = 0;
    wchar_t desktop[128] = L"";
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    GetUserObjectInformationW(GetThreadDesktop(GetCurrentThreadId()), UOI_NAME, desktop, sizeof desktop,
                              nullptr);
    wchar_t endpoint[160];
    wsprintfW(endpoint, L"NvdaCtlr.%lu.%s", session, desktop);
    if (RpcServerUseProtseqEpW(reinterpret_cast<RPC_WSTR>(const_cast<wchar_t*>(L"ncalrpc")),
                               RPC_C_PROTSEQ_MAX_REQS_DEFAULT, reinterpret_cast<RPC_WSTR>(endpoint),
                               nullptr) != RPC_S_OK)
        return 3;
    g_no_ssml = wcscmp(mode, L"nossml") == 0;
    const RPC_IF_HANDLE served =
        wcscmp(mode, L"v1.0") == 0 ? v10_NvdaController10_v1_0_s_ifspec : NvdaController_v1_1_s_ifspec;
    if (RpcServerRegisterIf(served, nullptr, nullptr) != RPC_S_OK ||
        RpcServerListen(1, RPC_C_LISTEN_MAX_CALLS_DEFAULT, TRUE) != RPC_S_OK)
        return 4;

    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"wxWindowClassNR";
    RegisterClassW(&window_class);
    if (CreateWindowExW(0, L"wxWindowClassNR", L"NVDA", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                        window_class.hInstance, nullptr) == nullptr)
        return 5;
    Record("ready");
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    return 0;
}
