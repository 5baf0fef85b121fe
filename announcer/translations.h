// The translations, one message catalog per language as msgfmt compiled
// po/<language>.po, built into the program (cmake/translations.cmake).
#pragma once

#include <cstddef>

namespace voltiphon {

struct Catalog {
    const char* language;       // as the po file is named: "de", "pt_BR"
    const unsigned char* data;  // the catalog's bytes (see announcer/mo_catalog.h)
    std::size_t size;
};

// Ends with a null language.
extern const Catalog kCatalogs[];

}  // namespace voltiphon
