// Reminders as a household says them: the stored moment and message of everyday
// phrasings over a fixed clock, the questions about what is pending, cancelling and
// moving by words, what confirms a ringing reminder, and the parser's phases alone.
#include "entorno_prueba.h"

namespace kr = kelo::reminders;
using kelo::test::M;
using namespace std::chrono_literals;

namespace {

// Adds nothing to the shared environment; it gives these tests a suite name of their own, so they
// can be run apart with a filter on Frases.
class Frases : public kelo::test::EntornoRecordatorios {};

// Tuesday 2024-03-05 at 10:00 unless a case says otherwise; 06/03 is a Wednesday,
// 08/03 a Friday, 11/03 the next Monday.
const kr::Momento MAR_10H = M(2024, 3, 5, 10, 0);

// Rows are filled by position and the last two fields have defaults. A row that sets repeat must
// therefore write now as well, which is why the recurring rows spell out MAR_10H.
struct Frase {
  const char* texto;
  const char* when;  // stored moment
  const char* text;  // stored message
  kr::Momento now = MAR_10H;
  // Empty means a one-off reminder. The loop compares this with the stored field in every row, so
  // a phrase wrongly taken as recurring fails even if its moment is right.
  const char* repeat = "";
};

// The table is built once, on the first call, and lives until the program ends, so the returned
// reference stays valid for both uses in the test.
const std::vector<Frase>& frases() {
  // A bare hour takes the first reading still ahead of now. At 10:00 a 9 is gone and becomes
  // 21:00, and a 10 becomes 22:00 because the present minute does not count as ahead. If both
  // readings are gone the hour moves to tomorrow as spoken: 3 said at 16:00 is 03:00 of the 6th.
  // Subtracted minutes belong to the reading: "4 menos 10" is 3:50, gone, so 15:50. A stated
  // morning is not moved to the afternoon, so 7:15 de la mañana waits for tomorrow. A phrase
  // without a message stores "tienes un recordatorio."
  static const std::vector<Frase> f = {
      // A time with no day: today while ahead; a passed morning hour is this afternoon's.
      {"recuérdame a las 5 llamar a mamá", "2024-03-05T17:00:00", "llamar a mamá"},
      {"recuérdame a las 11 sacar la ropa", "2024-03-05T11:00:00", "sacar ropa"},
      {"recuérdame a las 9 regar las plantas", "2024-03-05T21:00:00", "regar las plantas"},
      {"recuérdame a las 10 apagar el horno", "2024-03-05T22:00:00", "apagar horno"},
      {"recuérdame a las 18:30 ir al gimnasio", "2024-03-05T18:30:00", "ir al gimnasio"},
      {"recuérdame a las 7:15 de la mañana tomar el tren", "2024-03-06T07:15:00", "tomar tren"},
      {"recuérdame a las 9 de la noche ver la serie", "2024-03-05T21:00:00", "ver serie"},
      {"recuérdame a las 12 comer", "2024-03-05T12:00:00", "comer"},
      {"recuérdame a la una recoger a los niños", "2024-03-05T13:00:00", "recoger a los niños"},
      {"recuérdame a las 22 sacar al perro", "2024-03-05T22:00:00", "sacar al perro"},
      {"recuérdame a las 9:30 pm ver el partido", "2024-03-05T21:30:00", "ver partido"},
      {"recuérdame a las 6 de la tarde pasar por la farmacia", "2024-03-05T18:00:00", "pasar por farmacia"},
      {"recuérdame para las 2 comprar el pan", "2024-03-05T14:00:00", "comprar pan"},
      {"recuérdame sobre las 6 llamar a Marta", "2024-03-05T18:00:00", "llamar a Marta"},
      {"recuérdame a las 8 de la tarde llamar a casa", "2024-03-05T20:00:00", "llamar a casa"},
      {"recuérdame a las 4:45 recoger a Sara", "2024-03-05T16:45:00", "recoger a Sara"},
      {"recuérdame a las 13:15 la videollamada", "2024-03-05T13:15:00", "videollamada"},
      {"recuérdame a las 20:30 poner la lavadora", "2024-03-05T20:30:00", "poner lavadora"},
      {"recuérdame a las 11 de la noche cerrar el gas", "2024-03-05T23:00:00", "cerrar gas"},
      {"recuérdame a las 2 de la madrugada tomar el vuelo", "2024-03-06T02:00:00", "tomar vuelo"},
      {"recuérdame a las tres de la tarde la llamada", "2024-03-05T15:00:00", "llamada"},
      {"recuérdame a las 6.30 salir a correr", "2024-03-05T18:30:00", "salir a correr"},
      {"recuérdame a las 18h recoger", "2024-03-05T18:00:00", "recoger"},
      {"Recuérdame a las 6:30 PM Llamar a Óscar", "2024-03-05T18:30:00", "Llamar a Óscar"},
      {"recuérdame ir a la farmacia a las 7", "2024-03-05T19:00:00", "ir a farmacia"},
      {"recuérdame que a las 4 tengo dentista", "2024-03-05T16:00:00", "tengo dentista"},
      {"recuérdame a las 9 llamar al médico", "2024-03-06T09:00:00", "llamar al médico", M(2024, 3, 5, 22, 0)},
      {"recuérdame a las 23 apagar la luz", "2024-03-05T23:00:00", "apagar luz", M(2024, 3, 5, 22, 0)},
      {"recuérdame a las 9 de la mañana llamar", "2024-03-05T09:00:00", "llamar", M(2024, 3, 5, 7, 0)},
      {"recuérdame a las 3 ir al banco", "2024-03-06T03:00:00", "ir al banco", M(2024, 3, 5, 16, 0)},
      {"recuérdame a las 7 despertar a Leo", "2024-03-05T07:00:00", "despertar a Leo", M(2024, 3, 5, 6, 0)},
      // Minutes said after the hour.
      {"avísame a las 3 y media para la reunión", "2024-03-05T15:30:00", "reunión"},
      {"recuérdame a las 8 y cuarto salir de casa", "2024-03-05T20:15:00", "salir de casa"},
      {"recuérdame a las 7 menos cuarto llamar a Luis", "2024-03-05T18:45:00", "llamar a Luis"},
      {"recuérdame a las 5 en punto la llamada", "2024-03-05T17:00:00", "llamada"},
      {"recuérdame a las siete y media cenar", "2024-03-05T19:30:00", "cenar"},
      {"recuérdame a las diez menos cuarto salir", "2024-03-05T21:45:00", "salir"},
      {"recuérdame a las 8 y 10 llamar al taller", "2024-03-05T20:10:00", "llamar al taller"},
      {"recuérdame a las 4 menos 10 recoger el paquete", "2024-03-05T15:50:00", "recoger paquete"},
      {"recuérdame hoy a las 3 y media llamar", "2024-03-05T15:30:00", "llamar"},
      {"recuérdame hoy a las 9 menos cuarto de la noche", "2024-03-05T20:45:00", "tienes un recordatorio."},
      {"recuérdame a las 12 y media del mediodía comer", "2024-03-05T12:30:00", "comer"},
      {"recuérdame a las 12 menos cuarto llamar", "2024-03-05T11:45:00", "llamar"},
      {"recuérdame a la una menos cuarto comer", "2024-03-05T12:45:00", "comer"},
      {"recuérdame a las cinco menos cuarto de la tarde salir", "2024-03-05T16:45:00", "salir"},
      {"recuérdame a las once y cuarto el café", "2024-03-05T11:15:00", "café"},
      {"recuérdame a las doce menos cuarto de la noche apagar las luces", "2024-03-05T23:45:00", "apagar las luces"},
      {"recuérdame mañana a las 7 menos cuarto levantarme", "2024-03-06T06:45:00", "levantarme"},
      {"recuérdame mañana a las 8 y media llevar el coche al taller", "2024-03-06T08:30:00", "llevar coche al taller"},
      {"recuérdame el viernes a las 8 y media de la tarde ir al cine", "2024-03-08T20:30:00", "ir al cine"},
      {"recuérdame mañana a las 9 en punto la reunión", "2024-03-06T09:00:00", "reunión"},
      {"recuérdame mañana a las diez en punto la llamada con Madrid", "2024-03-06T10:00:00", "llamada con Madrid"},
      {"recuérdame el lunes a las nueve y cuarto el médico", "2024-03-11T09:15:00", "médico"},
      {"recuérdame mañana a las 7 30 de la tarde la cena", "2024-03-06T19:30:00", "cena"},
      {"recuérdame el jueves a las 10 y media de la mañana el dentista", "2024-03-07T10:30:00", "dentista"},
      // Noon and midnight.
      {"recuérdame a mediodía comer con Ana", "2024-03-05T12:00:00", "comer con Ana"},
      {"recuérdame al mediodía tomar la pastilla", "2024-03-05T12:00:00", "tomar pastilla"},
      {"recuérdame a medianoche apagar el router", "2024-03-06T00:00:00", "apagar router"},
      {"recuérdame a las 12 de la noche cerrar la puerta", "2024-03-06T00:00:00", "cerrar puerta"},
      {"recuérdame mañana a mediodía comprar fruta", "2024-03-06T12:00:00", "comprar fruta"},
      {"recuérdame el sábado que viene a mediodía la comida familiar", "2024-03-09T12:00:00", "comida familiar"},
      {"recuérdame a mediodía", "2024-03-06T12:00:00", "tienes un recordatorio.", M(2024, 3, 5, 13, 0)},
      // In a while.
      {"recuérdame en media hora sacar la ropa", "2024-03-05T10:30:00", "sacar ropa"},
      {"recuérdame dentro de una hora llamar a Juan", "2024-03-05T11:00:00", "llamar a Juan"},
      {"recuérdame en un cuarto de hora mirar el horno", "2024-03-05T10:15:00", "mirar horno"},
      {"recuérdame en una hora y media recoger a Pablo", "2024-03-05T11:30:00", "recoger a Pablo"},
      {"recuérdame en 10 minutos apagar el fuego", "2024-03-05T10:10:00", "apagar fuego"},
      {"recuérdame dentro de 2 horas tomar la medicina", "2024-03-05T12:00:00", "tomar medicina"},
      {"recuérdame en cinco minutos bajar la basura", "2024-03-05T10:05:00", "bajar basura"},
      {"recuérdame en 2 horas y media mover el coche", "2024-03-05T12:30:00", "mover coche"},
      {"recuérdame en tres cuartos de hora salir", "2024-03-05T10:45:00", "salir"},
      {"recuérdame en 1 hora y 20 minutos volver", "2024-03-05T11:20:00", "volver"},
      {"recuérdame en 3 días pagar el alquiler", "2024-03-08T10:00:00", "pagar alquiler"},
      {"recuérdame en un minuto", "2024-03-05T10:01:00", "tienes un recordatorio."},
      {"avísame en 20 minutos que se acaba el parking", "2024-03-05T10:20:00", "se acaba parking"},
      {"avísame dentro de media hora para la pasta", "2024-03-05T10:30:00", "pasta"},
      {"recuérdame en veinte minutos regar", "2024-03-05T10:20:00", "regar"},
      {"recuérdame en hora y media llamar", "2024-03-05T11:30:00", "llamar"},
      {"recuérdame en 45 minutos: sacar el pollo", "2024-03-05T10:45:00", "sacar pollo"},
      {"recuérdame en 90 segundos mirar la leche", "2024-03-05T10:01:30", "mirar leche"},
      {"recuérdame dentro de 3 horas sacar la carne", "2024-03-05T13:00:00", "sacar carne"},
      {"recuérdame dentro de un cuarto de hora apagar el riego", "2024-03-05T10:15:00", "apagar riego"},
      {"recuérdame en dos horas y cuarto salir", "2024-03-05T12:15:00", "salir"},
      {"recuérdame en 5 min mirar la olla", "2024-03-05T10:05:00", "mirar olla"},
      {"recuérdame en una hora mirar el correo", "2024-03-05T11:00:00", "mirar correo"},
      {"recuérdame por favor en 15 minutos mirar el arroz", "2024-03-05T10:15:00", "mirar arroz"},
      {"ponme un recordatorio en media hora para la lavadora", "2024-03-05T10:30:00", "lavadora"},
      {"recuérdame en un minuto y medio sacar el té", "2024-03-05T10:01:30", "sacar té"},
      // Parts of the day.
      {"recuérdame esta tarde llamar a la tienda", "2024-03-05T18:00:00", "llamar a tienda"},
      {"recuérdame esta noche sacar la basura", "2024-03-05T20:00:00", "sacar basura"},
      {"recuérdame esta noche a las 10 ver el correo", "2024-03-05T22:00:00", "ver correo"},
      {"recuérdame esta tarde a las 5 ir a por pan", "2024-03-05T17:00:00", "ir a por pan"},
      {"recuérdame esta mañana a las 11 enviar el informe", "2024-03-05T11:00:00", "enviar informe"},
      {"recuérdame esta noche a la una mirar la lavadora", "2024-03-06T01:00:00", "mirar lavadora"},
      {"recuérdame esta noche a las 12 tomar la pastilla", "2024-03-06T00:00:00", "tomar pastilla"},
      {"recuérdame esta tarde a las 4 y cuarto recoger las fotos", "2024-03-05T16:15:00", "recoger las fotos"},
      {"Avísame esta tarde a las 6 menos cuarto para salir", "2024-03-05T17:45:00", "salir"},
      {"recuérdame mañana por la mañana llamar al fontanero", "2024-03-06T09:00:00", "llamar al fontanero"},
      {"recuérdame mañana por la tarde ir al dentista", "2024-03-06T18:00:00", "ir al dentista"},
      {"recuérdame mañana por la noche preparar la maleta", "2024-03-06T20:00:00", "preparar maleta"},
      {"recuérdame mañana por la tarde a las 5 recoger el coche", "2024-03-06T17:00:00", "recoger coche"},
      {"recuérdame llamar a Ana mañana por la tarde", "2024-03-06T18:00:00", "llamar a Ana"},
      {"recuérdame mañana a las 6 de la mañana sacar el pan del congelador", "2024-03-06T06:00:00",
       "sacar pan del congelador"},
      {"recuérdame el miércoles por la noche llamar a Berta", "2024-03-06T20:00:00", "llamar a Berta"},
      {"recuérdame el domingo por la mañana correr", "2024-03-10T09:00:00", "correr"},
      // Days.
      {"recuérdame pasado mañana llamar a la abuela", "2024-03-07T08:00:00", "llamar a abuela"},
      {"recuérdame pasado mañana a las 4 de la tarde la cita", "2024-03-07T16:00:00", "cita"},
      {"recuérdame pasado mañana por la noche llamar a Tomás", "2024-03-07T20:00:00", "llamar a Tomás"},
      {"recuérdame el lunes que viene llamar al banco", "2024-03-11T08:00:00", "llamar al banco"},
      {"recuérdame el próximo miércoles pagar la cuota", "2024-03-06T08:00:00", "pagar cuota"},
      {"recuérdame el martes que viene ir al médico", "2024-03-12T08:00:00", "ir al médico"},
      {"recuérdame el próximo lunes a las 9 la entrevista", "2024-03-11T09:00:00", "entrevista"},
      {"recuérdame el viernes de la semana que viene entregar el trabajo", "2024-03-15T08:00:00", "entregar trabajo"},
      {"recuérdame el martes que viene a las 7 y media de la tarde el teatro", "2024-03-12T19:30:00", "teatro"},
      {"recuérdame el sábado a las 11 ir al mercado", "2024-03-09T11:00:00", "ir al mercado"},
      {"recuérdame este jueves a las 6 de la tarde la reunión de vecinos", "2024-03-07T18:00:00", "reunión de vecinos"},
      {"recuérdame el 20 de marzo a las 10 renovar el DNI", "2024-03-20T10:00:00", "renovar DNI"},
      {"recuérdame el 1 de abril a las 9 la declaración", "2024-04-01T09:00:00", "declaración"},
      {"recuérdame el 15/03 a las 9 y media la revisión", "2024-03-15T09:30:00", "15/03 revisión"},
      {"recuérdame el 10/04 a las 12 la ITV", "2024-04-10T12:00:00", "10/04 ITV"},
      {"recuérdame el día 20 pagar el seguro", "2024-03-20T08:00:00", "pagar seguro"},
      {"recuérdame el día 2 pagar la luz", "2024-04-02T08:00:00", "pagar luz"},
      {"recuérdame mañana a las 8 a.m. el vuelo", "2024-03-06T08:00:00", "vuelo"},
      // Every day, every week.
      {"recuérdame cada martes sacar el reciclaje", "2024-03-12T08:00:00", "sacar reciclaje", MAR_10H, "weekly"},
      {"recuérdame cada jueves a las 7 de la tarde la clase de yoga", "2024-03-07T19:00:00", "clase de yoga", MAR_10H,
       "weekly"},
      {"recuérdame cada lunes a las 8 y media sacar el cubo", "2024-03-11T08:30:00", "sacar cubo", MAR_10H, "weekly"},
      {"recuérdame todos los viernes por la tarde limpiar la nevera", "2024-03-08T18:00:00", "limpiar nevera", MAR_10H,
       "weekly"},
      {"recuérdame cada domingo a las 9 de la noche preparar la semana", "2024-03-10T21:00:00", "preparar semana",
       MAR_10H, "weekly"},
      {"crea un recordatorio cada miércoles a las 6 de la tarde para el inglés", "2024-03-06T18:00:00", "inglés",
       MAR_10H, "weekly"},
      {"recuérdame todos los días a las 9 de la noche tomar la pastilla", "2024-03-05T21:00:00", "tomar pastilla",
       MAR_10H, "daily"},
      {"recuérdame cada día a mediodía beber agua", "2024-03-05T12:00:00", "beber agua", MAR_10H, "daily"},
      {"recuérdame todos los días a las 7 menos cuarto despertar a Leo", "2024-03-06T06:45:00", "despertar a Leo",
       MAR_10H, "daily"},
      {"recuérdame a diario a las 10 de la noche cargar el móvil", "2024-03-05T22:00:00", "cargar móvil", MAR_10H,
       "daily"},
      // Other ways of asking.
      {"no me dejes olvidar comprar leche mañana", "2024-03-06T08:00:00", "comprar leche"},
      {"no me dejes olvidar que el jueves viene el técnico", "2024-03-07T08:00:00", "viene técnico"},
      {"no me dejes olvidar de llamar a Pepe a las 6", "2024-03-05T18:00:00", "llamar a Pepe"},
      {"no me dejes olvidar el cumpleaños de Eva el sábado", "2024-03-09T08:00:00", "cumpleaños de Eva"},
      {"apúntame un recordatorio para mañana: comprar pan", "2024-03-06T08:00:00", "comprar pan"},
      {"apúntame un recordatorio el lunes a las 10: llamar al gestor", "2024-03-11T10:00:00", "llamar al gestor"},
      {"apunta un recordatorio para pasado mañana de renovar el seguro", "2024-03-07T08:00:00", "renovar seguro"},
      {"pon un recordatorio para el viernes a las 9 de la noche: sacar la basura", "2024-03-08T21:00:00",
       "sacar basura"},
      {"crea un recordatorio a las 5 para llamar al fontanero", "2024-03-05T17:00:00", "llamar al fontanero"},
      {"crea otro recordatorio mañana a las 10 de la mañana para la videollamada", "2024-03-06T10:00:00",
       "videollamada"},
      {"llamar a mamá, recuérdamelo a las 5", "2024-03-05T17:00:00", "llamar a mamá"},
      {"Kelo, comprar pilas, recuérdamelo mañana", "2024-03-06T08:00:00", "comprar pilas"},
      {"recuérdamelo mañana a las 9: la reunión con Pedro", "2024-03-06T09:00:00", "reunión con Pedro"},
      {"avísame a las 7 para ver las noticias", "2024-03-05T19:00:00", "ver las noticias"},
      {"agenda mañana a las 5 de la tarde café con Lucía", "2024-03-06T17:00:00", "café con Lucía"},
      // The message without the words that joined it to the date.
      {"recuérdame: mañana a las 10, llamar a Correos", "2024-03-06T10:00:00", "llamar a Correos"},
      {"por favor recuérdame mañana a las 8 llamar a la guardería, gracias", "2024-03-06T08:00:00",
       "llamar a guardería"},
      {"recuérdame mañana para llamar al seguro", "2024-03-06T08:00:00", "llamar al seguro"},
      {"recuérdame mañana de pagar la comunidad", "2024-03-06T08:00:00", "pagar comunidad"},
      {"recuérdame para mañana a las 10: reunión", "2024-03-06T10:00:00", "reunión"},
      {"recuérdame comprar flores para mañana", "2024-03-06T08:00:00", "comprar flores"},
      // The ones every version understood.
      {"recuérdame el viernes a las 5 de la tarde llamar al dentista", "2024-03-08T17:00:00", "llamar al dentista"},
      {"recuérdame mañana a las 8 que tengo cita con el doctor", "2024-03-06T08:00:00", "tengo cita con doctor"},
      {"Avísame mañana a las 9 de la mañana que llega el técnico", "2024-03-06T09:00:00", "llega técnico"},
      {"recuérdame en 1 minuto revisar el horno", "2024-03-05T10:01:00", "revisar horno"},
      {"recuérdame hoy a las 3 llamar", "2024-03-05T15:00:00", "llamar"},
      {"pon un recordatorio mañana a las 9 de la noche para sacar la basura", "2024-03-06T21:00:00", "sacar basura"},
  };
  return f;
}

}  // namespace

