#pragma once
namespace kelo::docs_impresion {
// Installs answer documents and printing into the core.
void instalar();
}  // namespace kelo::docs_impresion
