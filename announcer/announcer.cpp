/*
 * Turns one power sample into speech: it compares the sample with the remembered state, composes a
 * text for what differs and hands it to the voice. The texts share the caller's one buffer, so
 * each must be spoken before the next is composed. Line status and flag are remembered at every
 * change, but the percentage only when a milestone is spoken, so a charge that goes 50, 49, 50 is
 * announced once.
 */
#include "announcer/announcer.h"

#include "announcer/texts.h"

namespace voltiphon {
namespace {

const char16_t* LineStatusText(std::uint8_t line_status, const char* language) {
    switch (line_status) {
        case 0: return Translate(language, u"Not charging battery.");
        case 1: return Translate(language, u"Charging battery.");
        default: return u"";  // unknown: handed to the voice, heard as nothing
    }
}

// The first set bit wins, in this order: 9 (high and charging) is "high".
const char16_t* CapacityText(std::uint8_t flag, const char* language) {
    if (flag == 0) return Translate(language, u"Battery capacity OK.");
    if (flag & 1) return Translate(language, u"Battery capacity is high.");
    if (flag & 2) return Translate(language, u"Battery capacity is low.");
    if (flag & 4) return Translate(language, u"Battery capacity is critical.");
    if (flag & 8) return Translate(language, u"Battery is charging.");
    return u"";
}

void Clear(AnnouncementText& text) {
    for (char16_t& unit : text) unit = 0;
}

void Speak(AnnouncementText& text, Voice& voice) { voice.Speak(text, SPF_PURGEBEFORESPEAK, nullptr); }

}  // namespace

void ComposeText(AnnouncementText& text, const char16_t* source) {
    Clear(text);
    // At most 259 units are copied, so the last one stays zero and ends the text.
    for (int i = 0; i < kAnnouncementTextLength - 1 && source[i] != 0; ++i) text[i] = source[i];
}

void ComposePercentageText(AnnouncementText& text, std::uint8_t percent, const char* language) {
    // As printf formats it: %d takes the value in decimal digits, %% is one
    // per-cent sign. Every translation keeps its one %d (msgfmt -c).
    const char16_t* format = Translate(language, u"Battery Is %d%% full.");
    Clear(text);
    int end = 0;
    // Leaves room for the longest step, three digits: entered with end at 255 at most, it leaves
    // end at 258, where the zero from Clear still ends the text.
    for (; *format != 0 && end < kAnnouncementTextLength - 4; ++format) {
        if (format[0] == u'%' && format[1] == u'%') {
            text[end++] = *format++;
        } else if (format[0] == u'%' && format[1] == u'd') {
            ++format;
            char16_t digits[3];
            int count = 0;
            std::uint8_t rest = percent;
            do {
                // Digits come out lowest first: 75 is stored as 5, 7 and then written in reverse.
                // Testing after the step lets 0 yield one digit.
                digits[count++] = static_cast<char16_t>(u'0' + rest % 10);
                rest = static_cast<std::uint8_t>(rest / 10);
            } while (rest != 0);
            while (count > 0) text[end++] = digits[--count];
        } else {
            text[end++] = *format;
        }
    }
}

bool IsPercentageMilestone(std::uint8_t percent) {
    for (std::uint8_t milestone : kPercentageMilestones)
        if (percent == milestone) return true;
    return false;
}

void AnnouncementStep(const SYSTEM_POWER_STATUS& sample, MonitorState& state, AnnouncementText& text,
                      Voice& voice, const char* language) {
    if (sample.ACLineStatus != state.LastLineStatus) {
        ComposeText(text, LineStatusText(sample.ACLineStatus, language));
        Speak(text, voice);
        state.LastLineStatus = sample.ACLineStatus;
    }
    if (sample.BatteryFlag != state.LastBatteryFlag) {
        ComposeText(text, CapacityText(sample.BatteryFlag, language));
        Speak(text, voice);
        state.LastBatteryFlag = sample.BatteryFlag;
    }
    const std::uint8_t percent = sample.BatteryLifePercent;
    if (percent != state.LastAnnouncedPercent) {
        // Does not repeat while the charge stays at 15, because 15 is also a milestone and
        // speaking it below updates the state. Were it dropped from the milestones, the tone would
        // sound at each sample that reads 15.
        if (percent == kLowChargePercent) voice.Beep(kLowChargeBeepFrequency, kLowChargeBeepDuration);
        if (IsPercentageMilestone(percent)) {
            ComposePercentageText(text, percent, language);
            Speak(text, voice);
            state.LastAnnouncedPercent = percent;
        }
    }
}

}  // namespace voltiphon
