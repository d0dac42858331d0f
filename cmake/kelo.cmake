# Small helpers shared by every folder.

# add_subdirectory for every folder matching GLOB_EXPR (relative to the source root).
function(kelo_add_subdirs glob_expr)
  file(GLOB _lists CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${glob_expr}")
  list(SORT _lists)
  foreach(_l IN LISTS _lists)
    get_filename_component(_d "${_l}" DIRECTORY)
    add_subdirectory("${_d}")
  endforeach()
endfunction()

# kelo_library(<target> [FILES ...] [DEPS ...])
# A static library from every .cpp in the current folder, or only from FILES (names in
# the folder) where one folder holds more than one library; headers are included as
# "<folder path under src>/<name>.h".
function(kelo_library target)
  cmake_parse_arguments(A "" "" "DEPS;SOURCES;FILES" ${ARGN})
  if(A_FILES)
    list(TRANSFORM A_FILES PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/" OUTPUT_VARIABLE _srcs)
  else()
    file(GLOB _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  if(NOT _srcs AND NOT A_SOURCES)
    # A library whose sources are still to come links as an empty one.
    set(_vacio "${CMAKE_CURRENT_BINARY_DIR}/${target}_vacio.cpp")
    file(WRITE "${_vacio}" "")
    set(_srcs "${_vacio}")
  endif()
  add_library(${target} STATIC ${_srcs} ${A_SOURCES})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${target} PUBLIC ${A_DEPS})
endfunction()

# kelo_test(<target> SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s] [SIN_NUCLEO])
# A GoogleTest binary registered with CTest, one CTest entry per test case. Every test
# links the test-support library (tests/support); with SIN_NUCLEO only its part that needs
# nothing of the core, for the tests of the libraries below the core.
function(kelo_test target)
  cmake_parse_arguments(A "SIN_NUCLEO" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(A_SIN_NUCLEO)
    set(_soporte kelo_test_support_base)
  else()
    set(_soporte kelo_test_support)
  endif()
  # kelo_test_fin (tests/support) registers itself with the test runner: an object library,
  # linked whole into each program (an object of the support library would be left out of
  # the link) and compiled once for all of them.
  add_executable(${target} ${A_SOURCES})
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(${target} PRIVATE ${A_DEPS} kelo_test_fin ${_soporte} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${target} PRIVATE
    KELO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KELO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  string(REPLACE ";" "\\;" _labels "${A_LABELS}")
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${_labels}")
endfunction()
