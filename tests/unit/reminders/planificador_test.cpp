// The scheduler over a hand-moved clock: announcements, repeats, confirmation rules and
// recurring cycles.
#include <future>
#include <thread>

#include "entorno_prueba.h"

namespace kr = kelo::reminders;
using kelo::test::M;
using namespace std::chrono_literals;

namespace {

// Ties each scheduler pass to the record it leaves behind. The clock moves only when a test moves
// it, so expected moments can be exact to the second. Tests that set no time of their own count on
// a start at 2024-03-05 10:00:00.
class Planificador : public kelo::test::EntornoRecordatorios {
 protected:
  // Runs the scheduler every 2 s of the fake clock for `duracion`; gives the moments
  // (ISO) and texts of every announcement.
  std::vector<std::pair<std::string, std::string>> correr(std::chrono::seconds duracion) {
    std::vector<std::pair<std::string, std::string>> avisos;
    const auto fin = ahora() + duracion;
    // The clock moves before each pass, so the starting moment itself is not tried and the last
    // pass falls on `fin`. With 62 s there are 31 passes, and a reminder one minute ahead sounds
    // on the 30th. An odd duration would end one second after `fin`.
    while (ahora() < fin) {
      avanzar(2s);
      for (const auto& t : kr::_pasada_recordatorios()) avisos.emplace_back(kr::formatear_iso(ahora()), t);
    }
    return avisos;
  }
  // Returned by value, so it is a snapshot: read it again after a pass or a confirmation to see
  // the change.
  kelo::util::json registro(size_t i) { return memoria().at(i); }
};

}  // namespace

TEST_F(Planificador, CincoAvisosCadaDiezMinutosYLuegoTermina) {
  EXPECT_EQ(kr::manejar_comando_recordatorio("Recuérdame en 1 minuto revisar el horno").value(),
            "Listo. Te lo recuerdo el 05/03 a las 10:01: revisar horno");
  // It is still 10:00:00, a minute before the reminder is due.
  EXPECT_TRUE(kr::_pasada_recordatorios().empty());

  // Steps of 2 s from 10:00:00 land exactly on 10:01:00 and on each repeat. The hour also takes in
  // 10:51, where a sixth announcement would sound if the count did not stop at five.
  auto avisos = correr(3600s);
  const std::vector<std::pair<std::string, std::string>> esperados = {
      {"2024-03-05T10:01:00", "Recordatorio: revisar horno"}, {"2024-03-05T10:11:00", "Recordatorio: revisar horno"},
      {"2024-03-05T10:21:00", "Recordatorio: revisar horno"}, {"2024-03-05T10:31:00", "Recordatorio: revisar horno"},
      {"2024-03-05T10:41:00", "Recordatorio: revisar horno"},
  };
  EXPECT_EQ(avisos, esperados);
  // Every announcement was spoken and published; no bot token, nothing to Telegram.
  EXPECT_EQ(hablados().size(), 5u);
  EXPECT_EQ(publicados(), std::vector<std::string>(5, "Recordatorio: revisar horno"));
  EXPECT_TRUE(telegram().empty());

  auto r = registro(0);
  // The fifth announcement closes a one-time reminder without any confirmation. Its count stays at
  // 5, whereas confirming a reminder puts the count back to 0.
  EXPECT_EQ(r["done"], true);
  EXPECT_EQ(r["awaiting_ack"], false);
  EXPECT_EQ(r["next_repeat_at"], "");
  EXPECT_EQ(r["repeat_count"], 5);
  EXPECT_EQ(r["last_fired_at"], "2024-03-05T10:41:00");
  EXPECT_EQ(archivo_json()[0], r);  // saved as it is in memory

  // Finished: no longer listed, and a "gracias" goes on down the chain.
  EXPECT_EQ(kr::manejar_admin_recordatorios("lista los recordatorios").value(), "No tienes recordatorios activos.");
  EXPECT_FALSE(kr::manejar_confirmacion_recordatorio("gracias").has_value());
}

