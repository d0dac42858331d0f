#include "app/app.h"

#include "util/log.h"

namespace kelo::app {
int ejecutar() {
  util::log("kelo");
  return 0;
}
}  // namespace kelo::app
