// UTF-16 to UTF-8, for the Linux voices: espeak-ng and speech-dispatcher
// both take UTF-8 text.
#pragma once

namespace voltiphon {

// Longer texts are cut to this many UTF-16 units; the program's own are a
// few dozen.
constexpr int kTextCapacity = 1024;
// A unit takes at most three bytes (a pair, two units, takes four).
using Utf8Text = char[kTextCapacity * 3 + 1];

// Converts the zero-terminated text, cut to kTextCapacity units; a lone
// surrogate becomes U+FFFD. Returns the number of units converted.
inline int ToUtf8(const char16_t* text, Utf8Text& utf8) {
    int out = 0, i = 0;
    for (; i < kTextCapacity && text[i] != 0; ++i) {
        char32_t code = text[i];
        if (code >= 0xd800 && code < 0xdc00 && i + 1 < kTextCapacity && text[i + 1] >= 0xdc00 &&
            text[i + 1] < 0xe000)
            code = 0x10000 + ((code - 0xd800) << 10) + (text[++i] - 0xdc00);
        else if (code >= 0xd800 && code < 0xe000)
            code = 0xfffd;
        const int tail = code < 0x80 ? 0 : code < 0x800 ? 1 : code < 0x10000 ? 2 : 3;
        const unsigned lead[] = {0x00, 0xc0, 0xe0, 0xf0};
        utf8[out++] = static_cast<char>(lead[tail] | code >> 6 * tail);
        for (int k = tail - 1; k >= 0; --k) utf8[out++] = static_cast<char>(0x80 | (code >> 6 * k & 0x3f));
    }
    utf8[out] = 0;
    return i;
}

}  // namespace voltiphon
