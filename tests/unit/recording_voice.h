// A voice that records every call, for tests of the rules and start-up.
#pragma once

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "announcer/voice.h"

namespace voltiphon::test {

// One call as the voice saw it: a Speak (text, flags, stream pointer) or a Beep.
struct Call {
    bool beep = false;
    std::u16string text;
    std::uint32_t flags = 0;
    bool null_stream = true;
    std::uint32_t frequency = 0;
    std::uint32_t duration = 0;

    bool operator==(const Call& other) const {
        return beep == other.beep && text == other.text && flags == other.flags &&
               null_stream == other.null_stream && frequency == other.frequency && duration == other.duration;
    }
};

// The calls the rules must make: speech with SPF_PURGEBEFORESPEAK alone and
// no stream-number pointer, and the 440 Hz, 125 ms beep.
inline Call Said(const std::u16string& text) { return Call{false, text, 2, true, 0, 0}; }
inline Call LowChargeBeep() { return Call{true, u"", 0, true, 440, 125}; }

inline std::ostream& operator<<(std::ostream& out, const Call& call) {
    if (call.beep) return out << "Beep(" << call.frequency << ", " << call.duration << ")";
    out << "Speak(\"";
    for (char16_t unit : call.text) {
        if (unit == u'\n')
            out << "\\n";
        else if (unit >= 0x20 && unit < 0x7f)
            out << static_cast<char>(unit);
        else
            out << "\\u" << std::hex << static_cast<unsigned>(unit) << std::dec;
    }
    return out << "\", " << call.flags << ", " << (call.null_stream ? "nullptr" : "non-null") << ")";
}

class RecordingVoice final : public Voice {
public:
    std::vector<Call> calls;

    void Speak(const char16_t* text, std::uint32_t flags, std::uint32_t* stream_number) override {
        calls.push_back(Call{false, text, flags, stream_number == nullptr, 0, 0});
    }
    void Beep(std::uint32_t frequency, std::uint32_t duration_ms) override {
        calls.push_back(Call{true, u"", 0, true, frequency, duration_ms});
    }
};

}  // namespace voltiphon::test
