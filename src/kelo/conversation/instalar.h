#pragma once

namespace kelo::conversation {

// Installs the long-term memory (memoria_kelo.json) into the core.
void instalar();

}  // namespace kelo::conversation
