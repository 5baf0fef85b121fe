// A stand-in SAPI voice for the end-to-end tests under Wine: an in-process
// COM server registered for CLSID_SpVoice that speaks nothing and records
// every ISpVoice::Speak call instead.
//
// Environment (read here, in the test DLL; the program itself reads none):
//   VOLTIPHON_VOICE_LOG       file the records are appended to (a Windows path)
//   VOLTIPHON_VOICE_DELAY_MS  how long each Speak call takes (default 0)
//   VOLTIPHON_VOICE_NULL      1: creation succeeds but hands back no voice, as
//                             a broken voice installation might
//   VOLTIPHON_FORMAT_LCID     the user's formats (a hex LCID): from the voice's
//                             creation on, the program's calls for the format
//                             locale answer it, not the display language
//
// One line per event, written with a single append so that two processes can
// share one log:
//   <unix µs> <pid> create
//   <unix µs> <pid> speak <seq> flags=<hex> stream=<null|set> text=<UTF-16 units in hex>
//   <unix µs> <pid> done <seq>
// Each Speak also passes "recording voice: speak <seq>" and, on return,
// "recording voice: done <seq>" to lstrlenA, so that a relay trace limited to
// lstrlenA, Beep and GetSystemPowerStatus shows the speech, the beeps and the
// samples of one process in the order they happened.
#include <objbase.h>
#include <sapi.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr GUID kClsidSpVoice = {0x96749377, 0x3391, 0x11d2, {0x9e, 0xe3, 0x00, 0xc0, 0x4f, 0x79, 0x73, 0x96}};
constexpr GUID kIidISpVoice = {0x6c44df74, 0x72b9, 0x4992, {0xa1, 0xec, 0xef, 0x99, 0x6e, 0x04, 0x22, 0xd4}};
constexpr GUID kIidISpEventSource = {
    0xbe7a9cce, 0x5f9e, 0x11d2, {0x96, 0x0f, 0x00, 0xc0, 0x4f, 0x8e, 0xe6, 0x28}};
constexpr GUID kIidISpNotifySource = {
    0x5eff4aef, 0x8487, 0x11d2, {0x96, 0x1c, 0x00, 0xc0, 0x4f, 0x8e, 0xe6, 0x28}};

LONG g_objects = 0;
LONG g_sequence = 0;

// Wall-clock microseconds since 1970, comparable with the test's time.time_ns().
long long UnixMicroseconds() {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    const unsigned long long ticks =
        (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return static_cast<long long>((ticks - 116444736000000000ULL) / 10);
}

void AppendRecord(const char* line, int length) {
    wchar_t path[1024];
    const DWORD path_length = GetEnvironmentVariableW(L"VOLTIPHON_VOICE_LOG", path, 1024);
    if (path_length == 0 || path_length >= 1024) return;
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr);
    CloseHandle(file);
}

DWORD SpeakDelay() {
    char value[32];
    const DWORD length = GetEnvironmentVariableA("VOLTIPHON_VOICE_DELAY_MS", value, sizeof value);
    if (length == 0 || length >= sizeof value) return 0;
    return static_cast<DWORD>(std::strtoul(value, nullptr, 10));
}

bool HandsBackNoVoice() {
    char value[8];
    const DWORD length = GetEnvironmentVariableA("VOLTIPHON_VOICE_NULL", value, sizeof value);
    return length == 1 && value[0] == '1';
}

// Wine takes the user's formats and display language both from the locale
// (LC_MESSAGES): they never differ there, as they may on Windows. So the
// program's own imports of the format locale's calls are pointed here.
LCID g_format_lcid = 0;

LCID WINAPI FormatLcid() { return g_format_lcid; }
LANGID WINAPI FormatLangId() { return LANGIDFROMLCID(g_format_lcid); }
int WINAPI FormatLocaleName(LPWSTR name, int size) { return LCIDToLocaleName(g_format_lcid, name, size, 0); }

void AnswerFormatLocale() {
    char value[16];
    const DWORD length = GetEnvironmentVariableA("VOLTIPHON_FORMAT_LCID", value, sizeof value);
    if (length == 0 || length >= sizeof value) return;
    g_format_lcid = static_cast<LCID>(std::strtoul(value, nullptr, 16));
    const struct {
        const char* name;
        ULONG_PTR answer;
    } calls[] = {{"GetUserDefaultLCID", reinterpret_cast<ULONG_PTR>(FormatLcid)},
                 {"GetThreadLocale", reinterpret_cast<ULONG_PTR>(FormatLcid)},
                 {"GetUserDefaultLangID", reinterpret_cast<ULONG_PTR>(FormatLangId)},
                 {"GetUserDefaultLocaleName", reinterpret_cast<ULONG_PTR>(FormatLocaleName)}};
    BYTE* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    const auto* nt =
        reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* dll = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         dll->Name != 0; ++dll) {
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const char* name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name;
            for (const auto& call : calls) {
                if (std::strcmp(name, call.name) != 0) continue;
                DWORD was = 0;
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &was);
                slots->u1.Function = call.answer;
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, was, &was);
            }
        }
    }
}

