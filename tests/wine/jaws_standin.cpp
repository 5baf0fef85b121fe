// A stand-in for JAWS's automation object in the Wine tests: an in-process
// COM server, registered under JAWS's ProgID (FreedomSci.JawsApi) by
// jaws_standin.py, whose IDispatch has one method, SayString(text, flush),
// that speaks nothing and records each call instead. It knows only what
// JAWS's automation is documented to offer; its class id is its own.
//
// Environment (read by this DLL, in the process that loads it):
//   VOLTIPHON_JAWS_LOG      file the records are appended to (a Windows path)
//   VOLTIPHON_JAWS_CONTROL  file whose first word says how each SayString
//                           answers, read at every call (absent: say):
//                             say      records it and answers TRUE
//                             decline  records it and answers FALSE
//                             refuse   records it and fails with E_FAIL
//                             hang     records it and returns only once the
//                                      file says something else, answering
//                                      as that says
//                           and, read at each creation, "unavailable": the
//                           object is not created (E_FAIL), nothing recorded
//
// One line per event, each written with a single append:
//   <unix µs> <pid> create
//   <unix µs> <pid> say mode=<mode> flush=<0|1> text=<UTF-16 units in hex>
//   <unix µs> <pid> return <HRESULT in hex>
// A SayString whose arguments are not exactly a BSTR and a VARIANT_BOOL, in
// that order and by position, is refused with DISP_E_TYPEMISMATCH (or
// DISP_E_BADPARAMCOUNT) and recorded as "bad-call" with what it got.
#include <objbase.h>
#include <oleauto.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

// {E802DD38-189D-4A07-9487-836EEEC158EC}
constexpr GUID kClsidStandIn = {0xe802dd38, 0x189d, 0x4a07, {0x94, 0x87, 0x83, 0x6e, 0xee, 0xc1, 0x58, 0xec}};
constexpr DISPID kDispidSayString = 1;

LONG g_objects = 0;
LONG g_locks = 0;

long long UnixMicroseconds() {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    const unsigned long long ticks =
        (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return static_cast<long long>((ticks - 116444736000000000ULL) / 10);
}

void Record(const char* what) {
    wchar_t path[1024];
    const DWORD path_length = GetEnvironmentVariableW(L"VOLTIPHON_JAWS_LOG", path, 1024);
    if (path_length == 0 || path_length >= 1024) return;
    char line[8192];
    const int length =
        std::snprintf(line, sizeof line, "%lld %lu %s\n", UnixMicroseconds(), GetCurrentProcessId(), what);
    if (length <= 0 || length >= static_cast<int>(sizeof line)) return;
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr);
    CloseHandle(file);
}

// The control file's first word, "say" when there is none.
void Mode(char* mode, int size) {
    std::strcpy(mode, "say");
    wchar_t path[1024];
    const DWORD path_length = GetEnvironmentVariableW(L"VOLTIPHON_JAWS_CONTROL", path, 1024);
    if (path_length == 0 || path_length >= 1024) return;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    char text[32] = {};
    DWORD got = 0;
    ReadFile(file, text, sizeof text - 1, &got, nullptr);
    CloseHandle(file);
    int length = 0;
    while (length < static_cast<int>(got) && length < size - 1 && text[length] > ' ') ++length;
    if (length == 0) return;
    std::memcpy(mode, text, length);
    mode[length] = '\0';
}

class StandIn final : public IDispatch {
public:
    StandIn() {
        InterlockedIncrement(&g_objects);
        Record("create");
    }
    ~StandIn() { InterlockedDecrement(&g_objects); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IDispatch)) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        return static_cast<ULONG>(InterlockedIncrement(&references_));
    }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    // No type library: names are looked up here, as automation does it, without regard to case.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (count == nullptr) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info != nullptr) *info = nullptr;
        return DISP_E_BADINDEX;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            const bool known = i == 0 && names[0] != nullptr && lstrcmpiW(names[0], L"SayString") == 0;
            ids[i] = known ? kDispidSayString : DISPID_UNKNOWN;
            if (!known) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }

    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* parameters,
                                     VARIANT* result, EXCEPINFO*, UINT*) override {
        if (id != kDispidSayString) return DISP_E_MEMBERNOTFOUND;
        if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
        char line[8000];
        if (parameters == nullptr || parameters->cArgs != 2 || parameters->cNamedArgs != 0) {
            std::snprintf(line, sizeof line, "bad-call arguments=%u named=%u",
                          parameters ? parameters->cArgs : 0, parameters ? parameters->cNamedArgs : 0);
            Record(line);
            return DISP_E_BADPARAMCOUNT;
        }
        // Positional arguments arrive last first.
        const VARIANTARG& text = parameters->rgvarg[1];
        const VARIANTARG& flush = parameters->rgvarg[0];
        if (text.vt != VT_BSTR || flush.vt != VT_BOOL) {
            std::snprintf(line, sizeof line, "bad-call types=%u,%u", text.vt, flush.vt);
            Record(line);
            return DISP_E_TYPEMISMATCH;
        }
        char mode[16];
        Mode(mode, sizeof mode);
        int at = std::snprintf(line, sizeof line, "say mode=%s flush=%d text=", mode, flush.boolVal ? 1 : 0);
        const UINT units = SysStringLen(text.bstrVal);
        for (UINT i = 0; i < units && at < static_cast<int>(sizeof line) - 5; ++i)
            at += std::snprintf(line + at, sizeof line - at, "%04x", static_cast<unsigned>(text.bstrVal[i]));
        Record(line);
        // A hung call answers as the mode it changes to says: "refuse" is
        // a JAWS that went away while it held the call.
        while (std::strcmp(mode, "hang") == 0) {
            Sleep(20);
            Mode(mode, sizeof mode);
        }
        HRESULT hr = S_OK;
        bool spoke = true;
        if (std::strcmp(mode, "refuse") == 0)
            hr = E_FAIL;
        else if (std::strcmp(mode, "decline") == 0)
            spoke = false;
        if (SUCCEEDED(hr) && result != nullptr) {
            VariantInit(result);
            result->vt = VT_BOOL;
            result->boolVal = spoke ? VARIANT_TRUE : VARIANT_FALSE;
        }
        std::snprintf(line, sizeof line, "return %08lx", static_cast<unsigned long>(hr));
        Record(line);
        return hr;
    }

private:
    LONG references_ = 1;
};

class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        char mode[16];
        Mode(mode, sizeof mode);
        if (std::strcmp(mode, "unavailable") == 0) return E_FAIL;
        StandIn* object = new StandIn();
        const HRESULT hr = object->QueryInterface(iid, out);
        object->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock)
            InterlockedIncrement(&g_locks);
        else
            InterlockedDecrement(&g_locks);
        return S_OK;
    }
};

Factory g_factory;

}  // namespace

extern "C" __declspec(dllexport) HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualGUID(clsid, kClsidStandIn)) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(iid, out);
}

extern "C" __declspec(dllexport) HRESULT WINAPI DllCanUnloadNow() {
    return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE;
}
