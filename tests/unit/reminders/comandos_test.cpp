// The date question, reminder creation replies, listing and deletion.
#include "entorno_prueba.h"

namespace kr = kelo::reminders;
using kelo::test::M;
using namespace std::chrono_literals;

namespace {
// Tests here start at 10:00 on Tuesday 5 March 2024 with an empty list, as SetUp leaves them, so
// the dates in the tables are counted from that day unless a test moves the clock.
class Comandos : public kelo::test::EntornoRecordatorios {};
}  // namespace

// An empty optional means the sentence is not taken as a question about today's date or the local
// time. In the replies the hour has no leading zero but the minutes keep two digits, so 0:05 stays
// "0:05", and one o'clock takes the singular "Es la".
TEST_F(Comandos, QueDiaEsHoy) {
  struct C {
    kr::Momento now;
    const char* texto;
    std::optional<std::string> esperado;
  };
  // Two rows sit at the edges of a day: one second past midnight already counts as the 6th, and
  // 23:59 still counts as the 10th.
  const std::vector<C> casos = {
      {M(2024, 3, 5, 10), "¿Qué día es hoy?", "Hoy es martes 5 de marzo de 2024."},
      {M(2024, 3, 6, 0, 0, 1), "oye, que dia es hoy", "Hoy es miércoles 6 de marzo de 2024."},
      {M(2024, 3, 10, 23, 59), "Qué fecha es hoy", "Hoy es domingo 10 de marzo de 2024."},
      {M(2024, 12, 31, 12), "QUÉ FECHA ES HOY", "Hoy es martes 31 de diciembre de 2024."},
      {M(2024, 3, 9, 12), "que dia es hoy", "Hoy es sábado 9 de marzo de 2024."},
      // The clock is told here too; a question about another place's clock is not.
      {M(2024, 3, 5, 10), "¿qué hora es?", "Son las 10:00."},
      {M(2024, 3, 5, 13, 7), "Kelo, ¿me dices la hora?", "Son las 13:07."},
      {M(2024, 3, 5, 1, 30), "qué hora es", "Es la 1:30."},
      {M(2024, 3, 5, 0, 5), "¿Qué hora es ahora?", "Son las 0:05."},
      {M(2024, 3, 5, 10), "¿qué hora es en Lima?", std::nullopt},
      {M(2024, 3, 5, 10), "¿a qué hora es el partido?", std::nullopt},
      {M(2024, 3, 5, 10), "qué día es mañana", std::nullopt},
  };
  for (const auto& c : casos) {
    // The clock must be set before the call, because the expected text depends on each row's own
    // moment and not on the fixture's starting time.
    fijar_ahora(c.now);
    EXPECT_EQ(kr::manejar_comando_fecha(c.texto), c.esperado) << c.texto;
  }
}