TEST_F(Frases, CadaFraseGuardaSuMomentoYSuMensaje) {
  // A floor on the table's size: without it, a table emptied by mistake would run no iterations
  // and the test would pass.
  ASSERT_GE(frases().size(), 150u);
  for (const auto& c : frases()) {
    {
      // The list is shared and guarded by this mutex, so it is emptied under the lock. The inner
      // braces release it before the handler runs.
      std::lock_guard<std::recursive_mutex> lk(kelo::core::recordatorios_lock);
      // Each phrase starts from an empty list, which is what makes the size check of one and the
      // use of index 0 meaningful.
      kr::recordatorios.clear();
    }
    // Must come before the handler, which takes no time argument and reads the clock itself.
    fijar_ahora(c.now);
    auto r = kr::manejar_comando_recordatorio(c.texto);
    auto m = memoria();
    // Fatal on purpose: with an empty list, the m[0] below would index a record that does not
    // exist. The handler's reply is printed because it usually tells why nothing was stored.
    ASSERT_EQ(m.size(), 1u) << c.texto << " -> " << r.value_or("(nada)");
    EXPECT_EQ(m[0]["when"], c.when) << c.texto;
    EXPECT_EQ(m[0]["text"], c.text) << c.texto;
    EXPECT_EQ(m[0]["repeat"], c.repeat) << c.texto;
    // Checks that the reminder also reached the file. Clearing the list in memory does not touch
    // the file, so index 0 matches only if saving replaces the old contents; appending would leave
    // the first phrase's record there.
    EXPECT_EQ(archivo_json()[0], m[0]) << c.texto;
  }
}

