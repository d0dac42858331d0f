// The notes file through the real binary: whatever the notes model writes can be undone,
// byte for byte, and a question never reaches the rewrite.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/archivos.h"
#include "support/prueba_e2e.h"

namespace kelo::test {
namespace {
namespace fs = std::filesystem;

// Accents, a line without its final newline and a Windows line end: what is restored
// must be exactly this.
const std::string kNotas =
    "[2026-12-01 10:00:00] Nerea me debe 200 €\r\n"
    "[2026-12-02 11:30:00] Beto me debe 100 por el café\n"
    "[2026-12-03 09:15:00] Pagar el seguro del coche en mayo\n"
    "[2026-12-04 18:45:00] Comprar pilas para el mando";

class NotasE2E : public PruebaE2E {
 protected:
  NotasE2E() : PruebaE2E({.tema = "kelo/prueba-notas"}) {}

  OpcionesKelo opciones() const {
    OpcionesKelo op = PruebaE2E::opciones();
    op.preparar = [](const fs::path& base) {
      fs::create_directories(base / "documentos");
      escribir(base / "documentos" / "notas_kelo.txt", kNotas);
    };
    return op;
  }
  static fs::path notas(const ProcesoKelo& k) { return k.base_dir() / "documentos" / "notas_kelo.txt"; }
};

TEST_F(NotasE2E, UnaReescrituraEquivocadaSeDeshaceByteAByte) {
  ai_.set_default_chat("{}");  // the memory model finds nothing to keep
  ProcesoKelo kelo(opciones());
  ASSERT_TRUE(arrancar(kelo));

  // A question with a word of the notes' instructions is answered by the model and leaves
  // the file alone.
  ai_.push_chat("Con sal y un poco de agua con gas.");
  EXPECT_EQ(pedir(kelo, "¿cómo se quita una mancha de vino?"), "Con sal y un poco de agua con gas.");
  EXPECT_EQ(leer(notas(kelo)), kNotas);

  // A rewrite that would drop three of the four lines, on a request that deletes no one, is
  // refused and the file kept.
  ai_.push_chat("[2026-12-02 11:30:00] Beto me debe 80 por el café");
  EXPECT_EQ(pedir(kelo, "cambia lo que me debe Beto a 80"),
            "No cambié tus notas: el cambio quitaba 3 de sus 4 líneas y tu petición no borra a nadie. Dime qué "
            "quieres borrar.");
  EXPECT_EQ(leer(notas(kelo)), kNotas);

  // A wrong rewrite (it changed Nerea's amount too) is written...
  ai_.push_chat(
      "[2026-12-01 10:00:00] Nerea me debe 20 €\n"
      "[2026-12-02 11:30:00] Beto me debe 80 por el café\n"
      "[2026-12-03 09:15:00] Pagar el seguro del coche en mayo\n"
      "[2026-12-04 18:45:00] Comprar pilas para el mando");
  EXPECT_EQ(pedir(kelo, "cambia lo que me debe Beto a 80"), "Listo, actualicé tus notas.");
  EXPECT_NE(leer(notas(kelo)), kNotas);

  // ...and undone, to the byte.
  EXPECT_EQ(pedir(kelo, "deshaz el último cambio de las notas"), "Listo, deshice el último cambio de tus notas.");
  EXPECT_EQ(leer(notas(kelo)), kNotas);
  EXPECT_EQ(pedir(kelo, "deshaz el último cambio de las notas"), "No tengo ningún cambio de tus notas que deshacer.");
  EXPECT_EQ(leer(notas(kelo)), kNotas);
}

}  // namespace
}  // namespace kelo::test
