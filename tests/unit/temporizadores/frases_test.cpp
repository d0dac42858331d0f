// How timers and alarms are asked for: lengths, alarm times, names and what a request
// wants, against a fixed "now" (Tuesday 5 March 2024, 10:30).
#include "kelo/temporizadores/frases.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kt = kelo::temporizadores;
namespace kr = kelo::reminders;
using namespace std::chrono_literals;

namespace {

// Unwraps the result of crear_momento with value(), so each row of the tables has to name a real
// date and time. The time parts default to midnight.
kr::Momento M(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return kr::crear_momento(y, mo, d, h, mi, s).value();
}
// Mid-morning leaves 11:00 still ahead and 7:00 already behind, which is what lets the alarm table
// tell today from tomorrow without the real clock. Moving it changes the expected dates in
// HorasDeAlarma.
const kr::Momento AHORA = M(2024, 3, 5, 10, 30);

TEST(FrasesTemporizador, Duraciones) {
  struct Caso {
    const char* texto;
    // nullopt means that no length is found in the phrase, which is not the same as a length of
    // zero.
    std::optional<long long> segundos;
  };
  // Parts add up, and a half takes the unit before it: "una hora y media" is 3600 + 1800 = 5400,
  // "un minuto y medio" is 60 + 30 = 90, and "tres cuartos de hora" is 3 x 900 = 2700. The last
  // row does hold a number, but "a las 7" is a clock time and must not be read as a length.
  const Caso casos[] = {
      {"pon un temporizador de 10 minutos", 600},
      {"pon un temporizador de 5 segundos", 5},
      {"temporizador de un minuto", 60},
      {"temporizador de una hora y media", 5400},
      {"pon un temporizador de media hora para el arroz", 1800},
      {"un cuarto de hora", 900},
      {"tres cuartos de hora", 2700},
      {"2 horas y 15 minutos", 8100},
      {"1 hora, 5 minutos y 10 segundos", 3910},
      {"un minuto y medio", 90},
      {"90 segundos", 90},
      {"veinte minutos", 1200},
      {"treinta y cinco minutos", 2100},
      {"quince minutos para los huevos", 900},
      {"10 min", 600},
      {"pon un temporizador para la pasta", std::nullopt},
      {"pon una alarma a las 7", std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    auto d = kt::leer_duracion(c.texto);
    // The assertion leaves the test on a mismatch, so past this line both optionals are full or
    // both are empty, and dereferencing c.segundos below needs no check of its own.
    ASSERT_EQ(d.has_value(), c.segundos.has_value());
    if (d) {
      EXPECT_EQ(d->count(), *c.segundos);
    }
  }
}

TEST(FrasesTemporizador, Nombres) {
  struct Caso {
    const char* texto;
    const char* nombre;
  };
  // The name keeps its article and accents but loses the final stop or question mark. The length
  // may stand before or after it: "para el arroz de 20 minutos" has to end the name at "arroz". An
  // empty string stands for a request with no name.
  const Caso casos[] = {
      {"pon un temporizador de 10 minutos para la pasta", "la pasta"},
      {"pon un temporizador de 10 minutos para la pasta.", "la pasta"},
      {"pon un temporizador para el arroz de 20 minutos", "el arroz"},
      {"temporizador del arroz de 20 minutos", "el arroz"},
      {"pon un temporizador de 3 minutos para los huevos", "los huevos"},
      {"pon un temporizador de 8 minutos para el café", "el café"},
      {"temporizador de 10 minutos", ""},
      {"pon un temporizador de 10 minutos", ""},
      {"¿cuánto le queda al temporizador de la pasta?", "la pasta"},
      {"cancela el temporizador del arroz", "el arroz"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(kt::nombre_temporizador(c.texto), c.nombre);
  }
}

TEST(FrasesTemporizador, HorasDeAlarma) {
  struct Caso {
    const char* texto;
    std::optional<kr::Momento> cuando;
  };
  // Without a day, the next time the clock shows that hour is meant. "7 menos cuarto" is 6:45,
  // already behind 10:30, so it lands on the 6th, while "5 de la tarde" is 17:00 and stays on the
  // 5th. "Las doce de la noche" is the midnight that opens the 6th, not the one that opened the
  // 5th. An hour such as 25 gives nothing rather than being wrapped round to 1.
  const Caso casos[] = {
      {"pon una alarma a las 6:30", M(2024, 3, 6, 6, 30)},  // passed today: tomorrow
      {"pon una alarma a las 11", M(2024, 3, 5, 11, 0)},    // still ahead today
      {"pon una alarma a las 18:45", M(2024, 3, 5, 18, 45)},
      {"despiértame mañana a las 7", M(2024, 3, 6, 7, 0)},
      {"despiértame mañana a las 7 de la mañana", M(2024, 3, 6, 7, 0)},
      {"pon una alarma a las 7 de la mañana", M(2024, 3, 6, 7, 0)},
      {"pon una alarma a las 5 de la tarde", M(2024, 3, 5, 17, 0)},
      {"alarma a las 9 y media de la noche", M(2024, 3, 5, 21, 30)},
      {"pon una alarma a las ocho y cuarto", M(2024, 3, 6, 8, 15)},
      {"pon una alarma a las 7 menos cuarto", M(2024, 3, 6, 6, 45)},
      {"pon la alarma a las 6 30", M(2024, 3, 6, 6, 30)},
      {"alarma a las 7 pm", M(2024, 3, 5, 19, 0)},
      {"pon una alarma para pasado mañana a las 8", M(2024, 3, 7, 8, 0)},
      {"pon una alarma el sábado a las 9", M(2024, 3, 9, 9, 0)},
      {"pon una alarma el martes a las 9", M(2024, 3, 12, 9, 0)},  // today's passed: next week
      {"pon una alarma a mediodía", M(2024, 3, 5, 12, 0)},
      {"pon una alarma a las doce de la noche", M(2024, 3, 6, 0, 0)},
      {"pon una alarma", std::nullopt},
      {"pon una alarma a las 25", std::nullopt},
      {"pon una alarma el 01/03/2024 a las 7", std::nullopt},  // that day has passed
      {"pon una alarma el 08/03/2024 a las 7", M(2024, 3, 8, 7, 0)},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    // Compares whole optionals, so one check covers both outcomes: an unexpected time fails just
    // as a missing one does.
    EXPECT_EQ(kt::leer_hora_alarma(c.texto, AHORA), c.cuando);
  }
}

TEST(FrasesTemporizador, Intenciones) {
  using I = kt::Intencion;
  struct Caso {
    const char* texto;
    I intencion;
  };
  // The wanted action is read even when its details are missing: "pon un temporizador" still
  // counts as setting one, though it has no length. "Despiértame" with no time is the exception
  // and gives ninguna. "Para" is the delicate word: in front of "el temporizador" it is the verb
  // that cancels, elsewhere it only introduces a name or a purpose.
  const Caso casos[] = {
      {"pon un temporizador de 10 minutos", I::crear_temporizador},
      {"Kelo, pon un temporizador de 10 minutos para la pasta, por favor", I::crear_temporizador},
      {"temporizador de 5 minutos", I::crear_temporizador},
      {"¿me pones un temporizador de 3 minutos?", I::crear_temporizador},
      {"pon un temporizador", I::crear_temporizador},
      {"programa otro temporizador de 20 minutos para el arroz", I::crear_temporizador},
      {"¿cuánto le queda al temporizador?", I::consultar_temporizador},
      {"¿cuánto falta para el temporizador de la pasta?", I::consultar_temporizador},
      {"¿qué temporizadores tengo?", I::consultar_temporizador},
      {"cancela el temporizador", I::cancelar_temporizador},
      {"para el temporizador de la pasta", I::cancelar_temporizador},
      {"quita todos los temporizadores", I::cancelar_temporizador},
      {"pon una alarma a las 6:30", I::crear_alarma},
      {"despiértame mañana a las 7", I::crear_alarma},
      {"pon una alarma", I::crear_alarma},
      {"¿qué alarmas tengo?", I::listar_alarmas},
      {"¿tengo alguna alarma?", I::listar_alarmas},
      {"¿a qué hora suena mi alarma?", I::listar_alarmas},
      {"quita la alarma de las 7", I::quitar_alarma},
      {"apaga la alarma", I::quitar_alarma},
      {"borra todas las alarmas", I::quitar_alarma},
      {"y quita la alarma que pusiste", I::quitar_alarma},
      // A cancel verb inside a request for one sets it.
      {"pon un temporizador de 10 minutos para apagar el horno", I::crear_temporizador},
      {"pon una alarma a las 7 para quitar la ropa", I::crear_alarma},
      // Not for timers and alarms.
      {"¿cómo pongo un temporizador?", I::ninguna},
      {"¿qué es un temporizador de cocina?", I::ninguna},
      {"¿cuántos minutos pongo el temporizador para un huevo duro?", I::ninguna},
      {"¿cómo se quita la alarma del coche?", I::ninguna},
      {"¿por qué suena la alarma de incendios?", I::ninguna},
      {"pon música para despertarme", I::ninguna},
      {"pon la canción de la alarma", I::ninguna},
      {"pon música de rock", I::ninguna},
      {"recuérdame mañana a las 9 llamar al dentista", I::ninguna},
      {"despiértame", I::ninguna},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(kt::leer_intencion(c.texto), c.intencion);
  }
}

TEST(FrasesTemporizador, RespuestasQueLoApagan) {
  // The match has to survive capitals, punctuation, the assistant's name and polite additions,
  // since a short reply can carry several of them at once.
  for (const char* s : {"para", "Para.", "ya", "vale", "gracias", "ok", "Kelo, para", "para, por favor", "basta",
                        "apágala", "ya está, gracias", "vale, ya voy", "de acuerdo"}) {
    SCOPED_TRACE(s);
    EXPECT_TRUE(kt::es_respuesta_para_parar(s));
  }
  // Several of these open with an accepted word ("para", "ya", "gracias") and then go on to say
  // something else, so matching the first word alone would swallow real requests while something
  // rings.
  for (const char* s : {"para mañana pon un recordatorio de la reunión", "¿ya ha llegado el cartero?",
                        "¿para qué sirve esto?", "pon música", "hola", "", "gracias por todo lo que haces cada día"}) {
    SCOPED_TRACE(s);
    EXPECT_FALSE(kt::es_respuesta_para_parar(s));
  }
}

TEST(FrasesTemporizador, TextosDeHoraYDuracion) {
  // The hour has no leading zero but the minutes keep two digits, hence "6:30" and "17:05".
  EXPECT_EQ(kt::hora_texto(M(2024, 3, 5, 6, 30)), "6:30");
  EXPECT_EQ(kt::hora_texto(M(2024, 3, 5, 17, 5)), "17:05");
  // Units that come to zero are left out and a one takes the singular: 5400 s is 1 hour and 30
  // minutes with no mention of seconds. With three parts, a comma joins the first two and "y" goes
  // before the last.
  EXPECT_EQ(kt::duracion_texto(600s), "10 minutos");
  EXPECT_EQ(kt::duracion_texto(60s), "1 minuto");
  EXPECT_EQ(kt::duracion_texto(5400s), "1 hora y 30 minutos");
  EXPECT_EQ(kt::duracion_texto(3910s), "1 hora, 5 minutos y 10 segundos");
}

}  // namespace
