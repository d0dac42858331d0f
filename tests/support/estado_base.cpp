/*
 * Saves the client, BASE_DIR and log observer, and restores them in the destructor; the fixture
 * then swaps in blanks.
 */
#include "support/estado_base.h"

#include <utility>

#include "util/log.h"
#include "util/rutas.h"

namespace kelo::test {

EstadoBaseGuardado::EstadoBaseGuardado() : cliente_(openai::cliente()), base_(util::BASE_DIR()) {
  // Read by swapping it out and straight back in.
  observador_ = util::fijar_observador_log({});
  util::fijar_observador_log(observador_);
}

EstadoBaseGuardado::~EstadoBaseGuardado() {
  util::fijar_observador_log(std::move(observador_));
  util::fijar_base_dir(base_);
  openai::fijar_cliente(std::move(cliente_));
}

// The guard `estado_` is built before this body runs, so it holds the values replaced here.
PruebaBase::PruebaBase(const std::string& prefijo) : base_(prefijo) {
  openai::fijar_cliente(nullptr);
  util::fijar_base_dir(base_.ruta());
}

}  // namespace kelo::test
