# Writes the translations of po/*.po as C++ tables (announcer/translations.h):
#   cmake -DPO_DIR=<po folder> -DOUTPUT=<file.cpp> -P po_texts.cmake
# A po file's strings are C string literals, so each is copied as it stands
# into a u"" literal; the compiler turns the UTF-8 into UTF-16. Untranslated
# and fuzzy entries are left out, as msgfmt leaves them out: they stay English.
cmake_minimum_required(VERSION 3.25)
file(GLOB po_files ${PO_DIR}/*.po)
list(SORT po_files)

# CMake lists split at ';' (except inside brackets): hide those three first.
function(read_lines file out)
  file(READ ${file} content)
  string(REPLACE ";" "@semicolon@" content "${content}")
  string(REPLACE "[" "@open@" content "${content}")
  string(REPLACE "]" "@close@" content "${content}")
  string(REPLACE "\n" ";" content "${content}")
  set(${out} "${content}" PARENT_SCOPE)
endfunction()

function(restore text out)
  string(REPLACE "@semicolon@" ";" text "${text}")
  string(REPLACE "@open@" "[" text "${text}")
  string(REPLACE "@close@" "]" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(tables "")
set(catalogs "")
foreach(po ${po_files})
  get_filename_component(language ${po} NAME_WE)
  read_lines(${po} lines)
  list(APPEND lines "")  # ends the last entry
  set(messages "")
  set(id "")
  set(str "")
  set(part "")
  set(fuzzy FALSE)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    # A comment, a blank line or a msgid after a msgstr begins the next entry.
    if(line STREQUAL "" OR line MATCHES "^#" OR (line MATCHES "^msgid " AND part STREQUAL "str"))
      if(NOT id STREQUAL "" AND NOT str STREQUAL "" AND NOT fuzzy)
        string(APPEND messages "    {u\"${id}\", u\"${str}\"},\n")
      endif()
      if(NOT part STREQUAL "")
        set(id "")
        set(str "")
        set(part "")
        set(fuzzy FALSE)
      endif()
    endif()
    if(line MATCHES "^#,.*fuzzy")
      set(fuzzy TRUE)
    elseif(line MATCHES "^msgid \"(.*)\"$")
      set(id "${CMAKE_MATCH_1}")
      set(part id)
    elseif(line MATCHES "^msgstr \"(.*)\"$")
      set(str "${CMAKE_MATCH_1}")
      set(part str)
    elseif(line MATCHES "^\"(.*)\"$" AND NOT part STREQUAL "")
      string(APPEND ${part} "${CMAKE_MATCH_1}")
    elseif(NOT line STREQUAL "" AND NOT line MATCHES "^#")
      message(FATAL_ERROR "${po}: cannot read the line: ${line}")
    endif()
  endforeach()
  string(MAKE_C_IDENTIFIER ${language} name)
  string(APPEND tables "const Message k_${name}[] = {\n${messages}    {nullptr, nullptr},\n};\n\n")
  string(APPEND catalogs "    {\"${language}\", k_${name}},\n")
endforeach()

restore("${tables}" tables)
set(text "// Generated from po/*.po by cmake/po_texts.cmake: edit the po files.
#include \"announcer/translations.h\"

namespace voltiphon {
namespace {

${tables}}  // namespace

const Catalog kCatalogs[] = {
${catalogs}    {nullptr, nullptr},
};

}  // namespace voltiphon
")
# Rewritten only when it changed, so that a touched po file rebuilds no more.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
