# Compiles one po file into the message catalog the programs carry, with
# gettext's own tools reading it:
#   cmake -DPO=<file.po> -DMO=<file.mo> -DMSGFMT=<msgfmt> -DMSGCONV=<msgconv>
#         -DMSGEXEC=<msgexec> -DMSGFILTER=<msgfilter> -P po_catalog.cmake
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
# The program reads UTF-8: gettext converts from the file's charset.
run("msgconv could not convert it to UTF-8 (see above)"
    ${MSGCONV} --to-code=UTF-8 --output-file=${MO}.utf8.po ${PO})
# msgexec hands each entry of the translator's file, as gettext read it,
# to po_entry.cmake.
run("it has entries the program cannot use (see above)"
    ${MSGEXEC} --input=${PO} ${CMAKE_COMMAND} -P ${CMAKE_CURRENT_LIST_DIR}/po_entry.cmake)
# The entries as Java properties, where each character beyond ASCII is an
# escape, so that no later step depends on a charset.
run("msgconv could not write its entries (see above)"
    ${MSGCONV} --force-po --properties-output --output-file=${MO}.properties ${MO}.utf8.po)
file(REMOVE ${MO}.utf8.po)
# The header (the empty msgid) the program never looks up: msgfilter cuts
# it down to the one field msgfmt insists on (gettext 0.23, Debian 13,
# refuses a file without a charset), its Content-Type. That leaves out
# about a third of each catalog. The filter sees only escapes, whatever the
# locale, which is set to UTF-8 anyway so that msgfilter need not warn that
# it is not. (No semicolon in the command: CMake would take it for a list's;
# printf writes the field's.)
run("msgfilter could not shorten its header (see above)"
    ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8
    ${MSGFILTER} --force-po --properties-input --properties-output --input=${MO}.properties
    --output-file=${MO}.texts.properties
    sh -c "test -n \"$MSGFILTER_MSGID\" && exec cat || (cat >/dev/null && printf 'Content-Type: text/plain\\073 charset=UTF-8\\n')")
# The program looks each text up in the table of ids, not by the hash table.
run("msgfmt refused its texts (see above)"
    ${MSGFMT} --properties-input --no-hash --output-file=${MO}.new ${MO}.texts.properties)
file(REMOVE ${MO}.properties ${MO}.texts.properties)
file(RENAME ${MO}.new ${MO})