// The reply names the stored moment.
TEST_F(Frases, LaRespuestaDiceElMomentoGuardado) {
  // The reply gives 17:00 for a spoken 5, so the user hears which half of the day was chosen and
  // can correct it. The message in it is the cleaned one.
  EXPECT_EQ(kr::manejar_comando_recordatorio("recuérdame a las 5 llamar a mamá"),
            "Listo. Te lo recuerdo el 05/03 a las 17:00: llamar a mamá");
  // A weekly reply names the weekday and the hour instead of a date. Here the first ring is the
  // 12th, since 08:00 on this Tuesday has already gone, and the reply does not say so.
  EXPECT_EQ(kr::manejar_comando_recordatorio("recuérdame cada martes sacar el reciclaje"),
            "Listo. Te lo recordaré todos los martes a las 08:00: sacar reciclaje");
  EXPECT_EQ(kr::manejar_comando_recordatorio("no me dejes olvidar comprar leche mañana"),
            "Listo. Te lo recuerdo el 06/03 a las 08:00: comprar leche");
}

// What mentions a reminder word but asks for none.
TEST_F(Frases, PreguntasYOtrasPeticionesNoCreanNada) {
  // These share words with real requests ("agenda", "avísale", "recordatorio") but ask a question,
  // open something or address someone else. "pon el recordatorio de ayer" has the verb and the
  // noun and still creates nothing.
  for (const char* t : {"agenda, ¿qué tengo mañana?", "agenda ¿qué tengo mañana?", "Agenda: qué tengo para el viernes",
                        "agenda qué tengo hoy", "Kelo, agenda, ¿cuándo es la reunión?", "¿qué tengo en la agenda?",
                        "abre mi agenda de mañana", "¿qué tengo mañana?", "¿qué tengo pendiente?",
                        "avísale a Juan que llego tarde", "pon el recordatorio de ayer"}) {
    // No value means the handler does not take the phrase, which leaves it free for another one.
    // An error text here would count as an answer and fail the check.
    EXPECT_EQ(kr::manejar_comando_recordatorio(t), std::nullopt) << t;
  }
  EXPECT_TRUE(memoria().empty());
  // Stronger than an empty list: the file does not exist at all, so none of these phrases caused
  // even an empty save.
  EXPECT_FALSE(std::filesystem::exists(ruta_archivo()));
}

