# The native programs hardened the way Debian builds its packages: checked
# string and memory functions, stack canaries, a read-only GOT bound at start
# and a position-independent executable. _FORTIFY_SOURCE only works with
# optimisation, so unoptimised builds go without it rather than warn.
if(WIN32)
  return()
endif()
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_compile_options(-fstack-protector-strong
                    $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>)
add_link_options(-Wl,-z,relro,-z,now)
