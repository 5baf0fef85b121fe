# Compiles one po file into the message catalog the programs carry, with
# gettext's own tools reading it:
#   cmake -DPO=<file.po> -DMO=<file.mo> -DMSGFMT=<msgfmt> -DMSGCONV=<msgconv>
#         -DMSGEXEC=<msgexec> -P po_catalog.cmake
# A file msgfmt refuses stops here, with msgfmt's own messages naming its
# line; so does an entry the program could not use. Then no catalog is left.
cmake_minimum_required(VERSION 3.25)
file(REMOVE ${MO})

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${PO}: ${what}: nothing is built from it")
  endif()
endfunction()

# The translator's own file is checked, so that the lines named are theirs.
run("msgfmt --check refused it (see its messages above)"
    ${MSGFMT} --check --output-file=${MO}.checked ${PO})
file(REMOVE ${MO}.checked)
# The program reads UTF-8: gettext converts from the file's charset. Fuzzy
# and untranslated entries msgfmt leaves out, so they stay English.
run("msgconv could not convert it to UTF-8 (see above)"
    ${MSGCONV} --to-code=UTF-8 --output-file=${MO}.utf8.po ${PO})
# msgexec hands each entry of the translator's file, as gettext read it,
# to po_entry.cmake.
run("it has entries the program cannot use (see above)"
    ${MSGEXEC} --input=${PO} ${CMAKE_COMMAND} -P ${CMAKE_CURRENT_LIST_DIR}/po_entry.cmake)
run("msgfmt refused its UTF-8 form (see above)"
    ${MSGFMT} --no-hash --output-file=${MO}.new ${MO}.utf8.po)
file(REMOVE ${MO}.utf8.po)
file(RENAME ${MO}.new ${MO})