// The clock stays still for the whole table, so "mañana" is 06/03 and "el sábado" is 09/03. The
// reminders pile up from row to row, which makes the order of the rows part of the test.
TEST_F(Comandos, CrearRespondeSegunLaRecurrencia) {
  struct C {
    const char* texto;
    std::optional<std::string> respuesta;
    // True when the row must add one reminder. Error replies and unrecognised sentences must leave
    // the list as it was.
    bool crea;
  };
  // At 10:00, "hoy a las 3" is expected at 15:00, still ahead that day. A day without an hour gets
  // 08:00, a request without a message gets a stock one, and articles drop out of the text: "cita
  // con el doctor" becomes "cita con doctor".
  const std::vector<C> casos = {
      {"recuérdame mañana a las 8 que tengo cita con el doctor",
       "Listo. Te lo recuerdo el 06/03 a las 08:00: tengo cita con doctor", true},
      {"Por favor recuérdame, el sábado, comprar pan.", "Listo. Te lo recuerdo el 09/03 a las 08:00: comprar pan",
       true},
      {"RECORDAME hoy a las 3 llamar", "Listo. Te lo recuerdo el 05/03 a las 15:00: llamar", true},
      {"recuérdame cada día a las 7 tomar agua", "Listo. Te lo recordaré todos los días a las 07:00: tomar agua", true},
      {"recórdame todos los sábados a las 10:15 ir al mercado",
       "Listo. Te lo recordaré todos los sábado a las 10:15: ir al mercado", true},
      {"recuérdame mañana", "Listo. Te lo recuerdo el 06/03 a las 08:00: tienes un recordatorio.", true},
      {"recuérdame comprar pan", kr::ERROR_FECHA, false},
      {"recuérdame mañana a las 25 algo", kr::ERROR_HORA, false},
      {"recuérdame el 15/03/20 pagar", kr::ERROR_PASADA, false},
      {"recuerda comprar pan mañana", std::nullopt, false},
      // "recuérdamelo" with nothing said before it: the reminder without a message.
      {"recuérdamelo mañana", "Listo. Te lo recuerdo el 06/03 a las 08:00: tienes un recordatorio.", true},
  };
  // Running total of the rows that create something. It ends at seven: the first six rows and the
  // last one.
  size_t creados = 0;
  for (const auto& c : casos) {
    EXPECT_EQ(kr::manejar_comando_recordatorio(c.texto), c.respuesta) << c.texto;
    if (c.crea) ++creados;
    // Compared after each row, so a refused request that still stored something shows up at the
    // sentence that caused it.
    EXPECT_EQ(memoria().size(), creados) << c.texto;
  }
  EXPECT_EQ(archivo_json().size(), creados);
  // Index 4 is the fifth row, the Saturday one, because the four rows before it each added one
  // reminder. Moving or inserting rows above it changes this index.
  auto semanal = memoria()[4];
  EXPECT_EQ(semanal["repeat"], "weekly");
  // Weekdays count from Monday as 0, so Saturday is 5.
  EXPECT_EQ(semanal["weekday"], 5);
  EXPECT_EQ(semanal["when"], "2024-03-09T10:15:00");
  // One week after "when": from 9 March to 16 March at the same hour.
  EXPECT_EQ(semanal["next_cycle_at"], "2024-03-16T10:15:00");
}

