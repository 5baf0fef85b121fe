// Which language a SAPI voice speaks, and which the user reads, as
// announcer/texts.h names languages. No OS header: the unit tests run it
// natively, with a table standing in for Windows' locale names.
#pragma once

#include <cstddef>
#include <cstdint>

namespace voltiphon {

// Writes the locale name of a Windows LCID ("de-DE" for 0x407) into
// `name` (`size` bytes, terminated); false when it has none.
using LocaleNameOf = bool (*)(std::uint32_t lcid, char* name, int size);

// gettext's locale name for a Windows locale name, into `out` (`size`
// bytes, terminated): "de-DE" is de_DE, "sr-Latn-RS" sr_RS@latin,
// "ca-ES-valencia" ca_ES@valencia, and Chinese by its script, "zh-HK" and
// "zh-Hant" zh_TW, "zh-SG" zh_CN. False where it is no locale name.
bool GettextLocaleName(const char* windows_name, char* out, std::size_t size);

// The language of an LCID: its locale name's translation, or null.
const char* LcidLanguage(std::uint32_t lcid, LocaleNameOf locale_name);

// The language for a voice token's Language attribute, hex LCIDs separated
// by ';' ("407;409"), the voice's own first: the first one translated, as
// the voice can speak every language it lists; English for none (or null).
const char* VoiceTokenLanguage(const char16_t* lcids, LocaleNameOf locale_name);

// MessageBoxW's style for an error box in `language`: the error icon, and
// for a language written right to left (Arabic, Hebrew, Persian...) its
// reading order and its alignment, as Windows' guidance for them asks.
std::uint32_t ErrorBoxStyle(const char* language);

}  // namespace voltiphon