// One story in order: five reminders are created, asked about, changed and cancelled. Each block
// relies on the state the previous one left, so moving or adding a step changes the expected texts
// after it.
TEST_F(Frases, PendientesCancelarYCambiarPorPalabras) {
  // Creation order is banco, dentista, pan, caminar, mamá. The indices used on the stored list
  // further down follow this order.
  for (const char* t :
       {"recuérdame mañana a las 9 llamar al banco", "recuérdame el viernes a las 5 de la tarde ir al dentista",
        "recuérdame mañana por la tarde comprar pan", "recuérdame todos los días a las 7 caminar",
        "recuérdame a las 5 llamar a mamá"}) {
    // Fatal, because the listings and positions below mean nothing if one of the five is missing.
    ASSERT_TRUE(kr::manejar_comando_recordatorio(t)) << t;
    // Moves the clock between creations, so that no two of these reminders are created at the same
    // instant.
    avanzar(1s);
  }
  // The listing is sorted by moment and not by creation: mamá was created last and comes first. A
  // daily reminder with a bare hour takes no afternoon reading, so "a las 7" said after seven is
  // 07:00 tomorrow and not 19:00 today.
  const std::string todos =
      "Recordatorios:\n"
      "1. 05/03 17:00 - llamar a mamá\n"
      "2. 06/03 07:00 (diario) - caminar\n"
      "3. 06/03 09:00 - llamar al banco\n"
      "4. 06/03 18:00 - comprar pan\n"
      "5. 08/03 17:00 - ir al dentista";
  // A question about one day keeps that day's reminders and numbers them again from 1, so a number
  // here is not the position in the full listing. The heading gives the date the day word was
  // resolved to.
  const std::string manana =
      "Recordatorios del 06/03:\n"
      "1. 06/03 07:00 (diario) - caminar\n"
      "2. 06/03 09:00 - llamar al banco\n"
      "3. 06/03 18:00 - comprar pan";
  struct C {
    const char* texto;
    std::optional<std::string> respuesta;
  };
  // A daily reminder is projected onto the day asked about: caminar is stored for 06/03 but
  // appears on 07/03, 08/03 and 20/03. It is absent from today's answer because its first ring is
  // tomorrow. The last rows share the opening words but name no day or ask about something else,
  // so they get no answer and must not be taken for an empty agenda.
  const std::vector<C> preguntas = {
      {"¿Qué tengo pendiente?", todos},
      {"Kelo, ¿qué hay pendiente?", todos},
      {"¿cuáles son mis recordatorios?", todos},
      {"¿qué recordatorios tengo para mañana?", manana},
      {"¿Qué tengo mañana?", manana},
      {"agenda, ¿qué tengo mañana?", manana},
      {"¿qué tengo para mañana?", manana},
      {"¿qué tengo hoy?", "Recordatorios del 05/03:\n1. 05/03 17:00 - llamar a mamá"},
      {"¿tengo algo el viernes?",
       "Recordatorios del 08/03:\n1. 08/03 07:00 (diario) - caminar\n2. 08/03 17:00 - ir al dentista"},
      {"¿qué tengo el 20 de marzo?", "Recordatorios del 20/03:\n1. 20/03 07:00 (diario) - caminar"},
      {"¿qué tengo pasado mañana?", "Recordatorios del 07/03:\n1. 07/03 07:00 (diario) - caminar"},
      // Questions that only begin like these.
      {"¿qué tengo que llevar a la playa?", std::nullopt},
      {"¿qué tengo?", std::nullopt},
      {"¿qué tengo en la nevera para cenar?", std::nullopt},
      {"¿tengo algo de fiebre?", std::nullopt},
  };
  for (const auto& c : preguntas) EXPECT_EQ(kr::manejar_admin_recordatorios(c.texto), c.respuesta) << c.texto;

  // With only an hour given, the day stays at 08/03. The reminder was at 17:00 and the bare 6
  // becomes 18:00, not 06:00.
  EXPECT_EQ(kr::manejar_admin_recordatorios("cambia el recordatorio del dentista a las 6"),
            "Listo, cambié el recordatorio: ir al dentista. Ahora es el 08/03 a las 18:00.");
  // With only a day given, the hour is kept: 09:00 moves from the 6th to the 7th and does not fall
  // back to the default 08:00.
  EXPECT_EQ(kr::manejar_admin_recordatorios("mueve el recordatorio del banco al jueves"),
            "Listo, cambié el recordatorio: llamar al banco. Ahora es el 07/03 a las 09:00.");
  // With both given, both are replaced. "comprar pan" must be separated from "a mañana a las 8 de
  // la noche", so the search is made with the name alone.
  EXPECT_EQ(kr::manejar_admin_recordatorios("cambia el recordatorio de comprar pan a mañana a las 8 de la noche"),
            "Listo, cambié el recordatorio: comprar pan. Ahora es el 06/03 a las 20:00.");
  // The reminder was at 07:00 and the new 8:30 stays in the morning, while the dentist's 6 above
  // went to the evening. In both cases the result is in the half of the day the reminder already
  // had.
  EXPECT_EQ(kr::manejar_admin_recordatorios("pasa el recordatorio de caminar a las 8 y media"),
            "Listo, cambié el recordatorio: caminar. Ahora es el 06/03 a las 08:30.");
  // The following cases change nothing, and each gives a different answer: no match, no new day or
  // hour, no name, and several matches. The user can tell what is missing from the request.
  EXPECT_EQ(kr::manejar_admin_recordatorios("cambia el recordatorio del fontanero a las 6"),
            "No encontré un recordatorio con ese nombre.");
  EXPECT_EQ(kr::manejar_admin_recordatorios("cambia el recordatorio del dentista"),
            "Dime a qué día u hora cambio el recordatorio.");
  EXPECT_EQ(kr::manejar_admin_recordatorios("cambia el recordatorio a las 6"), "Dime cuál recordatorio debo cambiar.");
  // Two messages contain "llamar", so neither is changed and both are named. They come in stored
  // order, banco before mamá, although mamá rings first.
  EXPECT_EQ(kr::manejar_admin_recordatorios("cambia el recordatorio de llamar a las 6"),
            "Hay varios recordatorios similares: llamar al banco, llamar a mamá");
  // A change edits the record in place and keeps its position, so index 0 is still banco, 1
  // dentista and 3 caminar.
  auto m = memoria();
  EXPECT_EQ(m[1]["when"], "2024-03-08T18:00:00");
  EXPECT_EQ(m[0]["when"], "2024-03-07T09:00:00");
  EXPECT_EQ(m[3]["when"], "2024-03-06T08:30:00");
  // The next cycle must move together with the moment: 08:30 on the 6th is followed by 08:30 on
  // the 7th. Left at 07:00, the change would last for a single ring.
  EXPECT_EQ(m[3]["next_cycle_at"], "2024-03-07T08:30:00");
  // The file keeps the same order as memory, so index 1 is the dentist's record in both.
  EXPECT_EQ(archivo_json()[1]["when"], "2024-03-08T18:00:00");

  // "banco" matches one reminder, unlike "llamar" above, so it can be deleted without asking
  // further.
  EXPECT_EQ(kr::manejar_admin_recordatorios("cancela el recordatorio del banco"),
            "Listo, borré el recordatorio: llamar al banco");
  EXPECT_EQ(kr::manejar_admin_recordatorios("quita el recordatorio de mamá"),
            "Listo, borré el recordatorio: llamar a mamá");
  // Another verb, "mi" in place of "el", and a final full stop that must not become part of the
  // name searched for.
  EXPECT_EQ(kr::manejar_admin_recordatorios("anula mi recordatorio del dentista."),
            "Listo, borré el recordatorio: ir al dentista");
  // The second cancellation finds nothing, so the first one took the reminder out of reach of the
  // search. Repeating it is harmless and is answered in words.
  EXPECT_EQ(kr::manejar_admin_recordatorios("cancela el recordatorio del banco"),
            "No encontré un recordatorio con ese nombre.");
  // Five created and three cancelled leave pan and caminar, both in memory and in the file.
  EXPECT_EQ(memoria().size(), 2u);
  EXPECT_EQ(archivo_json().size(), 2u);
  EXPECT_EQ(kr::manejar_admin_recordatorios("cancela todos los recordatorios"),
            "Listo, borré todos los recordatorios.");
  // An empty day still gets an answer with its date. An empty result is a reply here, while the
  // missing value seen in the questions above means the phrase was not handled.
  EXPECT_EQ(kr::manejar_admin_recordatorios("¿qué tengo mañana?"), "No tienes recordatorios para el 06/03.");
  EXPECT_EQ(kr::manejar_admin_recordatorios("¿qué tengo pendiente?"), "No tienes recordatorios activos.");
}

