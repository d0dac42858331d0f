// The two request chains, spoken turns and Telegram messages, are built from the same
// steps in orders of their own; this table pins both orders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelo/core/router.h"
#include "kelo/telegram/bucle.h"

namespace kelo {
namespace {

TEST(Cadenas, CadaCadenaPruebaSusPasosEnSuOrden) {
  struct Caso {
    const char* cadena;
    std::vector<std::string> pasos;
    std::vector<std::string> orden;
  };
  const Caso casos[] = {
      {"voz",
       core::pasos_cadena_voz(),
       {"mostrar_ultima", "ayuda", "aviso_por_nombre", "fecha", "admin_recordatorios", "confirmacion_recordatorio",
        "nuevo_recordatorio", "dispositivo_wifi", "web", "musica", "imprimir_otra_vez", "imprimir_ultima",
        "nota_simple", "nota_inteligente", "envio_archivo", "respuesta"}},
      {"telegram",
       telegram::pasos_cadena_telegram(),
       {"ayuda", "fecha", "admin_recordatorios", "confirmacion_recordatorio", "nuevo_recordatorio", "aviso_local",
        "nota_simple", "nota_inteligente", "dispositivo_wifi", "envio_archivo", "musica", "imprimir_otra_vez",
        "respuesta"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.cadena);
    EXPECT_EQ(c.pasos, c.orden);
  }
}

}  // namespace
}  // namespace kelo
