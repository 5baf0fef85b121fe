// The only way the announcer reaches the world: speak a text, sound a tone.
//
// The calls mirror SAPI's ISpVoice::Speak and Win32's Beep so that the
// Windows backend passes them on unchanged and a test can record them.
#pragma once

#include <cstdint>

namespace voltiphon {

// SAPI's SPF_PURGEBEFORESPEAK: drop pending speech, then speak synchronously.
constexpr std::uint32_t SPF_PURGEBEFORESPEAK = 2;

class Voice {
public:
    // Returns once the text has been spoken. An empty text is valid and
    // produces no sound.
    virtual void Speak(const char16_t* text, std::uint32_t flags, std::uint32_t* stream_number) = 0;
    // Returns once the tone is over.
    virtual void Beep(std::uint32_t frequency, std::uint32_t duration_ms) = 0;

    // For a voice that speaks through more than one way, each in its own
    // language (the user's screen reader, or a voice of its own): it takes
    // here the way of the next text, and names the language that text is to
    // be composed in, as announcer/texts.h names languages. Null, as here,
    // is the language the platform named at start-up. Asked before each text.
    virtual const char* Language() { return nullptr; }
    // True when the text just spoken was not heard, as the way it took
    // failed: it is composed afresh, in the next Language(), and spoken once
    // more, which then takes the voice's last way.
    virtual bool Unheard() { return false; }

protected:
    ~Voice() = default;
};

}  // namespace voltiphon