// A ringing reminder takes a short reply, or one that begins with the word; never a
// question.
TEST_F(Frases, QueConfirmaUnRecordatorioQueSuena) {
  struct C {
    const char* texto;
    bool confirma;
  };
  // The position of the word decides: "ya lo he hecho, gracias por avisarme" is long but begins
  // with it, while "el cartero ya ha llegado a casa hoy" has it in the middle and confirms
  // nothing. The assistant's name in front is skipped. A question is refused even when it begins
  // with "vale" or "de acuerdo", and "cuál es el mejor momento, gracias" is refused without any
  // question marks.
  const std::vector<C> casos = {
      {"ok", true},
      {"vale", true},
      {"De acuerdo", true},
      {"hecho", true},
      {"perfecto", true},
      {"gracias", true},
      {"Ya.", true},
      {"listo", true},
      {"entendido", true},
      {"confirmado", true},
      {"okay", true},
      {"vale, gracias", true},
      {"de acuerdo, Kelo", true},
      {"ya lo hice", true},
      {"perfecto, muchas gracias", true},
      {"ya lo he hecho, gracias por avisarme", true},
      {"gracias por recordármelo, ahora mismo voy", true},
      {"Kelo, vale", true},
      {"hecho, ya está", true},
      {"ok gracias por favor", true},
      {"¿ya ha llegado el cartero?", false},
      {"¿ya es la hora?", false},
      {"¿qué hora es ya?", false},
      {"cuál es el mejor momento, gracias", false},
      {"el cartero ya ha llegado a casa hoy", false},
      {"dime si ya pagaron la factura", false},
      {"hola", false},
      {"no", false},
      {"espera un momento", false},
      {"¿vale la pena comprar un coche eléctrico?", false},
      {"¿de acuerdo a qué ley se paga?", false},
      {"la película está hecha de escenas perfectas", false},
      {"pon la canción que me gusta ya mismo", false},
  };
  for (const auto& c : casos) {
    {
      std::lock_guard<std::recursive_mutex> lk(kelo::core::recordatorios_lock);
      // A confirmed reminder is marked done and would no longer be waiting in the next case, so
      // each phrase gets a fresh one.
      kr::recordatorios.clear();
      // Written by hand in the state of a reminder that has rung once: its moment is past,
      // awaiting_ack is true and another ring is due at 10:10. Going through the creation handler
      // would give one that has not rung yet.
      kelo::util::json r = {{"id", "x"},
                            {"text", "regar"},
                            {"when", "2024-03-05T09:00:00"},
                            {"created_at", ""},
                            {"done", false},
                            {"chat_id", ""},
                            {"repeat", ""},
                            {"weekday", ""},
                            {"next_cycle_at", ""},
                            {"awaiting_ack", true},
                            {"repeat_count", 1},
                            {"next_repeat_at", "2024-03-05T10:10:00"}};
      kr::recordatorios.push_back(r);
    }
    // Called outside the braces, once the lock taken to prepare the list has been released.
    auto r = kr::manejar_confirmacion_recordatorio(c.texto);
    // A missing reply is how the handler says the phrase was no confirmation, so the phrase can
    // still be treated as an ordinary request.
    EXPECT_EQ(r.has_value(), c.confirma) << c.texto;
    if (c.confirma) {
      EXPECT_EQ(r, "Perfecto, recordatorio confirmado.");
      // The reply alone proves little; the record itself must change, or the reminder would go on
      // ringing after being confirmed.
      EXPECT_EQ(memoria()[0]["done"], true) << c.texto;
    } else {
      // A refused phrase has to leave the reminder waiting. Clearing this flag would silence it
      // although nobody confirmed it.
      EXPECT_EQ(memoria()[0]["awaiting_ack"], true) << c.texto;
    }
  }
}

