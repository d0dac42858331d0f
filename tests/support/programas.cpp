#include "support/programas.h"

namespace kelo::test {
namespace fs = std::filesystem;

namespace {

// The tests and the program are built alike: with sanitizers or without.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSaneado = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSaneado = true;
#else
constexpr bool kSaneado = false;
#endif
#else
constexpr bool kSaneado = false;
#endif

}  // namespace

bool con_sanitizadores() { return kSaneado; }

fs::path ruta_binario_kelo() { return fs::path(KELO_BINARY_DIR) / "kelo"; }

fs::path ruta_fakebin() { return fs::path(KELO_SOURCE_DIR) / "tests" / "fixtures" / "fakebin"; }

}  // namespace kelo::test
