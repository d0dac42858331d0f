#pragma once
namespace kelo::rag_utils {
// Installs the document index and the document answers into the core.
void instalar();
}  // namespace kelo::rag_utils
