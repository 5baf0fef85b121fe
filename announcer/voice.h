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

protected:
    ~Voice() = default;
};

}  // namespace voltiphon
