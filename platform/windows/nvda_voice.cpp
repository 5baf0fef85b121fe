#include "platform/windows/nvda_voice.h"

#include <rpc.h>
#include <windows.h>

#include "nvda_controller.h"
#include "nvda_controller_1_0.h"
#include "platform/windows/nvda_call.h"

namespace voltiphon {
namespace {

// A live NVDA answers a call at once, even while it speaks; one that has not
// answered within this has hung.
constexpr DWORD kReplyBound = 2000;  // ms
// While a sentence waits behind NVDA's own speech, NVDA is asked this often
// whether it still answers.
constexpr DWORD kAliveInterval = 1000;  // ms
// What is ahead of ours is a paragraph or two, a minute or so even at a slow
// rate. Past this the sentence is left to NVDA, which has it queued.
constexpr DWORD kSentenceBound = 180000;  // ms
// An NVDA that failed is not tried again for this long, while its window stays.
constexpr ULONGLONG kFailedRetry = 60000;  // ms
// Each sentence's longest SSML: every unit of the text escaped as "&amp;".
constexpr int kSsmlLength = 32 + 260 * 5;

// NVDA's speech rules read the per-cent sign at "some", the level of
// ordinary prose (and NVDA's own default): the sentences are prose, and this
// level speaks their per-cent sign without reading out every full stop.
constexpr SYMBOL_LEVEL kSymbolLevel = SYMBOL_LEVEL_SOME;

HWND g_failed_window = nullptr;
ULONGLONG g_failed_at = 0;

HWND NvdaWindow() { return ::FindWindowW(L"wxWindowClassNR", L"NVDA"); }

unsigned long TestIfRunning(void* binding, const wchar_t*) { return testIfRunning(binding); }
unsigned long TestIfRunning10(void* binding, const wchar_t*) { return v10_testIfRunning(binding); }
unsigned long SpeakText(void* binding, const wchar_t* text) { return speakText(binding, text); }
unsigned long SpeakText10(void* binding, const wchar_t* text) { return v10_speakText(binding, text); }
// Priority NORMAL queues it behind NVDA's own speech and cuts none of it;
// not asynchronous: it returns once the text has been said.
unsigned long SpeakSsml(void* binding, const wchar_t* ssml) {
    return speakSsml(binding, ssml, kSymbolLevel, SPEECH_PRIORITY_NORMAL, FALSE);
}

// The status of a call that must answer within the reply bound.
unsigned long Call(const wchar_t* endpoint, NvdaProcedure procedure, const wchar_t* text) {
    unsigned long status = RPC_S_CALL_FAILED;
    if (NvdaCall* call = StartNvdaCall(endpoint, procedure, text)) {
        if (!WaitNvdaCall(call, kReplyBound, status)) status = RPC_S_CALL_FAILED;
        EndNvdaCall(call);
    }
    return status;
}

// speakSsml, waited for as long as NVDA answers.
unsigned long SpeakSynchronously(const wchar_t* endpoint, const wchar_t* ssml) {
    NvdaCall* speech = StartNvdaCall(endpoint, SpeakSsml, ssml);
    if (speech == nullptr) return RPC_S_CALL_FAILED;
    unsigned long status = RPC_S_OK;
    for (DWORD waited = 0; !WaitNvdaCall(speech, kAliveInterval, status); waited += kAliveInterval) {
        if (waited >= kSentenceBound) {
            status = RPC_S_OK;  // stale: left to NVDA, and not said a second time
            break;
        }
        if (Call(endpoint, TestIfRunning, nullptr) != RPC_S_OK) {
            status = RPC_S_CALL_FAILED;
            break;
        }
    }
    EndNvdaCall(speech);
    return status;
}

// The text as SSML: within <speak>, with XML's three markup characters
// escaped and the control characters it does not allow as blanks.
void ComposeSsml(const wchar_t* text, wchar_t (&ssml)[kSsmlLength]) {
    int end = 0;
    auto append = [&](const wchar_t* part) {
        while (*part != 0) ssml[end++] = *part++;
    };
    append(L"<speak>");
    for (; *text != 0; ++text) {
        const wchar_t unit = *text;
        if (unit == L'&')
            append(L"&amp;");
        else if (unit == L'<')
            append(L"&lt;");
        else if (unit == L'>')
            append(L"&gt;");
        else
            ssml[end++] = unit < 0x20 && unit != L'\n' && unit != L'\t' ? L' ' : unit;
    }
    append(L"</speak>");
    ssml[end] = 0;
}

}  // namespace

bool NvdaRunning() {
    const HWND window = NvdaWindow();
    return window != nullptr &&
           !(window == g_failed_window && ::GetTickCount64() - g_failed_at < kFailedRetry);
}

bool NvdaSay(const wchar_t* text) {
    // Never an answer taken for NVDA's without its window.
    const HWND window = NvdaWindow();
    if (window == nullptr) return false;
    DWORD session = 0;
    wchar_t desktop[128] = L"";
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
    ::GetUserObjectInformationW(::GetThreadDesktop(::GetCurrentThreadId()), UOI_NAME, desktop, sizeof desktop,
                                nullptr);
    wchar_t endpoint[160];
    ::wsprintfW(endpoint, L"NvdaCtlr.%lu.%s", session, desktop);

    // A server takes only a client of its own version: 1.1, else 1.0.
    // speakText returns once NVDA has queued the text: what it says before
    // cannot be waited for then, so an empty text is not sent.
    unsigned long status = Call(endpoint, TestIfRunning, nullptr);
    if (status == RPC_S_UNKNOWN_IF) {
        status = Call(endpoint, TestIfRunning10, nullptr);
        if (status == RPC_S_OK && *text != 0) status = Call(endpoint, SpeakText10, text);
    } else if (status == RPC_S_OK) {
        // A blank, said as nothing, is what an empty text waits behind.
        wchar_t ssml[kSsmlLength];
        ComposeSsml(*text != 0 ? text : L" ", ssml);
        status = SpeakSynchronously(endpoint, ssml);
        // An NVDA without speakSsml is given the plain text.
        if (status == RPC_S_PROCNUM_OUT_OF_RANGE)
            status = *text != 0 ? Call(endpoint, SpeakText, text) : RPC_S_OK;
    }
    if (status != RPC_S_OK) {
        g_failed_window = window;
        g_failed_at = ::GetTickCount64();
    }
    return status == RPC_S_OK;
}

}  // namespace voltiphon
