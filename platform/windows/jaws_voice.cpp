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

// The worker that speaks to JAWS: a thread of its own, in an apartment of
// its own, holding JAWS's object from one sentence to the next and asleep
// on an event between them. The caller hands over one sentence at a time
// and waits for it within the bound; a worker that outlives its bound is
// let go, and frees this when it ends.
struct Worker {
    LONG owners;  // the caller and the worker thread: the last to let go frees it
    HANDLE thread;
    HANDLE request;  // set by the caller: a sentence, or the worker's end, is due
    HANDLE done;     // set by the worker: the sentence has been handed over, or not
    BSTR text;       // the sentence, freed by the worker
    bool renew;      // the object is let go before the sentence: JAWS ended or started again
    bool said;
    bool closed;
};

Worker* g_worker = nullptr;
HWND g_window = nullptr;         // the JAWS window the worker's object belongs to
HANDLE g_hung_thread = nullptr;  // a worker let go while its call hung, until it ends

void Release(Worker* worker) {
    if (::InterlockedDecrement(&worker->owners) != 0) return;
    if (worker->request != nullptr) ::CloseHandle(worker->request);
    if (worker->done != nullptr) ::CloseHandle(worker->done);
    ::HeapFree(::GetProcessHeap(), 0, worker);
}

// JAWS's object, with the number of its SayString; null when JAWS has none to give.
IDispatch* CreateJaws(DISPID& method) {
    CLSID jaws_class;
    IDispatch* jaws = nullptr;
    if (FAILED(::CLSIDFromProgID(L"FreedomSci.JawsApi", &jaws_class)) ||
        FAILED(::CoCreateInstance(jaws_class, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                  kIidIDispatch, reinterpret_cast<void**>(&jaws))) ||
        jaws == nullptr)
        return nullptr;
    OLECHAR* name = const_cast<OLECHAR*>(L"SayString");
    if (SUCCEEDED(jaws->GetIDsOfNames(kIidNull, &name, 1, LOCALE_USER_DEFAULT, &method))) return jaws;
    jaws->Release();
    return nullptr;
}

bool SayString(IDispatch* jaws, DISPID method, BSTR text) {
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

// Each sentence handed over, until the worker is let go. An object that
// failed is let go at once and never used again: the next sentence creates
// another. Waiting as an STA must, for the messages of its apartment.
DWORD WINAPI Work(void* argument) {
    Worker* worker = static_cast<Worker*>(argument);
    const bool apartment = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    IDispatch* jaws = nullptr;
    DISPID method = DISPID_UNKNOWN;
    DWORD which = 0;
    while (apartment && ::CoWaitForMultipleHandles(0, INFINITE, 1, &worker->request, &which) == S_OK &&
           !worker->closed) {
        if (worker->renew && jaws != nullptr) {
            jaws->Release();
            jaws = nullptr;
        }
        if (jaws == nullptr) jaws = CreateJaws(method);
        worker->said = jaws != nullptr && SayString(jaws, method, worker->text);
        if (!worker->said && jaws != nullptr) {
            jaws->Release();
            jaws = nullptr;
        }
        ::SysFreeString(worker->text);
        worker->text = nullptr;
        ::SetEvent(worker->done);
    }
    if (jaws != nullptr) jaws->Release();
    if (apartment) ::CoUninitialize();
    Release(worker);
    return 0;
}

Worker* StartWorker() {
    // From the process heap, not operator new: the exe links no C++ allocator.
    auto* worker = static_cast<Worker*>(::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Worker)));
    if (worker == nullptr) return nullptr;
    worker->owners = 2;
    worker->request = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    worker->done = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (worker->request != nullptr && worker->done != nullptr)
        worker->thread = ::CreateThread(nullptr, 0, Work, worker, 0, nullptr);
    if (worker->thread == nullptr) {
        worker->owners = 1;
        Release(worker);
        return nullptr;
    }
    return worker;
}

// Lets the worker go: it ends once its call, if one runs, has ended.
void LetGo(Worker* worker) {
    worker->closed = true;
    ::SetEvent(worker->request);
    Release(worker);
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
        ::CloseHandle(g_hung_thread);
        g_hung_thread = nullptr;
    }
    // The object stays registered while JAWS is not running: only its window
    // tells that it is. Another window is another JAWS, with another object.
    const HWND window = ::FindWindowW(L"JFWUI2", nullptr);
    const bool renew = window != g_window;
    g_window = window;
    if (window == nullptr) return false;
    if (g_worker == nullptr && (g_worker = StartWorker()) == nullptr) return false;
    g_worker->renew = renew;
    g_worker->text = ::SysAllocString(text);
    if (g_worker->text == nullptr) return false;
    ::SetEvent(g_worker->request);
    // Waiting as an STA must: an object without a threading model lives in
    // the process's first apartment, this thread's, and is called through it.
    // A worker that ended (its apartment could not be made) is let go too.
    HANDLE ends[2] = {g_worker->done, g_worker->thread};
    DWORD which = 0;
    if (::CoWaitForMultipleHandles(0, kCallBound, 2, ends, &which) == S_OK && which == 0)
        return g_worker->said;
    g_hung_thread = g_worker->thread;
    LetGo(g_worker);
    g_worker = nullptr;
    return false;
}

}  // namespace voltiphon
