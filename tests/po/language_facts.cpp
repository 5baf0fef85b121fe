// Prints, for each translation built in, what the programs make of its
// language, for the translations' table (translations_test.py): one line
// each, tab-separated: the language, the tag the speech service and
// espeak-ng are told, whether its boxes read from right to left (1 or 0),
// and the espeak-ng voice that the tag chooses with the languages it lists.
#include <espeak-ng/speak_lib.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "announcer/translations.h"
#include "platform/linux/locale_language.h"
#include "platform/windows/voice_language.h"

int main() {
    if (espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0) <= 0) return 2;
    for (const voltiphon::Catalog* catalog = voltiphon::kCatalogs; catalog->language != nullptr; ++catalog) {
        const std::string tag = voltiphon::LanguageTag(catalog->language);
        // As the embedded voice asks for it (platform/linux/espeak_voice.cpp).
        std::string wanted = tag;
        for (char& c : wanted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        espeak_VOICE properties{};
        properties.languages = wanted.c_str();
        std::string voice = "(none)", languages;
        if (espeak_SetVoiceByProperties(&properties) == EE_OK && espeak_GetCurrentVoice() != nullptr) {
            const char* chosen = espeak_GetCurrentVoice()->identifier;
            voice = chosen != nullptr ? chosen : "(unnamed)";
            // Its languages as the list of voices has them: each a priority
            // byte, the name and a zero byte, then a zero priority.
            for (const espeak_VOICE** listed = espeak_ListVoices(nullptr); *listed != nullptr; ++listed) {
                if (chosen == nullptr || (*listed)->identifier == nullptr ||
                    std::strcmp((*listed)->identifier, chosen) != 0)
                    continue;
                for (const char* l = (*listed)->languages; *l != 0; l += std::strlen(l + 1) + 2)
                    languages += std::string(languages.empty() ? "" : ",") + (l + 1);
            }
        }
        const bool right_to_left = (voltiphon::ErrorBoxStyle(catalog->language) & 0x100000) != 0;
        std::printf("%s\t%s\t%d\t%s\t%s\n", catalog->language, tag.c_str(), right_to_left ? 1 : 0,
                    voice.c_str(), languages.c_str());
    }
    espeak_Terminate();
    return 0;
}
