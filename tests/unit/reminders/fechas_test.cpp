// Spanish date and time phrases: due moments over a fixed "now", recurrence, number
// words and the cleaning of the reminder's message.
#include "kelo/reminders/fechas.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace kr = kelo::reminders;
using kr::Momento;

namespace {

// Builds an exact moment for a table row. The trailing parts default to zero, so M(2024, 3, 5, 8)
// is 08:00:00 with no fraction. The last argument counts microseconds: 250000 is a quarter of a
// second.
Momento M(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0, int us = 0) {
  auto m = kr::crear_momento(y, mo, d, h, mi, s, us);
  // EXPECT and not ASSERT, because a fatal GoogleTest assertion returns without a value and so
  // does not compile in a function that returns one. The streamed date tells which call had an
  // impossible day.
  EXPECT_TRUE(m.has_value()) << y << "-" << mo << "-" << d;
  // After a failed check the caller still gets a default Momento, so the rest of the table can be
  // built and the failure is reported instead of an exception from value().
  return m.value_or(Momento{});
}

// Flattens a parse result into one string, so a table can hold moments and errors in the same
// column. A moment goes through formatear_iso, which makes leftover seconds or microseconds show
// up in the comparison.
std::string resultado(const kr::ResultadoFecha& r) {
  // A result must hold a moment or an error, not both and not neither. AMBOS and NADA appear in no
  // expected column, so either broken state fails its row and names itself in the output.
  if (r.momento && r.error) return "AMBOS";
  if (r.error) return "ERROR: " + *r.error;
  if (r.momento) return kr::formatear_iso(*r.momento);
  return "NADA";
}

// The moment of speaking is part of each row because it changes the answer: "este viernes a las 8"
// said on Friday at 07:00 is that same day, and said at 09:00 it is a week later.
struct Caso {
  const char* texto;
  Momento now;
  std::string esperado;  // ISO moment, or "ERROR: <text>"
};

// The prefix must match the one resultado writes, or no error row could pass. The text after it
// comes from the library's constants, so rewording a message does not break the tables.
const std::string E_FECHA = std::string("ERROR: ") + kr::ERROR_FECHA;
const std::string E_HORA = std::string("ERROR: ") + kr::ERROR_HORA;
const std::string E_PASADA = std::string("ERROR: ") + kr::ERROR_PASADA;

// 2024-03-05 is a Tuesday, 2024-03-08 a Friday, 2024-03-04 a Monday.
const Momento MAR_10H = M(2024, 3, 5, 10, 0);

}  // namespace

