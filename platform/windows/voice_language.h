// Which language a SAPI voice speaks, and which the user reads, as
// announcer/texts.h names languages. No OS header: the unit tests run it
// natively, with a table standing in for Windows' locale names.
#pragma once

#include <cstdint>

namespace voltiphon {

// Writes the locale name of a Windows LCID ("de-DE" for 0x407) into
// `name` (`size` bytes, terminated); false when it has none.
using LocaleNameOf = bool (*)(std::uint32_t lcid, char* name, int size);

// The language of an LCID: its locale name's translation, or null.
const char* LcidLanguage(std::uint32_t lcid, LocaleNameOf locale_name);

// The language for a voice token's Language attribute, hex LCIDs separated
// by ';' ("407;409"), the voice's own first: the first one translated, as
// the voice can speak every language it lists; English for none (or null).
const char* VoiceTokenLanguage(const char16_t* lcids, LocaleNameOf locale_name);

}  // namespace voltiphon
