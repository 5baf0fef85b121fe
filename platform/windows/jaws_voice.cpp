// JAWS's automation object, bound late through IDispatch by its ProgID: the
// program needs no JAWS file to build or to run, and a machine without JAWS
// merely fails the lookup.
#include "platform/windows/jaws_voice.h"

#include <objbase.h>
#include <oleauto.h>
#include <windows.h>

namespace voltiphon {
namespace {

// Spelt out here, as libuuid's objects would bring a table of every GUID with them.
constexpr IID kIidIDispatch = {0x00020400, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID kIidNull = {};

// How long a sentence may wait for JAWS before it goes to the program's own
// voice. JAWS's object answers at once; this only bounds a hung one.
constexpr DWORD kCallBound = 2000;  // ms

// One sentence on its way to JAWS. The worker thread owns nothing the caller
// may free: a call that outlives its bound still reads this.
struct Call {
    BSTR text;
    bool said;
};

// A call that outlived its bound, and its thread, kept until it ends.
HANDLE g_hung_thread = nullptr;
Call* g_hung_call = nullptr;

void Finish(HANDLE thread, Call* call) {
    ::CloseHandle(thread);
    ::SysFreeString(call->text);
    ::HeapFree(::GetProcessHeap(), 0, call);
}

bool SayString(IDispatch* jaws, BSTR text) {
    OLECHAR* name = const_cast<OLECHAR*>(L"SayString");
    DISPID method = DISPID_UNKNOWN;
    if (FAILED(jaws->GetIDsOfNames(kIidNull, &name, 1, LOCALE_USER_DEFAULT, &method))) return false;
    // Arguments go last first: SayString(text, flush). Flush FALSE queues the
    // text behind what JAWS is saying instead of cutting it off.
    VARIANTARG arguments[2];
    ::VariantInit(&arguments[0]);
    arguments[0].vt = VT_BOOL;
    arguments[0].boolVal = VARIANT_FALSE;
    ::VariantInit(&arguments[1]);
    arguments[1].vt = VT_BSTR;
    arguments[1].bstrVal = text;
    DISPPARAMS parameters = {arguments, nullptr, 2, 0};
    VARIANT result;
    ::VariantInit(&result);
    const HRESULT hr = jaws->Invoke(method, kIidNull, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters,
                                    &result, nullptr, nullptr);
    // SayString answers whether it spoke; an answer of another kind is taken as yes.
    const bool said = SUCCEEDED(hr) && !(result.vt == VT_BOOL && result.boolVal == VARIANT_FALSE);
    ::VariantClear(&result);
    return said;
}

// The whole exchange with JAWS, in an apartment of its own: the object is
// created afresh for each sentence, so one that failed is never used again.
DWORD WINAPI SayOnOwnApartment(void* argument) {
    Call* call = static_cast<Call*>(argument);
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 0;
    CLSID jaws_class;
    IDispatch* jaws = nullptr;
    if (SUCCEEDED(::CLSIDFromProgID(L"FreedomSci.JawsApi", &jaws_class)) &&
        SUCCEEDED(::CoCreateInstance(jaws_class, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                     kIidIDispatch, reinterpret_cast<void**>(&jaws))) &&
        jaws != nullptr) {
        call->said = SayString(jaws, call->text);
        jaws->Release();
    }
    ::CoUninitialize();
    return 0;
}

}  // namespace

bool JawsRunning() { return ::FindWindowW(L"JFWUI2", nullptr) != nullptr; }

bool JawsSay(const wchar_t* text) {
    // Only a call on a thread of its own can be given up: an in-process
    // object that hangs holds its caller's thread. While one hangs, JAWS is
    // taken as hung: no second thread is left waiting on it, and no
    // sentence waits its bound again.
    if (g_hung_thread != nullptr) {
        if (::WaitForSingleObject(g_hung_thread, 0) == WAIT_TIMEOUT) return false;
        Finish(g_hung_thread, g_hung_call);
        g_hung_thread = nullptr;
        g_hung_call = nullptr;
    }
    // The object stays registered while JAWS is not running: only its window tells that it is.
    if (!JawsRunning()) return false;
    // From the process heap, not operator new: the exe links no C++ allocator.
    Call* call = static_cast<Call*>(::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Call)));
    if (call == nullptr) return false;
    call->text = ::SysAllocString(text);
    HANDLE thread =
        call->text != nullptr ? ::CreateThread(nullptr, 0, SayOnOwnApartment, call, 0, nullptr) : nullptr;
    if (thread == nullptr) {
        ::SysFreeString(call->text);
        ::HeapFree(::GetProcessHeap(), 0, call);
        return false;
    }
    // Waiting as an STA must: an object without a threading model lives in
    // the process's first apartment, this thread's, and is called through it.
    DWORD which = 0;
    if (::CoWaitForMultipleHandles(0, kCallBound, 1, &thread, &which) != S_OK) {
        g_hung_thread = thread;
        g_hung_call = call;
        return false;
    }
    const bool said = call->said;
    Finish(thread, call);
    return said;
}

}  // namespace voltiphon
