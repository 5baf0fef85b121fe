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

// The line to the NVDA of one window, kept while its calls work: freed when
// one fails or the window changes (NVDA ended or started again).
NvdaLine* g_line = nullptr;
HWND g_line_window = nullptr;
bool g_line_v10 = false;     // the line speaks the interface's version 1.0
bool g_line_worked = false;  // a sentence went over it: NVDA answers there
wchar_t g_endpoint[160];

void DropLine() {
    if (g_line != nullptr) CloseNvdaLine(g_line);
    g_line = nullptr;
}

// The line to the NVDA of `window`, opened where there is none.
NvdaLine* LineTo(HWND window) {
    if (g_line != nullptr && g_line_window == window) return g_line;
    DropLine();
    DWORD session = 0;
    wchar_t desktop[128] = L"";
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
    ::GetUserObjectInformationW(::GetThreadDesktop(::GetCurrentThreadId()), UOI_NAME, desktop, sizeof desktop,
                                nullptr);
    ::wsprintfW(g_endpoint, L"NvdaCtlr.%lu.%s", session, desktop);
    g_line = OpenNvdaLine(g_endpoint);
    g_line_window = window;
    g_line_v10 = false;
    g_line_worked = false;
    return g_line;
}

// The status of a call that must answer within the reply bound.
unsigned long Call(NvdaLine* line, NvdaProcedure procedure, const wchar_t* text) {
    unsigned long status = RPC_S_CALL_FAILED;
    if (line == nullptr || !CallNvda(line, procedure, text, kReplyBound, status)) return RPC_S_CALL_FAILED;
    return status;
}

// Whether NVDA answers while the line waits on a sentence: asked on a line of
// its own, opened for the question.
bool Answers() {
    NvdaLine* probe = OpenNvdaLine(g_endpoint);
    const bool answers = Call(probe, TestIfRunning, nullptr) == RPC_S_OK;
    if (probe != nullptr) CloseNvdaLine(probe);
    return answers;
}

// speakSsml, waited for as long as NVDA answers.
unsigned long SpeakSynchronously(NvdaLine* line, const wchar_t* ssml) {
    unsigned long status = RPC_S_OK;
    bool ended = CallNvda(line, SpeakSsml, ssml, kAliveInterval, status);
    for (DWORD waited = kAliveInterval; !ended; waited += kAliveInterval) {
        if (waited > kSentenceBound) {
            DropLine();  // stale: left to NVDA, and not said a second time
            return RPC_S_OK;
        }
        if (!Answers()) return RPC_S_CALL_FAILED;
        ended = WaitNvdaCall(line, kAliveInterval, status);
    }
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
    if (window == nullptr) {
        DropLine();
        return false;
    }
    NvdaLine* line = LineTo(window);

    // NVDA is asked whether it answers before the first sentence on a line;
    // on one that has worked the sentence goes at once, a round trip less,
    // and an NVDA hung since then is found by the question asked while the
    // sentence waits. A server takes only a client of its own version: 1.1,
    // else 1.0, on a line of its own.
    unsigned long status =
        g_line_worked ? RPC_S_OK : Call(line, g_line_v10 ? TestIfRunning10 : TestIfRunning, nullptr);
    if (status == RPC_S_UNKNOWN_IF) {
        DropLine();
        line = LineTo(window);
        g_line_v10 = true;
        status = Call(line, TestIfRunning10, nullptr);
    }
    if (status == RPC_S_OK && g_line_v10) {
        // speakText returns once NVDA has queued the text: what it says
        // before cannot be waited for then, so an empty text is not sent.
        if (*text != 0) status = Call(line, SpeakText10, text);
    } else if (status == RPC_S_OK) {
        // A blank, said as nothing, is what an empty text waits behind.
        wchar_t ssml[kSsmlLength];
        ComposeSsml(*text != 0 ? text : L" ", ssml);
        status = SpeakSynchronously(line, ssml);
        // An NVDA without speakSsml is given the plain text.
        if (status == RPC_S_PROCNUM_OUT_OF_RANGE)
            status = *text != 0 ? Call(line, SpeakText, text) : RPC_S_OK;
    }
    g_line_worked = status == RPC_S_OK;
    if (status != RPC_S_OK) {
        DropLine();
        g_failed_window = window;
        g_failed_at = ::GetTickCount64();
    }
    return status == RPC_S_OK;
}

}  // namespace voltiphon