TEST_F(Planificador, RepeticionesSeCuentanDesdeCadaAviso) {
  kr::manejar_comando_recordatorio("recuérdame en 1 minuto algo");
  fijar_ahora(M(2024, 3, 5, 10, 3, 7));  // first pass late (machine asleep)
  ASSERT_EQ(kr::_pasada_recordatorios().size(), 1u);
  // Ten minutes from the real announcement at 10:03:07; counting from the planned 10:01:00 would
  // give 10:11:00. The passes below try both sides of that second: silence at 10:13:06, sound at
  // 10:13:07.
  EXPECT_EQ(registro(0)["next_repeat_at"], "2024-03-05T10:13:07");
  fijar_ahora(M(2024, 3, 5, 10, 13, 6));
  EXPECT_TRUE(kr::_pasada_recordatorios().empty());
  fijar_ahora(M(2024, 3, 5, 10, 13, 7));
  EXPECT_EQ(kr::_pasada_recordatorios().size(), 1u);
  EXPECT_EQ(registro(0)["repeat_count"], 2);
}

TEST_F(Planificador, ConfirmacionSegunElChat) {
  EXPECT_FALSE(kr::manejar_confirmacion_recordatorio("ok").has_value());  // nothing pending

  kr::manejar_comando_recordatorio("recuérdame en 1 minuto llamar a Ana", std::string("A"));
  // The reminder sounds at 10:01:00 and the clock stops at 10:01:02, so it is waiting for a
  // confirmation with its next repeat still far off.
  correr(62s);
  ASSERT_EQ(registro(0)["awaiting_ack"], true);
  EXPECT_EQ(registro(0)["chat_id"], "A");

  // Another chat cannot confirm it; its own chat can.
  EXPECT_FALSE(kr::manejar_confirmacion_recordatorio("gracias", std::string("B")).has_value());
  EXPECT_EQ(registro(0)["awaiting_ack"], true);
  EXPECT_EQ(kr::manejar_confirmacion_recordatorio("ok gracias", std::string("A")).value(),
            "Perfecto, recordatorio confirmado.");
  auto r = registro(0);
  EXPECT_EQ(r["done"], true);
  EXPECT_EQ(r["awaiting_ack"], false);
  // The single announcement had raised the count to 1, and confirming resets it.
  EXPECT_EQ(r["repeat_count"], 0);
  EXPECT_EQ(r["acknowledged_at"], kr::formatear_iso(ahora()));
  // The hour covers 10:11 to 10:41, where the four remaining repeats would have sounded.
  EXPECT_TRUE(correr(3600s).empty());

  // A voice confirmation takes any chat's reminder; a chat takes those without a chat.
  kr::manejar_comando_recordatorio("recuérdame en 1 minuto regar", std::string("B"));
  correr(62s);
  EXPECT_EQ(kr::manejar_confirmacion_recordatorio("Ya.").value(), "Perfecto, recordatorio confirmado.");
  EXPECT_EQ(registro(1)["done"], true);

  kr::manejar_comando_recordatorio("recuérdame en 1 minuto barrer");
  correr(62s);
  EXPECT_EQ(kr::manejar_confirmacion_recordatorio("entendido", std::string("A")).value(),
            "Perfecto, recordatorio confirmado.");
  EXPECT_EQ(registro(2)["done"], true);
  // Confirmed one-time reminders are marked done but not removed, which is why the indexes 0, 1
  // and 2 hold throughout this test.
  EXPECT_EQ(archivo_json().size(), 3u);
}

TEST_F(Planificador, DosPendientesUnaConfirmacionReconoceLaMasNueva) {
  kr::manejar_comando_recordatorio("recuérdame en 1 minuto primero");
  kr::manejar_comando_recordatorio("recuérdame en 2 minutos segundo");
  auto avisos = correr(122s);
  // At 10:02:02 both are waiting, `primero` since 10:01:00 and `segundo` since 10:02:00.
  ASSERT_EQ(avisos.size(), 2u);
  EXPECT_EQ(kr::manejar_confirmacion_recordatorio("listo").value(), "Perfecto, recordatorio confirmado.");
  EXPECT_EQ(registro(0)["awaiting_ack"], true);
  EXPECT_EQ(registro(1)["done"], true);
  // The older one keeps repeating until it is confirmed too.
  avisos = correr(600s);
  // The window runs from 10:02:02 to 10:12:02. It holds 10:11:00, when `primero` repeats, and
  // 10:12:00, when `segundo` would have, so a single announcement also proves that the confirmed
  // one went quiet.
  ASSERT_EQ(avisos.size(), 1u);
  EXPECT_EQ(avisos[0].second, "Recordatorio: primero");
  EXPECT_TRUE(kr::manejar_confirmacion_recordatorio("ok").has_value());
  EXPECT_EQ(registro(0)["done"], true);
}

