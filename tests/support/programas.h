#pragma once
// Where the programs the tests run are: the built assistant and the fake system commands
// (ping, ip, arp, lp, playerctl, xdg-open, ffmpeg) put first in PATH; and whether this
// build carries a sanitizer.
#include <filesystem>

namespace kelo::test {

// True when the tests and the program are built with a sanitizer (memory figures mean
// nothing there).
bool con_sanitizadores();

// The built binary (KELO_BINARY_DIR/kelo).
std::filesystem::path ruta_binario_kelo();
// tests/fixtures/fakebin
std::filesystem::path ruta_fakebin();

}  // namespace kelo::test
