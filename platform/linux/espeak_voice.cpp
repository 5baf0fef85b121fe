#include "platform/linux/espeak_voice.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <cctype>
#include <cstddef>
#include <string>

#include "platform/linux/utf8.h"

namespace voltiphon {
namespace {

// espeak-ng hands over the synthesis in chunks; each goes straight to the
// open output. Returning 1 stops the synthesis once a write has failed.
int PlaySamples(short* samples, int count, espeak_EVENT* events) {
    if (samples == nullptr || count <= 0 || events == nullptr) return 0;
    auto& output = *static_cast<AudioOutput*>(events->user_data);
    return output.Write(samples, static_cast<std::size_t>(count) * sizeof(short)) ? 0 : 1;
}

class EspeakVoice final : public Voice {
public:
    bool Start(AudioOutput& output, const std::string& language) {
        output_ = &output;
        if (!started_ && !StartEngine()) return false;
        // The best voice espeak-ng has for the language ("pt-br" is its
        // Brazilian voice, "zh-cn" its Mandarin one).
        std::string wanted = language;
        for (char& c : wanted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        espeak_VOICE properties{};
        properties.languages = wanted.c_str();
        if (espeak_SetVoiceByProperties(&properties) != EE_OK) return false;
        espeak_SetSynthCallback(PlaySamples);
        rate_ = espeak_ng_GetSampleRate();
        return true;
    }

    // Stops espeak-ng where it runs.
    void Stop() {
        if (started_) espeak_ng_Terminate();
        started_ = false;
    }

    // Nothing can be pending to purge: every call plays to the end and
    // drains before it returns.
    void Speak(const char16_t* text, std::uint32_t, std::uint32_t*) override {
        if (text == nullptr || text[0] == 0) return;
        ToUtf8(text, utf8_);
        if (!output_->Open(rate_)) return;
        espeak_Synth(utf8_, sizeof utf8_, 0, POS_CHARACTER, 0, espeakCHARS_UTF8 | espeakENDPAUSE, nullptr,
                     output_);
        output_->Close();
    }

    void Beep(std::uint32_t frequency, std::uint32_t duration_ms) override {
        output_->Tone(frequency, duration_ms);
    }

private:
    // Once espeak-ng has started it is kept, and a voice it could not find
    // is looked for again on it: this espeak-ng cannot be stopped a second
    // time once it has looked for a voice (the second stop never returns).
    // A start that failed is undone here, before any voice is looked for.
    bool StartEngine() {
        espeak_ng_InitializePath(nullptr);
        // The espeak_ng_ calls report failure without printing or exiting,
        // unlike espeak_Initialize.
        espeak_ng_ERROR_CONTEXT context = nullptr;
        const espeak_ng_STATUS status = espeak_ng_Initialize(&context);
        espeak_ng_ClearErrorContext(&context);
        // Synchronous: espeak_Synth returns when the last chunk is handed over.
        if (status != ENS_OK || espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr) != ENS_OK) {
            espeak_ng_Terminate();
            return false;
        }
        started_ = true;
        return true;
    }

    bool started_ = false;
    AudioOutput* output_ = nullptr;
    int rate_ = 22050;
    Utf8Text utf8_ = {};
};

EspeakVoice voice;

}  // namespace

Voice* StartEspeakVoice(AudioOutput& output, const std::string& language) {
    return voice.Start(output, language) ? &voice : nullptr;
}

void StopEspeak() { voice.Stop(); }

bool LazyEspeakVoice::Ready() {
    if (voice_ == nullptr) voice_ = StartEspeakVoice(output_, language_);
    return voice_ != nullptr;
}

// A voice that was needed once is likely needed again soon (no service
// installed, or one that failed and may fail again), so it is kept. Freeing
// it after each sentence gives back next to nothing anyway: the audio
// output's ALSA configuration, read after it, keeps the heap from shrinking.
void LazyEspeakVoice::Speak(const char16_t* text, std::uint32_t flags, std::uint32_t* stream_number) {
    if (text == nullptr || text[0] == 0 || !Ready()) return;
    voice_->Speak(text, flags, stream_number);
}

void LazyEspeakVoice::Beep(std::uint32_t frequency, std::uint32_t duration_ms) {
    output_.Tone(frequency, duration_ms);
}

}  // namespace voltiphon