// One long scenario in which each step relies on the reminders left by the steps before it, so the
// order of the calls matters.
TEST_F(Comandos, ListarBorrarYLimpiar) {
  kr::manejar_comando_recordatorio("recuérdame el viernes pagar luz");
  // The minute between creations gives each reminder a different creation time, which the later
  // request for the last one created needs.
  avanzar(60s);
  kr::manejar_comando_recordatorio("recuérdame mañana a las 9 pagar la luz del garaje");
  avanzar(60s);
  kr::manejar_comando_recordatorio("recuérdame todos los días a las 7 caminar");
  avanzar(60s);
  // This one is created from chat 77, yet the listings below must show it both without a chat and
  // when chat 5 asks.
  kr::manejar_comando_recordatorio("recuérdame cada lunes a las 10 reunión", std::string("77"));
  avanzar(60s);
  // Asked for at 10:04, so it falls due at 10:05. Advancing 62 seconds puts the clock at 10:05:02,
  // just past it.
  kr::manejar_comando_recordatorio("recuérdame en 1 minuto ya hecho");
  avanzar(62s);
  // Only this reminder is due; the other four start on 6 March or later. The assertion stops the
  // test here because the confirmation needs an announced reminder.
  ASSERT_EQ(kr::_pasada_recordatorios().size(), 1u);
  // The thanks finishes the announced reminder, which then stays in memory but is missing from the
  // listing and cannot be deleted by name.
  ASSERT_TRUE(kr::manejar_confirmacion_recordatorio("gracias"));

  // Sorted by due time, not by creation: "caminar" was created third but comes first, at 07:00 on
  // the 6th. Only repeating reminders carry a mark after the hour.
  const std::string lista =
      "Recordatorios:\n"
      "1. 06/03 07:00 (diario) - caminar\n"
      "2. 06/03 09:00 - pagar luz del garaje\n"
      "3. 08/03 08:00 - pagar luz\n"
      "4. 11/03 10:00 (semanal) - reunión";
  EXPECT_EQ(kr::manejar_admin_recordatorios("lista los recordatorios"), lista);
  EXPECT_EQ(kr::manejar_admin_recordatorios("Dime recordatorios", std::string("5")), lista);  // every chat's
  EXPECT_EQ(kr::manejar_admin_recordatorios("¿Qué recordatorios tengo?"), lista);
  EXPECT_EQ(kr::manejar_admin_recordatorios("tengo recordatorios"), lista);
  EXPECT_EQ(kr::manejar_admin_recordatorios("muéstrame los próximos recordatorios"), lista);
  // "ver los" / "muéstrame los" about something else is not a listing.
  EXPECT_FALSE(kr::manejar_admin_recordatorios("quiero ver los goles").has_value());
  // No value means the sentence is not about reminders and gets no reply from here.
  EXPECT_FALSE(kr::manejar_admin_recordatorios("muéstrame los goles del partido").has_value());
  EXPECT_FALSE(kr::manejar_admin_recordatorios("hola kelo").has_value());

  // "luz" is found in two texts, so nothing is deleted and both names are given, in creation order
  // here.
  EXPECT_EQ(kr::manejar_admin_recordatorios("borra el recordatorio de luz"),
            "Hay varios recordatorios similares: pagar luz, pagar luz del garaje");
  // The key loses its article as the stored texts did.
  EXPECT_EQ(kr::manejar_admin_recordatorios("borra el recordatorio de la luz"),
            "Hay varios recordatorios similares: pagar luz, pagar luz del garaje");
  // A day is not taken as a name, so this gets the same question as a request with no name.
  EXPECT_EQ(kr::manejar_admin_recordatorios("borra el recordatorio de mañana"), "Dime cuál recordatorio debo borrar.");
  EXPECT_EQ(kr::manejar_admin_recordatorios("borra el recordatorio"), "Dime cuál recordatorio debo borrar.");
  EXPECT_EQ(kr::manejar_admin_recordatorios("borra el recordatorio de ya hecho"),
            "No encontré un recordatorio con ese nombre.");  // finished ones are not touched
  // Case is ignored, and one word of the text is enough when just one active reminder contains it.
  EXPECT_EQ(kr::manejar_admin_recordatorios("elimina el recordatorio de GARAJE"),
            "Listo, borré el recordatorio: pagar luz del garaje");
  // Five were created and one deleted; the finished one still counts.
  EXPECT_EQ(memoria().size(), 4u);

  // The last created among the active ones (the finished one is newer).
  EXPECT_EQ(kr::manejar_admin_recordatorios("quita el último recordatorio"), "Listo, borré el recordatorio: reunión");
  // Three remain: "pagar luz", "caminar" and the finished one. The file must follow each deletion.
  EXPECT_EQ(archivo_json().size(), 3u);

  // Unlike deletion by name, this also removes the finished reminder.
  EXPECT_EQ(kr::manejar_admin_recordatorios("borra todo"), "Listo, borré todos los recordatorios.");
  EXPECT_TRUE(memoria().empty());
  // The file is kept and holds an empty array.
  EXPECT_EQ(leer_archivo(), "[]");
  EXPECT_EQ(kr::manejar_admin_recordatorios("borra el ultimo recordatorio"), "No tengo recordatorios activos.");
  EXPECT_EQ(kr::manejar_admin_recordatorios("muestra recordatorios"), "No tienes recordatorios activos.");
}

