// The Windows backend: Win32, COM and SAPI, which only the entry point (app/main_windows.cpp) also uses.
#include "platform/windows/windows_platform.h"

#include <objbase.h>
#include <sapi.h>
#include <windows.h>

#include <string_view>

#include "announcer/announcer.h"
#include "announcer/texts.h"
#include "platform/windows/jaws_voice.h"
#include "platform/windows/nvda_voice.h"
#include "platform/windows/voice_language.h"

namespace voltiphon {
namespace {

// The SAPI 5 voice class and interface, and the voices' token category and
// its interface, spelt out here so that the program needs no SAPI import library.
constexpr GUID kClsidSpVoice = {0x96749377, 0x3391, 0x11d2, {0x9e, 0xe3, 0x00, 0xc0, 0x4f, 0x79, 0x73, 0x96}};
constexpr GUID kIidISpVoice = {0x6c44df74, 0x72b9, 0x4992, {0xa1, 0xec, 0xef, 0x99, 0x6e, 0x04, 0x22, 0xd4}};
constexpr GUID kClsidSpObjectTokenCategory = {
    0xa910187f, 0x0c7a, 0x45ac, {0x92, 0xcc, 0x59, 0xed, 0xaf, 0xb7, 0x7b, 0x53}};
constexpr GUID kIidISpObjectTokenCategory = {
    0x2d3d3845, 0x39af, 0x4850, {0xbb, 0xf9, 0x40, 0xb4, 0x97, 0x80, 0x01, 0x1d}};
constexpr GUID kClsidSpObjectToken = {
    0xef411752, 0x3736, 0x4cb4, {0x9c, 0x8c, 0x8e, 0xf4, 0xcc, 0xb5, 0x8e, 0xfe}};
constexpr GUID kIidISpObjectToken = {
    0x14056589, 0xe16c, 0x11d2, {0xbb, 0x90, 0x00, 0xc0, 0x4f, 0x8e, 0xe6, 0xc0}};

constexpr DWORD kPollInterval = 5;  // ms between samples

// In-process server, in-process handler and local server together.
constexpr DWORD kVoiceClassContext = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;
static_assert(kVoiceClassContext == 7, "class context for the voice");
static_assert(sizeof(wchar_t) == sizeof(char16_t), "SAPI text is UTF-16");

// Windows' name of a locale ("de-DE"), in ASCII.
bool LocaleName(std::uint32_t lcid, char* name, int size) {
    WCHAR wide[LOCALE_NAME_MAX_LENGTH];
    const int length = ::LCIDToLocaleName(lcid, wide, LOCALE_NAME_MAX_LENGTH, 0);
    if (length <= 0 || length > size) return false;
    for (int i = 0; i < length; ++i) name[i] = wide[i] < 0x80 ? static_cast<char>(wide[i]) : '?';
    return true;
}

// The language of the voice token `id` by its Language attribute; English
// where it has none the program can read.
const char* TokenLanguage(const WCHAR* id) {
    ISpObjectToken* token = nullptr;
    if (FAILED(::CoCreateInstance(kClsidSpObjectToken, nullptr, CLSCTX_INPROC_SERVER, kIidISpObjectToken,
                                  reinterpret_cast<void**>(&token))) ||
        token == nullptr) {
        return kEnglish;
    }
    ISpDataKey* attributes = nullptr;
    WCHAR* lcids = nullptr;
    const char* language = kEnglish;
    if (SUCCEEDED(token->SetId(nullptr, id, FALSE)) &&
        SUCCEEDED(token->OpenKey(L"Attributes", &attributes)) && attributes != nullptr &&
        SUCCEEDED(attributes->GetStringValue(L"Language", &lcids)) && lcids != nullptr)
        language = VoiceTokenLanguage(reinterpret_cast<const char16_t*>(lcids), LocaleName);
    ::CoTaskMemFree(lcids);
    if (attributes != nullptr) attributes->Release();
    token->Release();
    return language;
}

// SAPI creates SpVoice whether or not a voice is installed and looks the
// voice up only when it first speaks, so the voices' category is asked for
// its default voice: the one SpVoice would speak with, or SPERR_NOT_FOUND
// where there is none. (Wine 8 answers from the default that a voice's setup
// records.) Counting the tokens would not do: Wine's first boot leaves an
// empty "Wine Default Voice" token behind, which no voice speaks through.
// Null when there is none, else the language the voice speaks: every
// spoken text is given in it, as the voice may pronounce no other.
const char* DefaultVoiceLanguage() {
    ISpObjectTokenCategory* voices = nullptr;
    if (FAILED(::CoCreateInstance(kClsidSpObjectTokenCategory, nullptr, CLSCTX_INPROC_SERVER,
                                  kIidISpObjectTokenCategory, reinterpret_cast<void**>(&voices))) ||
        voices == nullptr) {
        return nullptr;
    }
    WCHAR* id = nullptr;
    const bool found = SUCCEEDED(voices->SetId(SPCAT_VOICES, FALSE)) &&
                       voices->GetDefaultTokenId(&id) == S_OK && id != nullptr && id[0] != L'\0';
    const char* language = found ? TokenLanguage(id) : nullptr;
    ::CoTaskMemFree(id);
    voices->Release();
    return language;
}

// Speaks through the screen reader the user runs, NVDA else JAWS, so that
// its sentences queue behind the screen reader's own speech; through SAPI
// where none runs, and wherever the screen reader's way fails. Whether one
// runs is looked for when a sentence is due, so one started later speaks
// the next sentence. A screen reader speaks the user's display language,
// SAPI its voice's.
class WindowsVoice final : public Voice {
public:
    ISpVoice* voice = nullptr;  // never released while the process runs
    const char* voice_language = nullptr;
    const char* display_language = nullptr;