TEST_F(Planificador, DiarioConfirmadoTardePasaAlCicloSiguienteDeSuPropioWhen) {
  // Nine o'clock is still ahead at 08:00, so the first cycle falls on the same day.
  fijar_ahora(M(2024, 3, 5, 8, 0));
  EXPECT_EQ(kr::manejar_comando_recordatorio("recuérdame todos los días a las 9 tomar la pastilla").value(),
            "Listo. Te lo recordaré todos los días a las 09:00: tomar pastilla");
  EXPECT_EQ(registro(0)["when"], "2024-03-05T09:00:00");
  EXPECT_EQ(registro(0)["next_cycle_at"], "2024-03-06T09:00:00");

  fijar_ahora(M(2024, 3, 5, 9, 0, 1));
  ASSERT_EQ(kr::_pasada_recordatorios().size(), 1u);

  // Confirmed two days later: the cycle after its own `when`, not one counted from now.
  fijar_ahora(M(2024, 3, 7, 10, 0));
  EXPECT_EQ(kr::manejar_confirmacion_recordatorio("gracias").value(), "Perfecto, recordatorio confirmado.");
  auto r = registro(0);
  // The new `when` is the old `next_cycle_at`, and the following cycle is one day after it.
  // Counting from the confirmation on March 7 at 10:00 would have given March 8 instead.
  EXPECT_EQ(r["when"], "2024-03-06T09:00:00");
  EXPECT_EQ(r["next_cycle_at"], "2024-03-07T09:00:00");
  EXPECT_EQ(r["done"], false);
  EXPECT_EQ(r["awaiting_ack"], false);
  // That cycle is past too: it fires on the next pass.
  avanzar(2s);
  EXPECT_EQ(kr::_pasada_recordatorios(), std::vector<std::string>{"Recordatorio: tomar pastilla"});
}

TEST_F(Planificador, RecurrenteSinConfirmarEsperaSuSiguienteCiclo) {
  fijar_ahora(M(2024, 3, 4, 8, 0));  // a Monday
  EXPECT_EQ(kr::manejar_comando_recordatorio("recuérdame cada miércoles a las 8:30 sacar la basura").value(),
            "Listo. Te lo recordaré todos los miércoles a las 08:30: sacar basura");
  kr::manejar_comando_recordatorio("recuérdame todos los días a las 8:01 estirar");
  // Weekdays count from Monday as 0, so Wednesday is 2 and its first date after Monday March 4 is
  // March 6.
  EXPECT_EQ(registro(0)["weekday"], 2);
  EXPECT_EQ(registro(0)["when"], "2024-03-06T08:30:00");

  auto avisos = correr(3600s);  // the daily one: 5 times from 08:01, then tomorrow
  EXPECT_EQ(avisos.size(), 5u);
  auto d = registro(1);
  // After the fifth unconfirmed announcement, at 08:41, a recurring reminder is not closed: it
  // moves on one cycle with its count back at 0, so the next day has its full five again.
  EXPECT_EQ(d["when"], "2024-03-05T08:01:00");
  EXPECT_EQ(d["next_cycle_at"], "2024-03-06T08:01:00");
  EXPECT_EQ(d["done"], false);
  EXPECT_EQ(d["awaiting_ack"], false);
  EXPECT_EQ(d["repeat_count"], 0);

  // Left in place, the daily reminder would be overdue since March 5 at 08:01 and would add its
  // own announcements to the weekly count below.
  EXPECT_EQ(kr::manejar_admin_recordatorios("borra el recordatorio de estirar").value(),
            "Listo, borré el recordatorio: estirar");
  fijar_ahora(M(2024, 3, 6, 8, 0));
  avisos = correr(7200s);  // the weekly one: 08:30 to 09:10, then next week
  EXPECT_EQ(avisos.size(), 5u);
  EXPECT_EQ(avisos.front().first, "2024-03-06T08:30:00");
  EXPECT_EQ(avisos.back().first, "2024-03-06T09:10:00");
  auto w = registro(0);
  // Both moments move seven days, from March 6 and 13 to March 13 and 20.
  EXPECT_EQ(w["when"], "2024-03-13T08:30:00");
  EXPECT_EQ(w["next_cycle_at"], "2024-03-20T08:30:00");
  EXPECT_EQ(w["done"], false);
}

