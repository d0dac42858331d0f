#pragma once
// Rebuilding and reloading the document index (filled by the notes subsystem).
#include <memory>

namespace kelo::core {

// The base class is the absent maintenance: each operation fails with "la base de
// documentos no está disponible", which its caller reports.
class MantenimientoIndice {
 public:
  virtual ~MantenimientoIndice() = default;
  // Forgets the index and its register of files.
  virtual void resetear_indice_documentos();
  // Brings the index up to date with the documents folder and makes it the current one.
  virtual void recargar_rag_en_memoria();
};

std::shared_ptr<MantenimientoIndice> mantenimiento_indice();
void instalar_mantenimiento_indice(std::shared_ptr<MantenimientoIndice> m);

}  // namespace kelo::core
