# The Windows platform layer alone (KELO_WINDOWS_LAYER_ONLY): the Windows implementations
# of src/platform, src/serial_utils and the hot keys, the parts of src/util that need no
# outside library, the pure readers and texts they use, and their GoogleTest programs,
# built as Windows executables. GoogleTest itself is built from Debian's sources
# (/usr/src/googletest) with the same compiler.
if(NOT WIN32)
  message(FATAL_ERROR "KELO_WINDOWS_LAYER_ONLY builds Windows executables: configure with "
                      "-DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64.cmake")
endif()

set(KELO_GTEST_SRC "/usr/src/googletest" CACHE PATH "GoogleTest sources")
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory("${KELO_GTEST_SRC}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)

# Our own targets only: warnings as errors, Windows 10 API level, Unicode.
function(kelo_win_opciones target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter -Wshadow
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor> $<$<COMPILE_LANGUAGE:CXX>:-Woverloaded-virtual>)
  if(KELO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  target_compile_definitions(${target} PRIVATE _WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE
                                               WIN32_LEAN_AND_MEAN NOMINMAX)
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/src")
endfunction()

set(S "${PROJECT_SOURCE_DIR}/src")
add_library(kelo_win_util STATIC
  ${S}/util/log.cpp ${S}/util/sync.cpp ${S}/util/hex.cpp ${S}/util/argumentos_windows.cpp ${S}/util/sistema.cpp
  ${S}/util/parada.cpp
  ${S}/util/win/texto_win.cpp ${S}/util/win/sistema_win.cpp ${S}/util/win/parada_win.cpp
  ${S}/util/win/proceso_win.cpp)
kelo_win_opciones(kelo_win_util)

add_library(kelo_win_platform STATIC
  ${S}/platform/salidas_windows.cpp
  ${S}/platform/win/abrir_win.cpp ${S}/platform/win/medios_win.cpp ${S}/platform/win/medios_pausa_win.cpp
  ${S}/platform/win/volumen_win.cpp ${S}/platform/win/red_win.cpp ${S}/platform/win/stderr_silenciado_win.cpp
  ${S}/platform/win/pitido_win.cpp)
kelo_win_opciones(kelo_win_platform)
target_link_libraries(kelo_win_platform PUBLIC kelo_win_util ole32 uuid shell32 ws2_32)

add_library(kelo_win_serie STATIC
  ${S}/serial_utils/descriptor_com.cpp ${S}/serial_utils/win/puerto_win.cpp ${S}/serial_utils/win/puertos_win.cpp)
kelo_win_opciones(kelo_win_serie)
target_link_libraries(kelo_win_serie PUBLIC kelo_win_util setupapi advapi32)

add_library(kelo_win_teclas STATIC ${S}/kelo/window/win/teclas_win.cpp)
kelo_win_opciones(kelo_win_teclas)
target_link_libraries(kelo_win_teclas PUBLIC kelo_win_util user32)

add_library(kelo_win_update STATIC ${S}/kelo/update/script_windows.cpp)
kelo_win_opciones(kelo_win_update)

enable_testing()
include("${PROJECT_SOURCE_DIR}/tests/windows/pruebas.cmake")
