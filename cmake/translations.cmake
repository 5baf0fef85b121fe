# The translations built into both programs. gettext's own tools read the po
# files (cmake/po_catalog.cmake): what msgfmt compiles of each, its message
# catalog, is written into a C++ source as the numbers of its bytes
# (cmake/mo_source.cmake), and the program reads it as msgfmt wrote it
# (announcer/mo_catalog.h). No code of ours reads the po format, and no text
# of a po file reaches the compiler.
find_program(VOLTIPHON_MSGFMT msgfmt)
find_program(VOLTIPHON_MSGCONV msgconv)
find_program(VOLTIPHON_MSGEXEC msgexec)
find_program(VOLTIPHON_MSGFILTER msgfilter)
if(NOT VOLTIPHON_MSGFMT OR NOT VOLTIPHON_MSGCONV OR NOT VOLTIPHON_MSGEXEC OR NOT VOLTIPHON_MSGFILTER)
  message(FATAL_ERROR "The build needs gettext's msgfmt, msgconv, msgexec and msgfilter (Debian: the gettext package)")
endif()

# Builds `output`, a C++ source defining kCatalogs (announcer/translations.h)
# from every po file of `po_dir`, each named as gettext names a locale.
function(voltiphon_catalogs output po_dir)
  file(GLOB po_files CONFIGURE_DEPENDS ${po_dir}/*.po)
  list(SORT po_files)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/catalogs)
  set(script_dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  set(languages "")
  set(catalogs "")
  foreach(po ${po_files})
    get_filename_component(name ${po} NAME)
    string(REGEX REPLACE "\\.po$" "" language "${name}")
    # The name is the only part of a po file that reaches the compiler as
    # text, so it must be a locale name and nothing else.
    if(NOT language MATCHES "^[a-z][a-z][a-z]?(_[A-Z][A-Z])?(@[a-z]+)?$")
      message(FATAL_ERROR "${po}: not named as gettext names a language (de.po, pt_BR.po, sr@latin.po), "
                          "so no locale could ever choose it: rename it")
    endif()
    if(language MATCHES "^en(_|@|$)")
      message(FATAL_ERROR "${po}: English is the program's own texts, which no catalog replaces: remove it")
    endif()
    add_custom_command(OUTPUT ${dir}/${language}.mo
                       COMMAND ${CMAKE_COMMAND} -DPO=${po} -DMO=${dir}/${language}.mo -DMSGFMT=${VOLTIPHON_MSGFMT}
                               -DMSGCONV=${VOLTIPHON_MSGCONV} -DMSGEXEC=${VOLTIPHON_MSGEXEC}
                               -DMSGFILTER=${VOLTIPHON_MSGFILTER}
                               -P ${script_dir}/po_catalog.cmake
                       DEPENDS ${po} ${script_dir}/po_catalog.cmake ${script_dir}/po_entry.cmake VERBATIM)
    string(APPEND languages "${language}\n")
    list(APPEND catalogs ${dir}/${language}.mo)
  endforeach()
  # The languages as configured: rewritten when a po file is added, removed
  # or renamed (a renamed file keeps its date, which no rule would notice).
  set(list_file ${dir}/languages.txt)
  set(old "")
  if(EXISTS ${list_file})
    file(READ ${list_file} old)
  endif()
  if(NOT EXISTS ${list_file} OR NOT old STREQUAL languages)
    file(WRITE ${list_file} "${languages}")
  endif()
  add_custom_command(OUTPUT ${output}
                     COMMAND ${CMAKE_COMMAND} -DLANGUAGES=${list_file} -DCATALOG_DIR=${dir} -DOUTPUT=${output}
                             -P ${script_dir}/mo_source.cmake
                     DEPENDS ${catalogs} ${list_file} ${script_dir}/mo_source.cmake VERBATIM)
endfunction()
