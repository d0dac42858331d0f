# Test programs of the Windows platform layer (KELO_WINDOWS_LAYER_ONLY). Each one is a
# GoogleTest .exe in <build>/pruebas, run under Wine by scripts/ci/windows.sh; helper
# programs the tests start go to <build>/ayudantes.
set(_pruebas "${CMAKE_BINARY_DIR}/pruebas")
set(_ayudantes "${CMAKE_BINARY_DIR}/ayudantes")
set(_t "${PROJECT_SOURCE_DIR}/tests")

function(kelo_win_prueba target)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  kelo_win_opciones(${target})
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(${target} PRIVATE ${A_DEPS} gtest gtest_main)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${_pruebas}")
endfunction()

# Prints its own argv (as CommandLineToArgvW reads its command line) one per line in
# UTF-8, whether it has a console, the value of one variable, and exits with the status
# given by KELO_ECO_SALIDA.
add_executable(eco_argumentos "${_t}/windows/eco_argumentos.cpp")
kelo_win_opciones(eco_argumentos)
target_link_libraries(eco_argumentos PRIVATE kelo_win_util shell32)
set_target_properties(eco_argumentos PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${_ayudantes}")

# The pure readers and texts, the same sources as in the Linux suite.
kelo_win_prueba(textos_windows_test
  SOURCES "${_t}/unit/platform/salidas_windows_test.cpp" "${_t}/unit/util/argumentos_windows_test.cpp"
          "${_t}/unit/serial_utils/descriptor_com_test.cpp" "${_t}/unit/update/script_windows_test.cpp"
  DEPS kelo_win_platform kelo_win_serie kelo_win_update)

kelo_win_prueba(proceso_win_test SOURCES "${_t}/windows/proceso_win_test.cpp" DEPS kelo_win_util)
add_dependencies(proceso_win_test eco_argumentos)
kelo_win_prueba(plataforma_win_test SOURCES "${_t}/windows/plataforma_win_test.cpp" DEPS kelo_win_platform)
add_dependencies(plataforma_win_test eco_argumentos)
kelo_win_prueba(teclas_win_test SOURCES "${_t}/windows/teclas_win_test.cpp" DEPS kelo_win_teclas)
kelo_win_prueba(serie_win_test SOURCES "${_t}/windows/serie_win_test.cpp" DEPS kelo_win_serie)
