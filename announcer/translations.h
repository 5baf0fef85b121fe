// The translations, generated from po/*.po when the program is built
// (cmake/po_texts.cmake): one catalog per language.
#pragma once

namespace voltiphon {

struct Message {
    const char16_t* id;  // the English text
    const char16_t* text;
};

struct Catalog {
    const char* language;     // as the po file is named: "de", "pt_BR"
    const Message* messages;  // ends with a null id
};

// Ends with a null language.
extern const Catalog kCatalogs[];

}  // namespace voltiphon
