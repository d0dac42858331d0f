#pragma once
namespace kelo::notes {
// Installs the note handlers and the maintenance of the document index into the core.
void instalar();
}  // namespace kelo::notes
