# Helpers shared by every package's CMakeLists.txt.

# Adds every directory below ROOT that holds a CMakeLists.txt, in sorted order.
# Package lists never add their own subdirectories.
function(drovan_add_package_dirs root)
  file(GLOB_RECURSE lists RELATIVE "${PROJECT_SOURCE_DIR}"
       "${PROJECT_SOURCE_DIR}/${root}/*/CMakeLists.txt")
  list(SORT lists)
  foreach(l IN LISTS lists)
    get_filename_component(dir "${l}" DIRECTORY)
    add_subdirectory("${PROJECT_SOURCE_DIR}/${dir}" "${PROJECT_BINARY_DIR}/${dir}")
  endforeach()
endfunction()

# The warnings every target of the project compiles with, however it is
# defined (drovan_library, drovan_test, or a plain add_executable); with
# -DDROVAN_WERROR=ON, as CI builds, any warning stops the build.
set(DROVAN_WARNINGS -Wall -Wextra -Wno-unused-parameter)
if(DROVAN_WERROR)
  list(APPEND DROVAN_WARNINGS -Werror)
endif()
add_compile_options(${DROVAN_WARNINGS})

# drovan_static_link(<target>): links an executable like the program itself,
# statically unless the sanitizers are on. The link runs through
# static-link.sh, which drops glibc's notes that the name service and dlopen
# need its shared libraries at run time (expected of this program) and
# passes every other line of the linker's output through. The sections of
# the static libraries that nothing reaches are left out of the executable.
function(drovan_static_link target)
  target_link_options(${target} PRIVATE ${DROVAN_STATIC_LINK})
  if(DROVAN_STATIC_LINK)
    target_link_options(${target} PRIVATE -Wl,--gc-sections)
    set_property(TARGET ${target} PROPERTY RULE_LAUNCH_LINK "/bin/sh ${PROJECT_SOURCE_DIR}/cmake/static-link.sh")
  endif()
endfunction()

# drovan_library(<name> SOURCES ... [DEPS ...])
function(drovan_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${A_DEPS})
endfunction()

# drovan_test(<name> SOURCES ... [DEPS ...])
# One GoogleTest executable; its tests are listed when CTest runs.
function(drovan_test name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/tests")
  target_compile_definitions(${name} PRIVATE
    DROVAN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    DROVAN_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures"
    DROVAN_BINARY="$<TARGET_FILE:drovan>"
    DROVAN_FAKE_KESTRUM="${PROJECT_SOURCE_DIR}/tests/tools/fake_kestrum")
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main)
  add_dependencies(${name} drovan)
  # Test names are the suite's own (a parameterised suite names its cases):
  # a printed parameter is no name, and one holding a pointer changes with
  # every build.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    PROPERTIES ENVIRONMENT "KESTRUM_USAGE_STATS=0")
endfunction()

# drovan_fuzz(<name> SOURCES ... [DEPS ...])
# A libFuzzer target; defined only with -DDROVAN_BUILD_FUZZ=ON (needs clang).
# Its sources may include headers from tests/ as well as src/.
function(drovan_fuzz name)
  if(NOT DROVAN_BUILD_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
endfunction()

# drovan_bench(<name> SOURCES ... [DEPS ...])
function(drovan_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