    const char* Language() override {
        way_ = unheard_ ? Way::kSapi : NvdaRunning() ? Way::kNvda : JawsRunning() ? Way::kJaws : Way::kSapi;
        unheard_ = false;
        return way_ == Way::kSapi ? voice_language : display_language;
    }

    void Speak(const char16_t* text, std::uint32_t flags, std::uint32_t* stream_number) override {
        static_assert(sizeof(ULONG) == sizeof(std::uint32_t), "stream number width");
        const auto* wide = reinterpret_cast<const wchar_t*>(text);
        if (way_ == Way::kNvda)
            unheard_ = !NvdaSay(wide);
        else if (way_ == Way::kJaws)
            unheard_ = !JawsSay(wide);
        else
            voice->Speak(wide, flags, reinterpret_cast<ULONG*>(stream_number));
        way_ = Way::kSapi;  // until the next Language()
    }

    bool Unheard() override { return unheard_; }

    // Through NVDA the tone waits until what NVDA says before it has been
    // heard (an empty text), so that it never sounds over NVDA.
    void Beep(std::uint32_t frequency, std::uint32_t duration_ms) override {
        if (NvdaRunning()) NvdaSay(L"");
        ::Beep(frequency, duration_ms);
    }

private:
    enum class Way { kSapi, kNvda, kJaws };
    Way way_ = Way::kSapi;
    bool unheard_ = false;
};

class Win32Platform final : public Platform {
public:
    void ReadPowerStatus(SYSTEM_POWER_STATUS& sample) override {
        // A failed call tells nothing, whatever it left in the record: the
        // last values read stand, and before the first read that worked
        // every field is 255, "cannot tell" (which start-up takes for no
        // battery), never a zeroed record's "on battery, capacity OK".
        ::SYSTEM_POWER_STATUS record{};
        if (::GetSystemPowerStatus(&record))
            last_ = {record.ACLineStatus, record.BatteryFlag, record.BatteryLifePercent};
        sample = last_;
    }

    Voice* CreateVoice() override {
        ::CoInitialize(nullptr);
        voice_.voice = nullptr;
        const HRESULT result = ::CoCreateInstance(kClsidSpVoice, nullptr, kVoiceClassContext, kIidISpVoice,
                                                  reinterpret_cast<void**>(&voice_.voice));
        if (SUCCEEDED(result) && voice_.voice != nullptr) language_ = DefaultVoiceLanguage();
        voice_.voice_language = language_;
        const char* display = LcidLanguage(MAKELCID(::GetUserDefaultUILanguage(), SORT_DEFAULT), LocaleName);
        voice_.display_language = display != nullptr ? display : kEnglish;
        if (language_ != nullptr) return &voice_;
        // A voice with none installed behind it is let go. A failed call
        // should leave the reference null; do not trust it.
        if (SUCCEEDED(result) && voice_.voice != nullptr) voice_.voice->Release();
        voice_.voice = nullptr;
        ::CoUninitialize();
        return nullptr;
    }

    void WaitForNextSample() override { ::Sleep(kPollInterval); }

    const char* VoiceLanguage() override { return language_; }

    // In the user's display language, like every other box they see; an
    // English one is the 8-bit box it always was.
    void ReportError(const char* message) override {
        const char* caption = TextId("Error");
        const char* language = LcidLanguage(MAKELCID(::GetUserDefaultUILanguage(), SORT_DEFAULT), LocaleName);
        const std::string_view translated = Translation(language, message);
        const std::string_view translated_caption = Translation(language, caption);
        if (translated.data() != nullptr && translated_caption.data() != nullptr) {
            AnnouncementText wide, wide_caption;
            ComposeText(wide, translated);
            ComposeText(wide_caption, translated_caption);
            static_assert(MB_ICONERROR == 0x10 && MB_RIGHT == 0x80000 && MB_RTLREADING == 0x100000,
                          "ErrorBoxStyle's styles");
            ::MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(wide),
                          reinterpret_cast<const wchar_t*>(wide_caption), ErrorBoxStyle(language));
        } else {
            ::MessageBoxA(nullptr, message, caption, MB_ICONERROR);
        }
    }

private:
    SYSTEM_POWER_STATUS last_{kUnknown, kUnknown, kUnknown};
    WindowsVoice voice_;
    const char* language_ = nullptr;  // the voice's, once created
};

}  // namespace

Platform& WindowsPlatform() {
    static Win32Platform platform;
    return platform;
}

}  // namespace voltiphon