class RecordingVoice final : public ISpVoice {
public:
    RecordingVoice() { InterlockedIncrement(&g_objects); }
    ~RecordingVoice() { InterlockedDecrement(&g_objects); }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, kIidISpVoice) ||
            IsEqualGUID(iid, kIidISpEventSource) || IsEqualGUID(iid, kIidISpNotifySource)) {
            *out = static_cast<ISpVoice*>(this);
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

    // The call under test.
    HRESULT STDMETHODCALLTYPE Speak(LPCWSTR text, DWORD flags, ULONG* stream_number) override {
        const long long started = UnixMicroseconds();
        const long sequence = InterlockedIncrement(&g_sequence);

        // Every unit in hex, so that a line feed or a stray character shows.
        static char line[8192];
        int length = std::snprintf(line, sizeof line, "%lld %lu speak %ld flags=%lx stream=%s text=", started,
                                   GetCurrentProcessId(), sequence, static_cast<unsigned long>(flags),
                                   stream_number == nullptr ? "null" : "set");
        if (text == nullptr) {
            length += std::snprintf(line + length, sizeof line - length, "(null)");
        } else {
            for (int i = 0; text[i] != 0 && length < static_cast<int>(sizeof line) - 8; ++i)
                length += std::snprintf(line + length, sizeof line - length, "%04x",
                                        static_cast<unsigned>(text[i]));
        }
        line[length++] = '\n';
        AppendRecord(line, length);
        // After the record, so that whoever sees the marker finds the record.
        char marker[64];
        std::snprintf(marker, sizeof marker, "recording voice: speak %ld", sequence);
        lstrlenA(marker);

        const DWORD delay = SpeakDelay();
        if (delay != 0) Sleep(delay);

        if (stream_number != nullptr) *stream_number = static_cast<ULONG>(sequence);
        std::snprintf(marker, sizeof marker, "recording voice: done %ld", sequence);
        lstrlenA(marker);
        length = std::snprintf(line, sizeof line, "%lld %lu done %ld\n", UnixMicroseconds(),
                               GetCurrentProcessId(), sequence);
        AppendRecord(line, length);
        return S_OK;
    }

    // ISpNotifySource
    HRESULT STDMETHODCALLTYPE SetNotifySink(ISpNotifySink*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetNotifyWindowMessage(HWND, UINT, WPARAM, LPARAM) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetNotifyCallbackFunction(SPNOTIFYCALLBACK*, WPARAM, LPARAM) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetNotifyCallbackInterface(ISpNotifyCallback*, WPARAM, LPARAM) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetNotifyWin32Event() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE WaitForNotifyEvent(DWORD) override { return E_NOTIMPL; }
    HANDLE STDMETHODCALLTYPE GetNotifyEventHandle() override { return nullptr; }

    // ISpEventSource
    HRESULT STDMETHODCALLTYPE SetInterest(ULONGLONG, ULONGLONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetEvents(ULONG, SPEVENT*, ULONG* fetched) override {
        if (fetched != nullptr) *fetched = 0;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE GetInfo(SPEVENTSOURCEINFO*) override { return E_NOTIMPL; }

    // ISpVoice, apart from Speak
    HRESULT STDMETHODCALLTYPE SetOutput(IUnknown*, WINBOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetOutputObjectToken(ISpObjectToken**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputStream(ISpStreamFormat**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Pause() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Resume() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetVoice(ISpObjectToken*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetVoice(ISpObjectToken**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SpeakStream(IStream*, DWORD, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStatus(SPVOICESTATUS*, LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Skip(LPCWSTR, LONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPriority(SPVPRIORITY) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetPriority(SPVPRIORITY*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetAlertBoundary(SPEVENTENUM) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetAlertBoundary(SPEVENTENUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetRate(LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetRate(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetVolume(USHORT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetVolume(USHORT*) override { return E_NOTIMPL; }
    // Speak is synchronous here, so everything is done by the time this is asked.
    HRESULT STDMETHODCALLTYPE WaitUntilDone(ULONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetSyncSpeakTimeout(ULONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetSyncSpeakTimeout(ULONG*) override { return E_NOTIMPL; }
    HANDLE STDMETHODCALLTYPE SpeakCompleteEvent() override { return nullptr; }
    HRESULT STDMETHODCALLTYPE IsUISupported(LPCWSTR, void*, ULONG, WINBOOL* supported) override {
        if (supported != nullptr) *supported = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DisplayUI(HWND, LPCWSTR, LPCWSTR, void*, ULONG) override { return E_NOTIMPL; }

private:
    LONG references_ = 1;
};

class VoiceFactory final : public IClassFactory {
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
    // The factory is a static object: counting its references keeps nothing alive.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        char line[64];
        const int length =
            std::snprintf(line, sizeof line, "%lld %lu create\n", UnixMicroseconds(), GetCurrentProcessId());
        AppendRecord(line, length);
        AnswerFormatLocale();
        if (HandsBackNoVoice()) return S_OK;
        RecordingVoice* voice = new RecordingVoice();
        const HRESULT result = voice->QueryInterface(iid, out);
        voice->Release();
        return result;
    }
    HRESULT STDMETHODCALLTYPE LockServer(WINBOOL) override { return S_OK; }
};

VoiceFactory g_factory;

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualGUID(clsid, kClsidSpVoice)) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(iid, out);
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    return g_objects == 0 ? S_OK : S_FALSE;
}