// Other ways of asking for a reminder, and the part of the day after the hour. A
// request that asks for a reminder but cannot be read is answered here, not elsewhere.
TEST_F(Comandos, FrasesCotidianasCreanRecordatorios) {
  struct C {
    const char* texto;
    std::optional<std::string> respuesta;
    // Also tells whether the row creates a reminder, as there is no separate flag.
    const char* when;  // of the reminder created, or nullptr
  };
  // The part of the day settles the hour: 5 "de la tarde" is 17:00 and 9 "de la noche" is 21:00.
  // "Mañana a las 9 de la mañana" uses the word twice, first as tomorrow and then as morning. The
  // daily one at 22:00 starts on the 5th itself, since that hour is still to come.
  const std::vector<C> casos = {
      {"recuérdame el viernes a las 5 de la tarde llamar al dentista",
       "Listo. Te lo recuerdo el 08/03 a las 17:00: llamar al dentista", "2024-03-08T17:00:00"},
      {"Avísame mañana a las 9 de la mañana que llega el técnico",
       "Listo. Te lo recuerdo el 06/03 a las 09:00: llega técnico", "2024-03-06T09:00:00"},
      {"avisame el jueves a las 8 por la noche", "Listo. Te lo recuerdo el 07/03 a las 20:00: tienes un recordatorio.",
       "2024-03-07T20:00:00"},
      {"pon un recordatorio mañana a las 9 de la noche para sacar la basura",
       "Listo. Te lo recuerdo el 06/03 a las 21:00: sacar basura", "2024-03-06T21:00:00"},
      {"Ponme un recordatorio el sábado a las once y media de la mañana, ir al mercado",
       "Listo. Te lo recuerdo el 09/03 a las 11:30: ir al mercado", "2024-03-09T11:30:00"},
      {"crea un recordatorio todos los días a las 10 de la noche tomar la pastilla",
       "Listo. Te lo recordaré todos los días a las 22:00: tomar pastilla", "2024-03-05T22:00:00"},
      {"Agenda el jueves a las 4 de la tarde la reunión con Marta",
       "Listo. Te lo recuerdo el 07/03 a las 16:00: reunión con Marta", "2024-03-07T16:00:00"},
      {"Kelo, agenda pasado mañana a las 10 cita en el banco",
       "Listo. Te lo recuerdo el 07/03 a las 10:00: cita en banco", "2024-03-07T10:00:00"},
      {"por favor agenda hoy a las 6 de la tarde llamar a mamá",
       "Listo. Te lo recuerdo el 05/03 a las 18:00: llamar a mamá", "2024-03-05T18:00:00"},
      // Asked for, but not readable: the reminder's own error.
      {"avísame cuando llegue el paquete", kr::ERROR_FECHA, nullptr},
      {"pon un recordatorio", kr::ERROR_FECHA, nullptr},
      {"crea un recordatorio mañana a las 30 de la tarde", kr::ERROR_HORA, nullptr},
      {"agenda el 15/03/20 a las 5 de la tarde", kr::ERROR_PASADA, nullptr},
      // Not a reminder request.
      {"¿qué tengo en la agenda?", std::nullopt, nullptr},
      {"abre mi agenda de mañana", std::nullopt, nullptr},
      {"avísale a Juan que llego tarde", std::nullopt, nullptr},
      {"pon una canción de la tarde", std::nullopt, nullptr},
      {"pon el recordatorio de ayer", std::nullopt, nullptr},
  };
  std::vector<std::string> whens;
  for (const auto& c : casos) {
    EXPECT_EQ(kr::manejar_comando_recordatorio(c.texto), c.respuesta) << c.texto;
    if (c.when) whens.push_back(c.when);
    auto m = memoria();
    // Stops on a mismatch, since back() needs a non-empty list and must be the reminder of this
    // row.
    ASSERT_EQ(m.size(), whens.size()) << c.texto;
    if (c.when) {
      EXPECT_EQ(m.back()["when"], c.when) << c.texto;
    }
  }
  EXPECT_EQ(archivo_json().size(), whens.size());
}

// The stored texts have lost their articles ("sacar basura", "pagar agua"), so a name said with
// its article, after "para" or with a final full stop must still match.
TEST_F(Comandos, BorrarPorNombreComoSeDice) {
  kr::manejar_comando_recordatorio("recuérdame mañana a las 9 de la noche sacar la basura");
  kr::manejar_comando_recordatorio("recuérdame el viernes pagar el agua");
  EXPECT_EQ(kr::manejar_admin_recordatorios("borra el recordatorio de la basura"),
            "Listo, borré el recordatorio: sacar basura");
  EXPECT_EQ(kr::manejar_admin_recordatorios("quita el recordatorio para pagar el agua."),
            "Listo, borré el recordatorio: pagar agua");
  EXPECT_TRUE(memoria().empty());
  EXPECT_EQ(archivo_json().size(), 0u);
}
