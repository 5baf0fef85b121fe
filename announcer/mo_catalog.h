// Reads a message catalog as GNU msgfmt compiles it (a .mo file) where it
// lies in memory. None of it is trusted: every offset and length is checked
// against the catalog's size before anything is read there.
#pragma once

#include <cstddef>
#include <string_view>

namespace voltiphon {

// The translation of `id` in the `size` bytes at `catalog`: a view of its
// bytes, or a null view where the catalog has none, is not one msgfmt could
// have written, or the translation is not well-formed UTF-8. Entries with a
// context or plural forms never match, as their keys hold more than the id.
std::string_view MoTranslation(const unsigned char* catalog, std::size_t size, std::string_view id);

// The length in bytes of the well-formed UTF-8 character that `text` starts
// with, its code point stored in `code`; 0 where there is none (an empty
// text, a stray or missing continuation byte, an overlong form, a surrogate
// or a code point past U+10FFFF).
int Utf8Character(std::string_view text, char32_t& code);

}  // namespace voltiphon