// The reading's phases, each on its own, and the functions other skills use.
TEST(FasesFecha, CadaFaseSola) {
  using kr::HoraLeida;
  // The phases take folded text, hence "manana" and "mediodia" in the phrases below, and they
  // receive now as an argument instead of reading the clock.
  const kr::Momento now = M(2024, 3, 5, 10, 0);

  auto plazo = kr::_fase_plazo_relativo("en una hora y media", now);
  // Both levels are checked before the moment is read: whether the phase recognised an offset, and
  // whether that offset gave a moment.
  ASSERT_TRUE(plazo && plazo->momento);
  EXPECT_EQ(kr::formatear_iso(*plazo->momento), "2024-03-05T11:30:00");
  // "en punto" contains the word that introduces an offset but has no amount or unit after it, so
  // the phase must pass and leave the phrase to the clock-time phase.
  EXPECT_FALSE(kr::_fase_plazo_relativo("a las 5 en punto", now));
  // An amount too large to add is still an offset. The phase answers with an error instead of no
  // value; otherwise the later phases would search the same phrase for a date.
  EXPECT_EQ(kr::_fase_plazo_relativo("en 99999999999999 dias", now)->error, std::string(kr::ERROR_FECHA));

  // The hour phase reports what was spoken: hour 7, 15 minutes to subtract, and no part of the day
  // applied yet. Keeping the subtraction apart lets the next phase raise 7 to 19 first, which
  // later gives 18:45.
  auto h = kr::_fase_hora("manana a las 7 menos cuarto de la tarde");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->hora, 7);
  EXPECT_EQ(h->resta, 15);
  EXPECT_FALSE(h->franja_dicha);
  // Runs after the hour phase and changes its result in place: 7 becomes 19 and the half of the
  // day is marked as stated, so it is not moved again. It returns the text without the part of the
  // day, so that the date phase does not take "tarde" for a day word.
  std::string t_fecha = kr::_fase_franja("manana a las 7 menos cuarto de la tarde", *h);
  EXPECT_EQ(h->hora, 19);
  EXPECT_TRUE(h->franja_dicha);
  EXPECT_EQ(t_fecha.find("tarde"), std::string::npos);
  EXPECT_EQ(kr::_fase_hora("a las ocho y media")->minuto, 30);
  EXPECT_EQ(kr::_fase_hora("a las 8 y cuarto")->minuto, 15);
  EXPECT_EQ(kr::_fase_hora("a mediodia")->hora, 12);
  // Midnight is hour 0 of the day after the one named, and this flag carries that extra day until
  // the date is known.
  EXPECT_TRUE(kr::_fase_hora("a medianoche")->dia_siguiente);
  EXPECT_FALSE(kr::_fase_hora("comprar pan"));
  // One o'clock said with "esta noche" is after midnight. The hour stays 1 instead of becoming 13,
  // and the flag moves it to the next day. The returned text is not needed here.
  HoraLeida noche = *kr::_fase_hora("esta noche a la una");
  kr::_fase_franja("esta noche a la una", noche);
  EXPECT_EQ(noche.hora, 1);
  EXPECT_TRUE(noche.dia_siguiente);

  // The phase takes two texts. In a full parse they can differ, one of them having lost its part
  // of the day; with nothing to remove, the same phrase serves for both.
  auto f = kr::_fase_fecha("el lunes que viene", "el lunes que viene", now);
  ASSERT_TRUE(f);
  // The phase gives a day without an hour, so turning it into a moment shows midnight.
  EXPECT_EQ(kr::formatear_iso(kr::Momento{f->dia}), "2024-03-11T00:00:00");
  // The source records which kind of phrase gave the day. The combining phase needs it to decide
  // whether a past moment moves forward or is an error.
  EXPECT_EQ(f->fuente, "semana");
  EXPECT_EQ(kr::_fase_fecha("esta tarde", "esta tarde", now)->fuente, "relativa");
  // "de la manana" after an hour is the morning and not tomorrow, so there is no date here and the
  // caller has to choose the day.
  EXPECT_EQ(kr::_fase_fecha("a las 9 de la manana", "a las 9 de la manana", now), std::nullopt);
  // 2020 is long past and the phase still returns it as an absolute date. Refusing past moments is
  // left to the combining phase.
  EXPECT_EQ(kr::_fase_fecha("el 15/03/20", "el 15/03/20", now)->fuente, "absoluta");

  // Used when no hour was said: the part of the day decides if there is one, otherwise the general
  // default applies.
  EXPECT_EQ(kr::_fase_hora_por_defecto("esta noche").hora, 20);
  EXPECT_EQ(kr::_fase_hora_por_defecto("manana").hora, kr::RECORDATORIO_HORA_DEFAULT);

  HoraLeida nueve;
  nueve.hora = 9;
  // floor to days drops the 10:00 and leaves today's midnight. The source "hora" stands for a day
  // that was assumed because only an hour was said.
  kr::FechaLeida hoy{std::chrono::floor<std::chrono::days>(now), "hora", false};
  // Nine is already gone at 10:00. By default the afternoon reading is tried and gives 21:00
  // today; with the last argument false it is skipped and the result is 09:00 tomorrow.
  EXPECT_EQ(kr::formatear_iso(*kr::_fase_combinar(hoy, nueve, true, "a las 9", now).momento), "2024-03-05T21:00:00");
  EXPECT_EQ(kr::formatear_iso(*kr::_fase_combinar(hoy, nueve, true, "a las 9", now, false).momento),
            "2024-03-06T09:00:00");
  // The same day and hour as above with the source changed to "absoluta". A date the user spelled
  // out is not moved silently, so the past moment becomes an error.
  kr::FechaLeida pasada{std::chrono::floor<std::chrono::days>(now), "absoluta", false};
  EXPECT_EQ(kr::_fase_combinar(pasada, nueve, true, "", now).error, std::string(kr::ERROR_PASADA));
}