// A day without a clock time gets 08:00, or the hour of its part of the day: 09:00 for the
// morning, 18:00 for the afternoon, 20:00 for the night. With "hoy", an hour already gone is tried
// twelve hours later before moving to tomorrow: at 10:00 a 3 becomes 15:00, while at 22:00 both 9
// and 21 are gone and tomorrow at 9 is taken. With "pm" said there is no second reading, so 3 pm
// at 16:00 goes straight to the next day.
TEST(ParseFecha, TablaSobreUnAhoraFijo) {
  // For a date without a year, the year is chosen by the day and not by the hour. On 5 March at
  // 10:00, "el 4 de marzo" is a past day and moves to 2025, but "el 5 de marzo a las 9" is still
  // today, stays in 2024 and fails as past. 29/02 moves on to the next leap year, 2028. An
  // impossible day such as 31/02 is an error, while 13/13 does not count as a date and lets the
  // weekday after it decide.
  const std::vector<Caso> casos = {
      // Relative offsets keep the seconds of now and ignore everything else.
      {"recuérdame en 0 minutos sacar la ropa", M(2024, 3, 5, 10, 0, 30, 250000), "2024-03-05T10:01:30.250000"},
      {"en 2 horas a las 9 llamar", MAR_10H, "2024-03-05T12:00:00"},
      {"mañana dentro de 10 minutos", MAR_10H, "2024-03-05T10:10:00"},
      {"en 3 dias", M(2024, 3, 30, 7, 15), "2024-04-02T07:15:00"},
      {"en 99999999999999 dias", MAR_10H, E_FECHA},
      // Day words and parts of the day.
      {"mañana", MAR_10H, "2024-03-06T08:00:00"},
      {"mañana por la tarde", MAR_10H, "2024-03-06T18:00:00"},
      {"mañana por la mañana", MAR_10H, "2024-03-06T09:00:00"},
      {"por la noche de mañana", MAR_10H, "2024-03-06T20:00:00"},
      {"el viernes por la mañana", MAR_10H, "2024-03-08T09:00:00"},
      {"pasado mañana a las 10", MAR_10H, "2024-03-07T10:00:00"},
      {"mañana a las 5 por la tarde", MAR_10H, "2024-03-06T17:00:00"},
      // "hoy": the afternoon reading, else the next day.
      {"hoy a las 3", MAR_10H, "2024-03-05T15:00:00"},
      {"hoy a las 9", M(2024, 3, 5, 22, 0), "2024-03-06T09:00:00"},
      {"hoy a las 3 pm", M(2024, 3, 5, 16, 0), "2024-03-06T15:00:00"},
      {"hoy a las 11 pm", MAR_10H, "2024-03-05T23:00:00"},
      // Weekdays on the same weekday.
      {"el viernes a las 8", M(2024, 3, 8, 7, 0), "2024-03-15T08:00:00"},
      {"este viernes a las 8", M(2024, 3, 8, 7, 0), "2024-03-08T08:00:00"},
      {"este viernes a las 8", M(2024, 3, 8, 9, 0), "2024-03-15T08:00:00"},
      {"todos los lunes a las 9", M(2024, 3, 4, 8, 0), "2024-03-11T09:00:00"},
      {"el martes o el lunes", MAR_10H, "2024-03-11T08:00:00"},
      {"el sábado", MAR_10H, "2024-03-09T08:00:00"},
      {"todos los domingos a las 10", MAR_10H, "2024-03-10T10:00:00"},
      // Calendar dates.
      {"el 15/03", M(2024, 3, 16, 10, 0), "2025-03-15T08:00:00"},
      {"el 15/03/20", MAR_10H, E_PASADA},
      {"el 31/02", MAR_10H, E_FECHA},
      {"el 13/13 o el viernes", MAR_10H, "2024-03-08T08:00:00"},
      {"el 01/01/2025 a las 10", MAR_10H, "2025-01-01T10:00:00"},
      {"el 20 de marzo a las 17:45", MAR_10H, "2024-03-20T17:45:00"},
      {"el 4 de marzo", MAR_10H, "2025-03-04T08:00:00"},
      {"el 5 de marzo a las 9", MAR_10H, E_PASADA},
      {"a las 5 de la tarde del 20 de marzo", MAR_10H, "2024-03-20T17:00:00"},
      // Clock times in digits, with and without meridiem.
      {"mañana a las 12 am", MAR_10H, "2024-03-06T00:00:00"},
      {"mañana a las 12 pm", MAR_10H, "2024-03-06T12:00:00"},
      {"mañana a las 3 p.m.", MAR_10H, "2024-03-06T15:00:00"},
      {"mañana a las 7 a.m. sin falta", MAR_10H, "2024-03-06T07:00:00"},
      {"mañana a las 25", MAR_10H, E_HORA},
      {"mañana a las 10:75", MAR_10H, E_HORA},
      {"mañana a las 7 30", MAR_10H, "2024-03-06T07:30:00"},
      {"mañana para las 18:05", MAR_10H, "2024-03-06T18:05:00"},
      // Clock times in words.
      {"mañana a la una", MAR_10H, "2024-03-06T01:00:00"},
      {"mañana a las ocho y media", MAR_10H, "2024-03-06T08:30:00"},
      {"mañana a las ocho y cuarto", MAR_10H, "2024-03-06T08:15:00"},
      {"mañana a las ocho cuarenta", MAR_10H, "2024-03-06T08:40:00"},
      {"mañana a las ocho treinta y cinco", MAR_10H, "2024-03-06T08:35:00"},
      {"mañana a las ocho y diez", MAR_10H, "2024-03-06T08:10:00"},
      // A number word right after the hour still reads as its minutes (the message keeps it).
      {"mañana a las ocho cinco veces", MAR_10H, "2024-03-06T08:05:00"},
      {"mañana a las veinticinco", MAR_10H, E_HORA},
      // Only the first "a la(s)" is read: here it is not followed by a number word.
      {"mañana voy a la tienda a las nueve", MAR_10H, "2024-03-06T08:00:00"},
      // No date at all; a daily phrase starts today or tomorrow.
      {"comprar pan", MAR_10H, E_FECHA},
      {"todos los días a las 8", MAR_10H, "2024-03-06T08:00:00"},
      {"todos los días a las 8", M(2024, 3, 5, 7, 0), "2024-03-05T08:00:00"},
      // Month ends, leap days and the turn of the year.
      {"mañana a las 9", M(2024, 1, 31, 10, 0), "2024-02-01T09:00:00"},
      {"mañana", M(2023, 4, 30, 10, 0), "2023-05-01T08:00:00"},
      {"mañana", M(2024, 2, 28, 10, 0), "2024-02-29T08:00:00"},
      {"mañana", M(2023, 2, 28, 10, 0), "2023-03-01T08:00:00"},
      {"pasado mañana", M(2024, 2, 28, 10, 0), "2024-03-01T08:00:00"},
      {"el 29 de febrero", M(2024, 1, 10, 10, 0), "2024-02-29T08:00:00"},
      {"el 29/02", M(2024, 3, 1, 10, 0), "2028-02-29T08:00:00"},
      {"el 29/02/2023", M(2023, 1, 1, 10, 0), E_FECHA},
      {"en 1 dias", M(2024, 2, 29, 10, 0), "2024-03-01T10:00:00"},
      {"mañana", M(2024, 12, 31, 20, 0), "2025-01-01T08:00:00"},
      {"en 2 horas", M(2024, 12, 31, 23, 30), "2025-01-01T01:30:00"},
      {"el 2 de enero", M(2024, 12, 31, 10, 0), "2025-01-02T08:00:00"},
      {"pasado mañana", M(2024, 12, 30, 10, 0), "2025-01-01T08:00:00"},
      {"el lunes", M(2024, 12, 31, 10, 0), "2025-01-06T08:00:00"},
      {"hoy a las 9", M(2024, 12, 31, 22, 0), "2025-01-01T09:00:00"},
      {"el 1/1", M(2024, 12, 31, 10, 0), "2025-01-01T08:00:00"},
  };
  // Each row passes its own now, so the outcome does not depend on the clock. EXPECT lets the
  // remaining rows run after a mismatch, and the message prints the phrase with its now because
  // several phrases appear more than once.
  for (const auto& c : casos) {
    EXPECT_EQ(resultado(kr::_parse_recordatorio_datetime(c.texto, c.now)), c.esperado)
        << "texto: " << c.texto << " | ahora: " << kr::formatear_iso(c.now);
  }
}

