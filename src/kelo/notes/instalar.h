#pragma once
namespace kelo::notes {
// Installs the note handlers, the document index with its answers and the maintenance of
// the index into the core.
void instalar();
}  // namespace kelo::notes