TEST(FasesFecha, MomentosYDuracionesParaOtrasHabilidades) {
  const kr::Momento now = M(2024, 3, 5, 10, 0);
  // Returns a moment or an error as text, so both kinds of result can be compared in one line.
  // tarde is passed on as the switch for the afternoon reading and is on unless a check turns it
  // off.
  auto momento = [&](const char* t, bool tarde = true) {
    auto r = kr::leer_momento(t, now, tarde);
    return r.momento ? kr::formatear_iso(*r.momento) : "ERROR: " + r.error.value_or("");
  };
  // The same words with both settings: at 10:00, 6:30 is 18:30 today when the afternoon reading is
  // allowed and 06:30 tomorrow when it is not, which suits an alarm for waking up.
  EXPECT_EQ(momento("pon una alarma a las 6:30"), "2024-03-05T18:30:00");
  EXPECT_EQ(momento("pon una alarma a las 6:30", false), "2024-03-06T06:30:00");
  // The day is stated, so 7 stays in the morning although the afternoon reading is on. In the next
  // check "de la tarde" makes it 19:00, less 15 minutes: 18:45.
  EXPECT_EQ(momento("despiértame mañana a las 7"), "2024-03-06T07:00:00");
  EXPECT_EQ(momento("a las 7 menos cuarto de la tarde"), "2024-03-05T18:45:00");
  EXPECT_EQ(momento("el lunes que viene a las 9"), "2024-03-11T09:00:00");
  EXPECT_EQ(momento("en 10 minutos"), "2024-03-05T10:10:00");
  // A phrase with neither day nor hour is an error, not a moment at the default hour.
  EXPECT_EQ(momento("cuando puedas"), std::string("ERROR: ") + kr::ERROR_FECHA);

  using S = std::optional<std::chrono::seconds>;
  // Parts are added up in seconds: 2 horas y 15 minutos is 7200 + 900 = 8100. "y media" is half of
  // the unit just said, 1800 after an hour and 30 after a minute. The short unit h must be a whole
  // word, or "un hotel" would be one hour. Zero minutes gives no duration, whereas a reminder "en
  // 0 minutos" is taken as one minute.
  const std::vector<std::pair<const char*, S>> duraciones = {
      {"pon un temporizador de 10 minutos", S(600s)},
      {"una hora y media", S(5400s)},
      {"media hora para la pasta", S(1800s)},
      {"un cuarto de hora", S(900s)},
      {"tres cuartos de hora", S(2700s)},
      {"90 segundos", S(90s)},
      {"2 horas y 15 minutos", S(8100s)},
      {"un minuto y medio", S(90s)},
      {"Temporizador de CINCO minutos", S(300s)},
      {"veinticinco minutos", S(1500s)},
      {"treinta y cinco minutos", S(2100s)},
      {"hora y media", S(5400s)},
      {"1 h", S(3600s)},
      {"pon un temporizador", std::nullopt},
      {"en un hotel", std::nullopt},
      {"0 minutos", std::nullopt},
  };
  // The raw phrase is passed, so capitals as in CINCO must be handled inside the function.
  // Comparing optionals makes an unexpected duration fail as clearly as a missing one.
  for (const auto& [t, d] : duraciones) EXPECT_EQ(kr::leer_duracion(t), d) << t;
}
