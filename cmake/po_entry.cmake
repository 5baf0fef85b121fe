# Run by msgexec for each entry of a po file (cmake/po_catalog.cmake), which
# hands it in the environment: refuses the entries the program never looks
# up, which a translator would otherwise believe are used.
cmake_minimum_required(VERSION 3.25)
# The entry's msgstr comes on standard input: taken, so that msgexec's write
# to us never meets a closed pipe.
file(READ /dev/stdin translation)
if(DEFINED ENV{MSGEXEC_MSGCTXT})
  message(FATAL_ERROR "$ENV{MSGEXEC_LOCATION}: a context (msgctxt): the program's texts have none, "
                      "so it would never use this entry")
endif()
if(DEFINED ENV{MSGEXEC_MSGID_PLURAL})
  message(FATAL_ERROR "$ENV{MSGEXEC_LOCATION}: plural forms (msgid_plural): the program's texts have none, "
                      "so it would never use this entry")
endif()
