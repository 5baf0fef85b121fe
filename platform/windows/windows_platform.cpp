// The Windows backend: Win32, COM and SAPI, which only the entry point (app/main_windows.cpp) also uses.
#include "platform/windows/windows_platform.h"

#include <objbase.h>
#include <sapi.h>
#include <windows.h>

namespace voltiphon {
namespace {

// The SAPI 5 voice class and interface, spelt out here so that the program
// needs no SAPI import library.
constexpr GUID kClsidSpVoice = {0x96749377, 0x3391, 0x11d2, {0x9e, 0xe3, 0x00, 0xc0, 0x4f, 0x79, 0x73, 0x96}};
constexpr GUID kIidISpVoice = {0x6c44df74, 0x72b9, 0x4992, {0xa1, 0xec, 0xef, 0x99, 0x6e, 0x04, 0x22, 0xd4}};

constexpr DWORD kPollInterval = 5;  // ms between samples

// In-process server, in-process handler and local server together.
constexpr DWORD kVoiceClassContext = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;
static_assert(kVoiceClassContext == 7, "class context for the voice");
static_assert(sizeof(wchar_t) == sizeof(char16_t), "SAPI text is UTF-16");

class SapiVoice final : public Voice {
public:
    ISpVoice* voice = nullptr;  // never released while the process runs

    void Speak(const char16_t* text, std::uint32_t flags, std::uint32_t* stream_number) override {
        static_assert(sizeof(ULONG) == sizeof(std::uint32_t), "stream number width");
        voice->Speak(reinterpret_cast<const wchar_t*>(text), flags, reinterpret_cast<ULONG*>(stream_number));
    }
    void Beep(std::uint32_t frequency, std::uint32_t duration_ms) override { ::Beep(frequency, duration_ms); }
};

class Win32Platform final : public Platform {
public:
    void ReadPowerStatus(SYSTEM_POWER_STATUS& sample) override {
        // The same record on every call and never cleared between calls, so
        // a failed call leaves the last values in place.
        ::GetSystemPowerStatus(&record_);
        sample.ACLineStatus = record_.ACLineStatus;
        sample.BatteryFlag = record_.BatteryFlag;
        sample.BatteryLifePercent = record_.BatteryLifePercent;
    }

    Voice* CreateVoice() override {
        ::CoInitialize(nullptr);
        voice_.voice = nullptr;
        const HRESULT result = ::CoCreateInstance(kClsidSpVoice, nullptr, kVoiceClassContext, kIidISpVoice,
                                                  reinterpret_cast<void**>(&voice_.voice));
        if (FAILED(result) || voice_.voice == nullptr) {
            // A failed call should leave the reference null; do not trust it.
            voice_.voice = nullptr;
            ::CoUninitialize();
            return nullptr;
        }
        return &voice_;
    }

    void WaitForNextSample() override { ::Sleep(kPollInterval); }

    void ReportError(const char* message) override { ::MessageBoxA(nullptr, message, "Error", MB_ICONERROR); }

private:
    ::SYSTEM_POWER_STATUS record_{};
    SapiVoice voice_;
};

}  // namespace

Platform& WindowsPlatform() {
    static Win32Platform platform;
    return platform;
}

}  // namespace voltiphon
