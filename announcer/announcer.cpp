/*
 * Turns power status samples into spoken announcements, speaking a line status, capacity or
 * percentage only when it differs from what the caller's state remembers. Each announcement goes
 * through one path: the voice names a language, the text is looked up by its English id, converted
 * from UTF-8 to UTF-16 in the caller's buffer, and spoken. That buffer is reused for every text,
 * so each composition starts by zeroing it. The start-up text uses the same path but touches no
 * state.
 */
#include "announcer/announcer.h"

#include "announcer/mo_catalog.h"
#include "announcer/texts.h"

namespace voltiphon {
namespace {

std::string_view LineStatusText(std::uint8_t line_status, const char* language) {
    switch (line_status) {
        case 0: return Translate(language, "Not charging battery.");
        case 1: return Translate(language, "Charging battery.");
        default: return "";  // unknown: handed to the voice, heard as nothing
    }
}

// The first set bit wins, in this order: 9 (high and charging) is "high".
std::string_view CapacityText(std::uint8_t flag, const char* language) {
    if (flag == 0) return Translate(language, "Battery capacity OK.");
    if (flag & 1) return Translate(language, "Battery capacity is high.");
    if (flag & 2) return Translate(language, "Battery capacity is low.");
    if (flag & 4) return Translate(language, "Battery capacity is critical.");
    // Reached only with bits 0 to 2 clear; a value such as 128 passes this too and gives the empty
    // text.
    if (flag & 8) return Translate(language, "Battery is charging.");
    return "";
}

// The composers write no terminator of their own: the zeros left here end the text.
void Clear(AnnouncementText& text) {
    for (char16_t& unit : text) unit = 0;
}

// Composes a text with `compose(text, language)` in the language the voice
// asks for and speaks it; once more, composed afresh, when the voice says
// it went unheard (at most once: the voice's last way then took it).
template <typename Compose>
void Say(AnnouncementText& text, Voice& voice, const char* language, Compose compose) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Asked again on each attempt, since the second may go another way in another language.
        const char* wanted = voice.Language();
        compose(text, wanted != nullptr ? wanted : language);
        voice.Speak(text, SPF_PURGEBEFORESPEAK, nullptr);
        if (!voice.Unheard()) return;
    }
}

}  // namespace

void ComposeText(AnnouncementText& text, std::string_view source) {
    Clear(text);
    int end = 0;
    char32_t code = 0;
    for (int length; (length = Utf8Character(source, code)) > 0;
         source.remove_prefix(static_cast<std::size_t>(length))) {
        const bool pair = code >= 0x10000;
        // A character is written whole or not at all: with 258 units filled, one more unit fits,
        // but a surrogate pair would take the last place, which must stay zero.
        if (end + (pair ? 2 : 1) > kAnnouncementTextLength - 1) break;
        if (pair) {
            // U+1F50B, less 0x10000, is 0xf50b: its upper bits 0x3d give 0xd83d, its lower ten
            // 0x10b give 0xdd0b.
            text[end++] = static_cast<char16_t>(0xd800 + ((code - 0x10000) >> 10));
            text[end++] = static_cast<char16_t>(0xdc00 + ((code - 0x10000) & 0x3ff));
        } else {
            text[end++] = static_cast<char16_t>(code);
        }
    }
}

void ComposePercentageText(AnnouncementText& text, std::uint8_t percent, const char* language) {
    // As printf formats it: %d takes the value in decimal digits, %% is one
    // per-cent sign. Every translation keeps its one %d (msgfmt -c).
    AnnouncementText translated;
    ComposeText(translated, Translate(language, "Battery Is %d%% full."));
    const char16_t* format = translated;
    Clear(text);
    int end = 0;
    // One pass adds at most three units, so starting at 255 at the latest it still leaves a
    // terminating zero.
    for (; *format != 0 && end < kAnnouncementTextLength - 4; ++format) {
        if (format[0] == u'%' && format[1] == u'%') {
            // Steps over the first sign here and the second in the loop header.
            text[end++] = *format++;
        } else if (format[0] == u'%' && format[1] == u'd') {
            ++format;
            char16_t digits[3];
            int count = 0;
            std::uint8_t rest = percent;
            // Digits come out last first, so 75 is stored as 5, 7 and copied backwards; testing at
            // the end gives 0 its one digit.
            do {
                digits[count++] = static_cast<char16_t>(u'0' + rest % 10);
                rest = static_cast<std::uint8_t>(rest / 10);
            } while (rest != 0);
            while (count > 0) text[end++] = digits[--count];
        } else {
            text[end++] = *format;
        }
    }
}

void AnnounceStart(AnnouncementText& text, Voice& voice, const char* language) {
    Say(text, voice, language, [](AnnouncementText& out, const char* in) {
        // The newline belongs to the id, which must match the catalog's byte for byte.
        ComposeText(out, Translate(in, "Voltiphon started.\n"));
    });
}

bool IsPercentageMilestone(std::uint8_t percent) {
    for (std::uint8_t milestone : kPercentageMilestones)
        if (percent == milestone) return true;
    return false;
}

void AnnouncementStep(const SYSTEM_POWER_STATUS& sample, MonitorState& state, AnnouncementText& text,
                      Voice& voice, const char* language) {
    if (sample.ACLineStatus != state.LastLineStatus) {
        Say(text, voice, language, [&sample](AnnouncementText& out, const char* in) {
            ComposeText(out, LineStatusText(sample.ACLineStatus, in));
        });
        state.LastLineStatus = sample.ACLineStatus;
    }
    // The raw flags are compared, not the texts, so going from 9 to 1 speaks "high" again.
    if (sample.BatteryFlag != state.LastBatteryFlag) {
        Say(text, voice, language, [&sample](AnnouncementText& out, const char* in) {
            ComposeText(out, CapacityText(sample.BatteryFlag, in));
        });
        state.LastBatteryFlag = sample.BatteryFlag;
    }
    const std::uint8_t percent = sample.BatteryLifePercent;
    // After 50 is spoken, 49 leaves the state alone and a return to 50 stays silent.
    if (percent != state.LastAnnouncedPercent) {
        // Sounds once, not at every sample, because 15 is also a milestone and is stored below.
        if (percent == kLowChargePercent) voice.Beep(kLowChargeBeepFrequency, kLowChargeBeepDuration);
        if (IsPercentageMilestone(percent)) {
            Say(text, voice, language, [percent](AnnouncementText& out, const char* in) {
                ComposePercentageText(out, percent, in);
            });
            state.LastAnnouncedPercent = percent;
        }
    }
}

}  // namespace voltiphon
