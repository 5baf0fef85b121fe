# NVDA's controller interface compiled by MinGW's widl (package
# mingw-w64-tools) from nvda_controller.idl, for both of its versions:
# interpreted stubs (-Oif), which are small; the 1.0 stubs' names start
# with v10_ so that both live in one program.
find_program(VOLTIPHON_WIDL NAMES x86_64-w64-mingw32-widl widl REQUIRED)
set(VOLTIPHON_NVDA_IDL ${CMAKE_CURRENT_LIST_DIR}/nvda_controller.idl)

# voltiphon_nvda_stubs(SIDE OUT): SIDE is client or server; OUT names the
# variable that receives the generated sources. Their headers,
# nvda_controller.h and nvda_controller_1_0.h, are in the folder that
# ${OUT}_DIR names, which the target that compiles them includes.
function(voltiphon_nvda_stubs side out)
  set(dir ${PROJECT_BINARY_DIR}/nvda_${side})
  if(side STREQUAL "client")
    set(flag -c -C)
    set(letter c)
  else()
    set(flag -s -S)
    set(letter s)
  endif()
  set(v11 ${dir}/nvda_controller_${letter}.c)
  set(v10 ${dir}/nvda_controller_1_0_${letter}.c)
  add_custom_command(
    OUTPUT ${v11} ${v10} ${dir}/nvda_controller.h ${dir}/nvda_controller_1_0.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${VOLTIPHON_WIDL} -Oif -m64 -h -H ${dir}/nvda_controller.h ${flag} ${v11} ${VOLTIPHON_NVDA_IDL}
    COMMAND ${VOLTIPHON_WIDL} -Oif -m64 -DNVDA_CONTROLLER_MINOR=0 --prefix-all=v10_ -h -H ${dir}/nvda_controller_1_0.h
            ${flag} ${v10} ${VOLTIPHON_NVDA_IDL}
    DEPENDS ${VOLTIPHON_NVDA_IDL}
    COMMENT "widl: NVDA's controller interface, ${side} stubs"
    VERBATIM)
  # widl's C is its own: not held to the project's warnings.
  set_source_files_properties(${v11} ${v10} PROPERTIES COMPILE_OPTIONS -w)
  set(${out} ${v11} ${v10} PARENT_SCOPE)
  set(${out}_DIR ${dir} PARENT_SCOPE)
endfunction()
