// The two request chains, spoken turns and Telegram messages, are built from the same
// skills in orders of their own, read from the skill registry's order table; the help is
// made from the registered skills' examples.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/instalar/musica_kelo.h"
#include "kelo/core/habilidades.h"
#include "kelo/core/pasos.h"
#include "kelo/core/router.h"
#include "kelo/devices/comandos_wifi.h"
#include "kelo/notes/instalar.h"
#include "kelo/reminders/instalar.h"
#include "kelo/telegram/bucle.h"
#include "kelo/telegram/instalar.h"
#include "support/estado_global.h"

namespace kelo {
namespace {

// Pins the order in which the spoken chain and the Telegram chain try their steps, and checks that
// the skill registry feeds both chains and the help text. The expected orders are written out here
// as literals, so moving a step in the registry's table fails a test until these lists change too.
// The tests read the orders through the two pasos_cadena functions, look up handlers by name and
// channel with habilidad_para, and compare help texts whole. The registry is shared by the whole
// process, so tests that change it do so under a fixture or a guard that isolates them.
const std::vector<std::string> kOrdenVoz = {"mostrar_ultima",
                                            "ayuda",
                                            "aviso_por_nombre",
                                            "fecha",
                                            "admin_recordatorios",
                                            "confirmacion_recordatorio",
                                            "nuevo_recordatorio",
                                            "dispositivo_wifi",
                                            "web",
                                            "musica",
                                            "imprimir_otra_vez",
                                            "imprimir_ultima",
                                            "nota_simple",
                                            "nota_inteligente",
                                            "envio_archivo",
                                            "respuesta"};
// Neither order can be had by filtering the other: notes and envio_archivo come before musica here
// but after it in the spoken chain, and aviso_local exists only here.
const std::vector<std::string> kOrdenTelegram = {"ayuda",
                                                 "fecha",
                                                 "admin_recordatorios",
                                                 "confirmacion_recordatorio",
                                                 "nuevo_recordatorio",
                                                 "aviso_local",
                                                 "nota_simple",
                                                 "nota_inteligente",
                                                 "dispositivo_wifi",
                                                 "envio_archivo",
                                                 "musica",
                                                 "imprimir_otra_vez",
                                                 "respuesta"};

// This test registers nothing itself, yet expects the full lists: a step keeps its place in the
// order whether or not its skill is present.
TEST(Cadenas, CadaCadenaPruebaSusPasosEnSuOrden) {
  struct Caso {
    const char* cadena;
    std::vector<std::string> pasos;
    std::vector<std::string> orden;
  };
  const Caso casos[] = {
      {"voz", core::pasos_cadena_voz(), kOrdenVoz},
      {"telegram", telegram::pasos_cadena_telegram(), kOrdenTelegram},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.cadena);
    // Comparing whole vectors also catches a missing, extra or repeated step, not just two that
    // changed places.
    EXPECT_EQ(c.pasos, c.orden);
  }
}

// Every subsystem that has skills registers them, as the program does at start-up.
class RegistroHabilidades : public test::PruebaAislada {
 protected:
  // The order of these calls is not the order of the chains: notes go in before the Wi-Fi
  // commands, while the spoken chain tries dispositivo_wifi first.
  void SetUp() override {
    reminders::instalar();
    notes::instalar();
    telegram::instalar();
    musica_kelo::instalar();
    devices::instalar_comandos_wifi();
  }
};

TEST_F(RegistroHabilidades, LosSubsistemasRegistranSusHabilidadesEnSuSitio) {
  // The registered skills keep the table's orders, and each chain finds a handler for
  // every name that is not one of its own steps.
  EXPECT_EQ(core::pasos_cadena_voz(), kOrdenVoz);
  EXPECT_EQ(telegram::pasos_cadena_telegram(), kOrdenTelegram);
  // Names that a chain runs as its own steps, for which the registry must give no handler. The
  // split depends on the channel: envio_archivo is a registered skill for speech but Telegram's
  // own step.
  const std::vector<std::string> propios_voz = {"mostrar_ultima", "web", "musica", "imprimir_ultima", "respuesta"};
  const std::vector<std::string> propios_telegram = {"aviso_local", "envio_archivo", "musica", "respuesta"};
  for (const auto& [canal, orden, propios] : {std::tuple{core::Canal::local, kOrdenVoz, propios_voz},
                                              std::tuple{core::Canal::telegram, kOrdenTelegram, propios_telegram}}) {
    for (const auto& n : orden) {
      SCOPED_TRACE(n);
      bool propio = std::find(propios.begin(), propios.end(), n) != propios.end();
      // Comparing the two booleans checks both directions at once. For "fecha" propio is false, so
      // a handler must exist; for "web" in the spoken chain it is true, so a handler would be an
      // error.
      EXPECT_EQ(core::habilidad_para(n, canal) != nullptr, !propio);
    }
  }
  // The spoken relay is the spoken chain's alone; Telegram announces at home instead.
  EXPECT_EQ(core::habilidad_para("aviso_por_nombre", core::Canal::telegram), nullptr);
}

// With today's skills the help is the text it always was.
TEST_F(RegistroHabilidades, LaAyudaSaleDeLosEjemplosRegistrados) {
  // The lines follow an order of their own, not a chain's: the date comes last here although
  // "fecha" is among the first steps of both chains. There is no newline after the last line.
  const std::string ayuda =
      "Esto es lo que sé hacer:\n"
      "- Responder preguntas, con lo que sé, con tus documentos (botón D o F8) o buscando en internet: "
      "\"busca en internet el clima de hoy\".\n"
      "- Recordatorios: \"recuérdame mañana a las 9 llamar al dentista\", \"¿qué recordatorios tengo?\".\n"
      "- Notas: \"anota que el gas se paga el lunes\".\n"
      "- Música de tu carpeta: \"pon música de rock\", \"pausa la música\", \"siguiente canción\".\n"
      "- Dispositivos Wi-Fi: \"enciende la luz de la sala\".\n"
      "- Avisos a tus contactos de Telegram: \"dile a Ana que ya llegué\".\n"
      "- Imprimir la última respuesta: \"imprime otra vez\".\n"
      "- Enviarte archivos por Telegram: \"envíame la factura de la luz\".\n"
      "- La fecha: \"¿qué día es hoy?\".";
  EXPECT_EQ(core::texto_ayuda(), ayuda);
  // The same request with and without the name, opening question mark, capitals and accents must
  // be recognised in each form.
  for (const char* pedido : {"ayuda", "¿Qué puedes hacer?", "Kelo, ¿qué sabes hacer?", "que puedes hacer"}) {
    SCOPED_TRACE(pedido);
    for (auto canal : {core::Canal::local, core::Canal::telegram}) {
      const core::Habilidad* h = core::habilidad_para("ayuda", canal);
      // Has to stop the test, because the next line dereferences the pointer.
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(core::usar_habilidad(*h, core::solicitud_de(pedido)), ayuda);
    }
  }
}

// Help on one topic is that topic's line; a question about something else is not help.
TEST_F(RegistroHabilidades, AyudaDeUnTema) {
  // The answer for a single topic has no leading "- "; the dashes appear only when several topics
  // match, as in the "ayuda con telegram" case.
  const std::string recordatorios =
      "Recordatorios: \"recuérdame mañana a las 9 llamar al dentista\", \"¿qué recordatorios tengo?\".";
  const std::string musica =
      "Música de tu carpeta: \"pon música de rock\", \"pausa la música\", \"siguiente canción\".";
  struct Caso {
    const char* pedido;
    // An empty value means the text is not a help request.
    std::optional<std::string> respuesta;
  };
  // Naming a topic is not enough. "para mañana" after the reminder is still help, but "en el
  // coche" after music or "en el móvil" after a note makes it a question about something else.
  const Caso casos[] = {
      {"ayuda con los recordatorios", recordatorios},
      {"Kelo, ayuda con los recordatorios, por favor", recordatorios},
      {"¿Cómo pongo un recordatorio?", recordatorios},
      {"¿cómo se pone un recordatorio para mañana?", recordatorios},
      {"ayúdame con la música", musica},
      {"¿Cómo pongo una canción?", musica},
      {"ayuda con las notas", "Notas: \"anota que el gas se paga el lunes\"."},
      {"ayuda con telegram",
       "- Avisos a tus contactos de Telegram: \"dile a Ana que ya llegué\".\n"
       "- Enviarte archivos por Telegram: \"envíame la factura de la luz\"."},
      // No timer skill is registered here.
      {"¿cómo pongo un temporizador?", std::nullopt},
      {"¿cómo pongo música en el coche?", std::nullopt},
      {"¿cómo pongo la mesa?", std::nullopt},
      {"¿cómo está el clima de hoy?", std::nullopt},
      {"ayuda con mi declaración de la renta", std::nullopt},
      {"ayúdame a escribir un poema", std::nullopt},
      {"¿cómo creo una nota en el móvil?", std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.pedido);
    EXPECT_EQ(core::ayuda_para(core::solicitud_de(c.pedido).t_lower), c.respuesta);
  }
}

// A new skill is one registration: it names the step it goes before, and both chains
// and the help take it there.
TEST_F(RegistroHabilidades, UnaHabilidadNuevaSeColocaAntesDelPasoQueNombra) {
  // No channels are given, so the skill is expected in both chains. Designated initialisers must
  // follow the order in which the struct declares its fields.
  core::registrar_habilidad({.nombre = "temporizadores",
                             .manejar = [](const core::Solicitud&) { return core::Respuesta("Listo."); },
                             .tema = "Temporizadores",
                             .ejemplos = {"pon un temporizador de 10 minutos"},
                             .antes_de = "musica"});
  for (auto orden : {core::pasos_cadena_voz(), telegram::pasos_cadena_telegram()}) {
    auto musica = std::find(orden.begin(), orden.end(), "musica");
    // Guards the step back on the next line, which would be out of range if "musica" came first.
    // Were "musica" absent, the step back would land on the last step and the comparison would
    // fail.
    ASSERT_NE(musica, orden.begin());
    EXPECT_EQ(*(musica - 1), "temporizadores");
    EXPECT_EQ(std::count(orden.begin(), orden.end(), "temporizadores"), 1);
  }
  const std::string linea = "Temporizadores: \"pon un temporizador de 10 minutos\".";
  std::string ayuda = core::texto_ayuda();
  // Searching for both lines joined by the newline proves that the new one sits directly above the
  // music line, not merely somewhere in the help.
  auto en_ayuda = ayuda.find("- " + linea + "\n- Música de tu carpeta:");
  EXPECT_NE(en_ayuda, std::string::npos) << ayuda;
  // The singular in the question must match the plural topic. The same question gives no help in
  // AyudaDeUnTema, where this skill is not registered.
  EXPECT_EQ(core::ayuda_para("¿cómo pongo un temporizador?"), linea);
  EXPECT_EQ(core::ayuda_para("ayuda con los temporizadores"), linea);

  // One that serves only the spoken chain is not placed in Telegram's; one naming a step
  // a chain lacks goes right before that chain's answer step.
  core::registrar_habilidad({.nombre = "solo_voz",
                             .manejar = [](const core::Solicitud&) { return core::Respuesta(); },
                             .canales = {core::Canal::local},
                             .antes_de = "mostrar_ultima"});
  core::registrar_habilidad({.nombre = "antes_de_nada",
                             .manejar = [](const core::Solicitud&) { return core::Respuesta(); },
                             .antes_de = "no_existe"});
  // Read again because the lists used above were copies taken before the last two registrations.
  auto voz = core::pasos_cadena_voz();
  auto tg = telegram::pasos_cadena_telegram();
  EXPECT_EQ(voz.front(), "solo_voz");
  EXPECT_EQ(std::count(tg.begin(), tg.end(), "solo_voz"), 0);
  for (const auto& orden : {voz, tg}) {
    // Without this, size() - 2 would wrap around on a shorter list, since the size is unsigned.
    ASSERT_GE(orden.size(), 2u);
    // With the three skills added, the spoken chain has 16 + 3 = 19 steps and this is index 17;
    // Telegram has 13 + 2 = 15 and it is index 13.
    EXPECT_EQ(orden[orden.size() - 2], "antes_de_nada");
    EXPECT_EQ(orden.back(), "respuesta");
  }
}

// A skill that is not registered is absent: the chains pass over it.
TEST(Cadenas, UnaHabilidadSinRegistrarEstaAusente) {
  // Must be created before the reset, so that it holds the state from before the test and brings
  // it back when the test ends, even if an assertion fails.
  test::EstadoGlobalGuardado guardado;
  test::reiniciar_estado_global();
  for (auto canal : {core::Canal::local, core::Canal::telegram}) {
    EXPECT_EQ(core::habilidad_para("fecha", canal), nullptr);
    EXPECT_EQ(core::habilidad_para("nuevo_recordatorio", canal), nullptr);
    // Help needs no subsystem to be installed, so it still answers after the reset.
    EXPECT_NE(core::habilidad_para("ayuda", canal), nullptr);
  }
  // Only the lines that depend on no installed subsystem remain. The date line goes together with
  // its handler, so the help does not offer what the chains would pass over.
  EXPECT_EQ(core::texto_ayuda(),
            "Esto es lo que sé hacer:\n"
            "- Responder preguntas, con lo que sé, con tus documentos (botón D o F8) o buscando en internet: "
            "\"busca en internet el clima de hoy\".\n"
            "- Imprimir la última respuesta: \"imprime otra vez\".");
}

}  // namespace
}  // namespace kelo