// A part of the day right after an explicit clock time picks its half of the day; it is
// no day word ("de la mañana" is not tomorrow) and no date ("5 de la tarde").
TEST(ParseFecha, FranjaDelDiaTrasUnaHora) {
  // The hour is raised by twelve only when that makes sense: 5 de la tarde is 17, but 17 stays 17
  // (29 would be no hour) and 12 de la tarde stays noon. Twelve at night becomes 00:00 of the
  // following day, so "mañana" said on the 5th gives the 7th, while "12 de la madrugada" is 00:00
  // of the named day itself, the 6th. Minutes are kept through the change: cinco y media de la
  // tarde is 17:30.
  const std::vector<Caso> casos = {
      {"el viernes a las 5 de la tarde llamar al dentista", MAR_10H, "2024-03-08T17:00:00"},
      {"mañana a las 8 de la noche", MAR_10H, "2024-03-06T20:00:00"},
      {"hoy a las 9 por la noche", MAR_10H, "2024-03-05T21:00:00"},
      {"mañana a las 7 30 de la tarde", MAR_10H, "2024-03-06T19:30:00"},
      {"mañana a las 4:15 de la tarde", MAR_10H, "2024-03-06T16:15:00"},
      {"mañana a las cinco y media de la tarde", MAR_10H, "2024-03-06T17:30:00"},
      {"el jueves para las once de la noche", MAR_10H, "2024-03-07T23:00:00"},
      {"mañana a las 3 pm de la tarde", MAR_10H, "2024-03-06T15:00:00"},
      {"mañana a las 17 de la tarde", MAR_10H, "2024-03-06T17:00:00"},
      {"mañana a las 12 de la tarde", MAR_10H, "2024-03-06T12:00:00"},
      // Midnight ends the day named.
      {"mañana a las 12 de la noche", MAR_10H, "2024-03-07T00:00:00"},
      {"hoy a las 12 de la noche", MAR_10H, "2024-03-06T00:00:00"},
      // The morning keeps the hour, and is not tomorrow.
      {"el viernes a las 7 de la mañana", MAR_10H, "2024-03-08T07:00:00"},
      {"el viernes a las 3 de la madrugada", MAR_10H, "2024-03-08T03:00:00"},
      {"mañana a las 12 de la madrugada", MAR_10H, "2024-03-06T00:00:00"},
      {"mañana a las 6 de la mañana", MAR_10H, "2024-03-06T06:00:00"},
      {"a las 9 de la mañana", MAR_10H, "2024-03-06T09:00:00"},  // without another date, still tomorrow
      // A daily reminder with no day starts today while its hour is ahead.
      {"todos los días a las 7 de la mañana", M(2024, 3, 5, 6, 0), "2024-03-05T07:00:00"},
      // A stated half of the day is no longer the afternoon reading of "hoy".
      {"hoy a las 5 de la mañana", MAR_10H, "2024-03-06T05:00:00"},
      {"hoy a las 3 de la tarde", M(2024, 3, 5, 16, 0), "2024-03-06T15:00:00"},
      // Only right after the hour that was read.
      {"mañana de la tarde", MAR_10H, "2024-03-06T08:00:00"},
      {"mañana voy a la tienda a las nueve de la noche", MAR_10H, "2024-03-06T08:00:00"},
      {"el viernes por la mañana", MAR_10H, "2024-03-08T09:00:00"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(resultado(kr::_parse_recordatorio_datetime(c.texto, c.now)), c.esperado)
        << "texto: " << c.texto << " | ahora: " << kr::formatear_iso(c.now);
  }
}

// Covers the call without a now argument, which has to take the moment from the replaceable clock.
// The other tables pass now explicitly and would not notice if that default broke.
TEST(ParseFecha, SinAhoraUsaElRelojFijado) {
  kr::fijar_reloj([] { return M(2024, 3, 5, 10, 0); });
  EXPECT_EQ(resultado(kr::_parse_recordatorio_datetime("mañana a las 9")), "2024-03-06T09:00:00");
  // The replaced clock outlives this test, so it is removed here, before the ASSERT below that
  // could leave the function early and hand a frozen time to later tests.
  kr::fijar_reloj({});
  // Back on the system clock: "en 1 minuto" is in the future of the real now.
  auto r = kr::_parse_recordatorio_datetime("en 1 minuto");
  ASSERT_TRUE(r.momento);
  // The parser read the clock first and added a minute, so the result stays ahead of this second,
  // slightly later reading.
  EXPECT_GT(*r.momento, kr::ahora());
}

// Number words come as separate tokens, already in lower case and without accents. A result is
// either one word or tens, "y" and a unit: treinta y cinco is 30 + 5 = 35.
TEST(NumerosEnPalabras, UnaOTresPalabras) {
  struct C {
    std::vector<std::string> toks;
    std::optional<int> v;
  };
  // Tokens after a complete three-word number are ignored, so 49 survives "extra". The "y" is
  // required (treinta cinco is nothing) and the first word must be a multiple of ten (quince y
  // cinco is nothing). An empty list gives no value instead of being read out of bounds.
  const std::vector<C> casos = {
      {{}, std::nullopt},
      {{"cero"}, 0},
      {{"una"}, 1},
      {{"quince"}, 15},
      {{"veintitres"}, 23},
      {{"cincuenta"}, 50},
      {{"treinta", "y", "cinco"}, 35},
      {{"cuarenta", "y", "nueve", "extra"}, 49},
      {{"treinta", "cinco"}, std::nullopt},
      {{"quince", "y", "cinco"}, std::nullopt},
      {{"veintitrés"}, std::nullopt},  // only folded words
      {{"cien"}, std::nullopt},
  };
  for (const auto& c : casos) EXPECT_EQ(kr::_parse_num_words(c.toks), c.v) << ::testing::PrintToString(c.toks);
}

TEST(HoraEnPalabras, SoloElPrimerAnclaje) {
  using P = std::optional<std::pair<int, int>>;
  // The pair is hour and minute exactly as spoken, with no choice between morning and afternoon.
  // That choice needs the day and the current time, which this function does not receive.
  EXPECT_EQ(kr::_extraer_hora_por_palabras("a las ocho"), P({8, 0}));
  EXPECT_EQ(kr::_extraer_hora_por_palabras("para la una y media"), P({1, 30}));
  // "menos cuarto" is not subtracted at this level: the result is the plain hour 10 with minute 0.
  // A caller that wants 9:45 has to handle the subtraction itself.
  EXPECT_EQ(kr::_extraer_hora_por_palabras("a las diez menos cuarto"), P({10, 0}));
  // The range check belongs to the full parse, where "mañana a las veinticinco" ends in
  // ERROR_HORA. Returning nothing here would make a bad hour look like a phrase without an hour.
  EXPECT_EQ(kr::_extraer_hora_por_palabras("a las veintiocho"), P({28, 0}));  // limited later
  // The search stops at the first "a la", which is followed by tienda, and does not go on to the
  // valid "a las ocho". Digits are likewise left to another reader, and "media" alone is no hour.
  EXPECT_EQ(kr::_extraer_hora_por_palabras("a la tienda a las ocho"), std::nullopt);
  EXPECT_EQ(kr::_extraer_hora_por_palabras("a las 8"), std::nullopt);
  EXPECT_EQ(kr::_extraer_hora_por_palabras("a las media"), std::nullopt);
}

TEST(Recurrencia, DiariaSemanalYSiguienteCiclo) {
  using R = std::optional<kr::Recurrencia>;
  // Weekdays count from Monday as 0, so miercoles is 2, sabado 5 and domingo 6. A daily recurrence
  // carries no weekday. The input is folded text, hence "dias" and "miercoles" without accents.
  EXPECT_EQ(kr::_parse_recurrencia("todos los dias a las 8"), R({"daily", std::nullopt}));
  EXPECT_EQ(kr::_parse_recurrencia("cada dia"), R({"daily", std::nullopt}));
  EXPECT_EQ(kr::_parse_recurrencia("comprar el diario"), R({"daily", std::nullopt}));
  EXPECT_EQ(kr::_parse_recurrencia("cada miercoles"), R({"weekly", 2}));
  EXPECT_EQ(kr::_parse_recurrencia("todos los sabado"), R({"weekly", 5}));
  EXPECT_EQ(kr::_parse_recurrencia("todos los domingos"), R({"weekly", 6}));
  EXPECT_EQ(kr::_parse_recurrencia("cada sabados"), R({"weekly", 5}));
  // Daily wins over weekly even when the weekday is said first. A weekday with only an article is
  // a single date and not a recurrence.
  EXPECT_EQ(kr::_parse_recurrencia("cada lunes y todos los dias"), R({"daily", std::nullopt}));
  EXPECT_EQ(kr::_parse_recurrencia("el lunes"), std::nullopt);

  // This base is a Wednesday, weekday 2, in a leap year. It tests the month end and also the case
  // where the requested weekday is the base's own.
  const Momento base = M(2024, 2, 28, 9, 30);
  EXPECT_EQ(kr::formatear_iso(kr::_siguiente_recurrencia(base, "daily", std::nullopt)), "2024-02-29T09:30:00");
  // The next Wednesday after a Wednesday is seven days on, not zero; a distance of zero would
  // return the same moment and the cycle would not advance. Weekly without a weekday, on the next
  // line, falls back to a step of one day.
  EXPECT_EQ(kr::formatear_iso(kr::_siguiente_recurrencia(base, "weekly", 2)), "2024-03-06T09:30:00");
  EXPECT_EQ(kr::formatear_iso(kr::_siguiente_recurrencia(base, "weekly", std::nullopt)), "2024-02-29T09:30:00");
  EXPECT_EQ(kr::formatear_iso(kr::_siguiente_recurrencia(M(2024, 12, 31, 8), "daily", {})), "2025-01-01T08:00:00");
}

// The cleaner receives the raw phrase, not the folded one, because the message must keep its
// capitals and accents: "Comprar Ñoquis" comes back intact although "MAÑANA" is matched in
// capitals.
TEST(LimpiarTexto, QuitaFechasHorasYRecurrencias) {
  struct C {
    const char* resto;
    const char* esperado;
  };
  // The articles "el" and "la" are dropped from the message but "las" stays, so "regar las
  // plantas" is unchanged. A date in digits such as 15/03 also stays, while "viernes 15 de marzo"
  // is removed. A phrase made up of nothing but date words gives an empty string, and the caller
  // has to supply a message of its own.
  const std::vector<C> casos = {
      {"mañana a las 8 que tengo cita con el doctor", "tengo cita con doctor"},
      {"en 1 minuto revisar el horno", "revisar horno"},
      {"mañana a las 7 30 llamar a Juan", "llamar a Juan"},
      {"a la una sacar la basura", "sacar basura"},
      {"todos los lunes a las 9 regar las plantas", "regar las plantas"},
      {"cada día, tomar la pastilla.", "tomar pastilla"},
      {"todos los domingos a las 10 llamar a mamá", "llamar a mamá"},
      {"el 15/03 pagar la luz", "15/03 pagar luz"},
      {"el viernes 15 de marzo, enviar el informe.", "enviar informe"},
      {"Mañana a las 3 p.m. Llamar a Ana", "Llamar a Ana"},
      {"de comprar pan pasado mañana", "comprar pan"},
      {"para mañana que llame a Pedro", "que llame a Pedro"},
      {"a las ocho y media ir al gimnasio", "ir al gimnasio"},
      {"a las ocho y cuarto ir al gimnasio", "ir al gimnasio"},
      {"a las nueve treinta y cinco ver a Lucía", "ver a Lucía"},
      {"a las ocho y diez ir al gimnasio", "ir al gimnasio"},
      // A bare number word after the hour belongs to the message.
      {"mañana a las ocho una reunión", "una reunión"},
      {"mañana a las ocho cinco veces", "cinco veces"},
      {"para las once cuarenta invitados", "cuarenta invitados"},
      {"por la MAÑANA Comprar Ñoquis", "Comprar Ñoquis"},
      // The part of the day said after the hour leaves with it.
      {"el viernes a las 5 de la tarde llamar al dentista", "llamar al dentista"},
      {"mañana a las 9 De La Noche para sacar la basura", "sacar basura"},
      {"a las cinco y media de la madrugada tomar el tren", "tomar tren"},
      {"a las 7 30 de la mañana correr", "correr"},
      {"a las 3 p.m. de la tarde firmar", "firmar"},
      {"mañana a las 8 de la mañana", ""},
      {"hoy", ""},
      {"", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(kr::_limpiar_texto_recordatorio(c.resto), c.esperado) << c.resto;
}

TEST(Momentos, IsoEnLasDosFormasYFechasImposibles) {
  EXPECT_EQ(kr::formatear_iso(M(2024, 3, 5, 8)), "2024-03-05T08:00:00");
  // The fraction is written only when it is not zero, and then with six digits padded on the left:
  // 7 microseconds is .000007.
  EXPECT_EQ(kr::formatear_iso(M(2024, 3, 5, 8, 0, 0, 250000)), "2024-03-05T08:00:00.250000");
  EXPECT_EQ(kr::formatear_iso(M(2024, 3, 5, 8, 0, 0, 7)), "2024-03-05T08:00:00.000007");
  // What is written must read back unchanged, with and without a fraction, up to the last
  // microsecond of a year.
  for (const char* s : {"2024-03-05T08:00:00", "2024-03-05T08:00:00.250000", "2024-12-31T23:59:59.999999"})
    EXPECT_EQ(kr::formatear_iso(kr::parsear_iso(s).value()), s);
  // Reading is more lenient than writing: a space may replace the T and the seconds may be left
  // out. In the next check a short fraction is padded on the right, so .25 means 250000
  // microseconds and not 25.
  EXPECT_EQ(kr::formatear_iso(kr::parsear_iso("2024-03-05 08:00").value()), "2024-03-05T08:00:00");
  EXPECT_EQ(kr::formatear_iso(kr::parsear_iso("2024-03-05T08:00:00.25").value()), "2024-03-05T08:00:00.250000");
  // Moments are local wall-clock times, so a zone suffix is refused rather than dropped. Hour 24,
  // a seventh fraction digit, unpadded fields and days the calendar does not have are refused too.
  for (const char* s :
       {"", "mañana", "2024-02-30T08:00:00", "2023-02-29T08:00:00", "2024-03-05T24:00:00", "2024-03-05T08:00:00Z",
        "2024-03-05T08:00:00+01:00", "2024-03-05T08:00:00.1234567", "2024-3-5T08:00:00"})
    EXPECT_FALSE(kr::parsear_iso(s).has_value()) << s;
  EXPECT_EQ(kr::formatear(M(2024, 3, 5, 8, 7), "%d/%m %H:%M"), "05/03 08:07");
  // Tuesday is 1 and Sunday is 6, the same numbering the weekly recurrences use.
  EXPECT_EQ(kr::partes(M(2024, 3, 5)).weekday, 1);
  EXPECT_EQ(kr::partes(M(2024, 3, 10)).weekday, 6);
}

TEST(Momentos, RelojLocalYCambioDeHora) {
  const char* tz_prev = std::getenv("TZ");
  // Copied into a string because the setenv below may invalidate the pointer getenv returned.
  // After that, tz_prev is only compared with null, to tell an unset TZ from an empty one.
  std::string guardado = tz_prev ? tz_prev : "";
  setenv("TZ", "Europe/Madrid", 1);
  // setenv alone changes just the environment; tzset makes the C library load the new zone.
  tzset();
  using namespace std::chrono;
  // 2024-03-31: clocks jump from 02:00 to 03:00 in Madrid.
  auto antes = sys_days{year{2024} / March / 31} + minutes{30};  // 00:30 UTC
  // 01:30 UTC lies after the change, when Madrid is two hours ahead, hence 03:30. Half past
  // midnight UTC is still one hour ahead, hence 01:30: one hour of real time moves the local clock
  // by two.
  auto despues = sys_days{year{2024} / March / 31} + hours{1} + minutes{30} + microseconds{5};
  EXPECT_EQ(kr::formatear_iso(kr::momento_local(antes)), "2024-03-31T01:30:00");
  EXPECT_EQ(kr::formatear_iso(kr::momento_local(despues)), "2024-03-31T03:30:00.000005");
  // Adding a day keeps the wall-clock time across the change.
  EXPECT_EQ(kr::formatear_iso(kr::sumar_dias(M(2024, 3, 30, 8), 1)), "2024-03-31T08:00:00");
  // The same rule through the whole parser: the day advances on the calendar and the hour is set
  // on it, so the lost hour does not turn 08:00 into 09:00.
  EXPECT_EQ(resultado(kr::_parse_recordatorio_datetime("mañana a las 8", M(2024, 3, 30, 22))), "2024-03-31T08:00:00");
  // The checks above are EXPECTs, so a mismatch still reaches this point and later tests do not
  // inherit the Madrid zone.
  if (tz_prev)
    setenv("TZ", guardado.c_str(), 1);
  else
    unsetenv("TZ");
  // Loads the restored zone; without it the C library could go on using Madrid's rules.
  tzset();
}