TEST_F(Planificador, TelegramAlChatDeOrigenOAlDuenoYFallosDeVoz) {
  kelo::util::json cfg = kelo::util::json::object();
  cfg["TELEGRAM_TOKEN"] = "123:token-de-prueba";
  cfg["TELEGRAM_CHAT_ID"] = "999";
  kelo::core::actualizar_ajustes_telegram_desde_config(cfg);
  // Speech fails on every call, to show that the Telegram messages, the second reminder and the
  // saved state do not depend on it.
  al_hablar_ = [](const std::string&) { throw std::runtime_error("altavoz roto"); };

  kr::manejar_comando_recordatorio("recuérdame en 1 minuto uno");
  kr::manejar_comando_recordatorio("recuérdame en 1 minuto", std::string("555"));
  auto avisos = correr(62s);
  ASSERT_EQ(avisos.size(), 2u);
  // The first reminder has no chat and goes to the configured `TELEGRAM_CHAT_ID`; the second goes
  // back to the chat that asked for it. It was given no text, so a general sentence takes its
  // place.
  EXPECT_EQ(telegram(),
            (std::vector<std::string>{"999|Recordatorio: uno", "555|Recordatorio: tienes un recordatorio."}));
  EXPECT_TRUE(consola_contiene("⚠️ Error reproduciendo recordatorio: altavoz roto"));
  EXPECT_EQ(registro(0)["awaiting_ack"], true);  // state advanced despite the failure
}

TEST_F(Planificador, AnunciaDespuesDeSoltarElCerrojo) {
  std::vector<bool> libre;
  al_hablar_ = [&](const std::string&) {
    // Another thread (e.g. a Telegram confirmation) must be able to take the lock now.
    auto f = std::async(std::launch::async, [] {
      // Trying from the announcing thread would prove nothing: that is undefined for a plain mutex
      // it already holds, and succeeds on a recursive one.
      bool ok = kelo::core::recordatorios_lock.try_lock();
      if (ok) kelo::core::recordatorios_lock.unlock();
      return ok;
    });
    // `get` waits for the answer, so the attempt is made while the announcement is still in
    // progress.
    libre.push_back(f.get());
  };
  kr::manejar_comando_recordatorio("recuérdame en 1 minuto algo");
  correr(62s);
  EXPECT_EQ(libre, std::vector<bool>{true});
}

TEST_F(Planificador, RecordsIlegiblesNoSeAnuncianNiRompenLaPasada) {
  escribir_archivo(R"([
    "no soy un recordatorio",
    {"text": "sin fecha", "when": "pronto", "done": false},
    {"text": "con fraccion", "when": "2024-03-05T09:00:00.500000", "done": false, "repeat_count": "x"},
    {"text": "ya hecho", "when": "2024-03-05T09:00:00", "done": true},
    {"text": "esperando sin siguiente", "when": "2024-03-05T09:00:00", "awaiting_ack": true, "next_repeat_at": null}
  ])");
  cargar_en_memoria();
  // At 10:00 the three readable moments, all at 09:00, are past. One record is done and another is
  // already waiting with no next repeat, so only the one with a fraction of a second sounds.
  EXPECT_EQ(kr::_pasada_recordatorios(), std::vector<std::string>{"Recordatorio: con fraccion"});
  auto guardado = archivo_json();
  ASSERT_EQ(guardado.size(), 5u);
  EXPECT_EQ(guardado[0], "no soy un recordatorio");  // kept as it was
  // The stored "x" is not a number, so the count starts from 0 and this announcement makes it 1.
  EXPECT_EQ(guardado[2]["repeat_count"], 1);
  // The listing shows the unreadable moment as stored.
  EXPECT_EQ(
      kr::manejar_admin_recordatorios("muéstrame los recordatorios").value(),
      "Recordatorios:\n1. 05/03 09:00 - esperando sin siguiente\n2. 05/03 09:00 - con fraccion\n3. pronto - sin fecha");
}

TEST_F(Planificador, ElHiloAnunciaEnUnaPasada) {
  kr::manejar_comando_recordatorio("recuérdame en 1 minuto hilo");
  avanzar(60s);
  kr::iniciar_hilo_recordatorios();
  kr::iniciar_hilo_recordatorios();  // a second start does nothing
  // This waits in real time, at most about 5 s. The fake clock stays at 10:01:00, so later passes
  // find the repeat ten minutes away and exactly one text is expected.
  for (int i = 0; i < 50 && hablados().empty(); ++i) std::this_thread::sleep_for(100ms);
  kr::detener_hilo_recordatorios();
  EXPECT_EQ(hablados(), std::vector<std::string>{"Recordatorio: hilo"});
}
