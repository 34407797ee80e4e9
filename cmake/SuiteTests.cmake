# Registers one CTest test per GoogleTest suite of a test binary. Every test process pays the
# sanitizer runtime's start and leak scan (about a third of a second for this binary), so one
# process per suite instead of one per case keeps that cost off the whole run while
# `ctest -R Suite` still picks suites by name.
function(velkor_add_suite_tests target)
  set(options_timeout 600)
  set(suites_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>"
            -D "SUITES_FILE=${suites_file}" -D "TEST_TIMEOUT=${options_timeout}"
            -P "${CMAKE_SOURCE_DIR}/cmake/list_suites.cmake"
    BYPRODUCTS "${suites_file}"
    VERBATIM)
  file(WRITE "${include_file}"
       "if(EXISTS \"${suites_file}\")\n"
       "  include(\"${suites_file}\")\n"
       "else()\n"
       "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
