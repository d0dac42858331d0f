// Timers and alarms over a hand-moved clock: what is stored, told, listed and cancelled,
// how they ring (chime, window and MQTT, speech, Telegram) and stop, what the file keeps
// across a restart, and the request chain that brings them their requests.
#include "kelo/temporizadores/temporizadores.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>

#include "app/instalar/musica_kelo.h"
#include "kelo/core/capacidades/alarmas.h"
#include "kelo/core/capacidades/envio_telegram.h"
#include "kelo/core/capacidades/mqtt.h"
#include "kelo/core/capacidades/voz.h"
#include "kelo/core/estado.h"
#include "kelo/core/ganchos.h"
#include "kelo/core/pasos.h"
#include "kelo/core/registro.h"
#include "kelo/core/router.h"
#include "kelo/core/servicios.h"
#include "kelo/devices/comandos_wifi.h"
#include "kelo/notes/instalar.h"
#include "kelo/reminders/instalar.h"
#include "kelo/temporizadores/instalar.h"
#include "serial_utils/puerto.h"
#include "support/archivos.h"
#include "support/estado_global.h"
#include "util/json_archivo.h"
#include "util/sync.h"

namespace kt = kelo::temporizadores;
namespace kr = kelo::reminders;
namespace core = kelo::core;
using kelo::util::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Calls value() on the result, so a date that does not exist stops the test instead of giving a
// wrong moment.
kr::Momento M(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return kr::crear_momento(y, mo, d, h, mi, s).value();
}

// The far ends of a ring: speech, the window's and MQTT's "response", Telegram, the chime.
struct Extremos : core::Voz, core::Mqtt, core::EnvioTelegram {
  // Guards the vectors below. In the thread test the scheduler writes to them from its own thread,
  // so a test that reads them takes this lock too.
  std::mutex m;
  // orden keeps the sequence across chime, response and speech, which the separate lists cannot
  // show. Telegram messages are not entered in it.
  std::vector<std::string> hablados, publicados, telegram, orden;
  // Lets a test wait for speech that comes from the scheduler thread instead of sleeping for a
  // guessed time.
  kelo::util::Evento hablo;
  void hablar_con_boton(const std::string& t, const kelo::serial_utils::SerialPtr&) override {
    {
      std::lock_guard<std::mutex> lk(m);
      hablados.push_back(t);
      orden.push_back("voz");
    }
    // Set after the block has released the mutex and the sentence is stored, so a test woken by it
    // finds the text in hablados and can take the lock at once.
    hablo.set();
  }
  void tocar_timbre() override {
    std::lock_guard<std::mutex> lk(m);
    orden.push_back("timbre");
  }
  void mqtt_publicar(const std::string& s, const std::string& p, bool) override {
    std::lock_guard<std::mutex> lk(m);
    // Other topics are dropped, which keeps publicados a plain list of sentences that can be
    // compared with hablados.
    if (s == "response") {
      publicados.push_back(p);
      orden.push_back("response");
    }
  }
  void enviar_telegram_texto(const std::string& t, const std::optional<std::string>& chat) override {
    std::lock_guard<std::mutex> lk(m);
    // The chat goes in front of the text so that one comparison checks both the recipient and the
    // message, as in "555: Se acabó el temporizador". A message without a chat would start with ":
    // ".
    telegram.push_back(chat.value_or("") + ": " + t);
  }
};

// Fixture with a clock that moves only when a test calls avanzar, directly or through correr.
// Timers live in state shared by the whole process, so both SetUp and TearDown empty the list.
class Temporizadores : public kelo::test::PruebaAislada {
 protected:
  void SetUp() override {
    ahora_ = M(2024, 3, 5, 10, 30);
    // The lambda holds this fixture's address, so TearDown has to take it out again before the
    // object goes. It locks because the scheduler thread may ask for the time while the test moves
    // it.
    kr::fijar_reloj([this] {
      std::lock_guard<std::mutex> lk(reloj_m_);
      return ahora_;
    });
    core::instalar_voz(extremos_);
    core::instalar_mqtt(extremos_);
    core::instalar_envio_telegram(extremos_);
    kt::fijar_temporizadores({}, ahora());
  }
  void TearDown() override {
    // The thread goes first: it reads the clock and the list that the next two lines replace.
    kt::detener_hilo_temporizadores();
    kt::fijar_temporizadores({}, ahora());
    kr::fijar_reloj({});
  }
  // Takes reloj_m_ itself, and std::mutex is not recursive, so it must not be called with that
  // lock held.
  kr::Momento ahora() {
    std::lock_guard<std::mutex> lk(reloj_m_);
    return ahora_;
  }
  void avanzar(std::chrono::seconds s) {
    std::lock_guard<std::mutex> lk(reloj_m_);
    ahora_ += s;
  }
  // Passes of the scheduler every second of the fake clock for `d`: (moment, sentence).
  std::vector<std::pair<std::string, std::string>> correr(std::chrono::seconds d) {
    std::vector<std::pair<std::string, std::string>> out;
    const auto fin = ahora() + d;
    // The clock moves before each pass, so a run of 150 s from 10:30:00 makes its first pass at
    // 10:30:01 and its last at 10:32:30. The starting moment itself gets no pass, and consecutive
    // runs therefore never handle the same second twice.
    while (ahora() < fin) {
      avanzar(1s);
      // One pass can return several sentences, as when two missed entries are told together. They
      // all get the same time stamp, because the clock stands still inside the pass.
      for (const auto& t : kt::_pasada_temporizadores()) out.emplace_back(kr::formatear(ahora(), "%H:%M:%S"), t);
    }
    return out;
  }
  // Reads the file again on each call, so checks see what was saved and not what is in memory.
  // Parsing throws if the file is missing or cut short.
  json archivo() { return json::parse(kelo::test::leer(kt::RUTA_TEMPORIZADORES())); }
  std::string pedir(const std::string& t, std::optional<std::string> chat = std::nullopt) {
    auto r = kt::manejar_temporizadores(t, chat);
    // "<nada>" marks a request that the skill did not take, which keeps it apart from any real
    // answer.
    return r.value_or("<nada>");
  }

  std::mutex reloj_m_;
  kr::Momento ahora_;
  std::shared_ptr<Extremos> extremos_ = std::make_shared<Extremos>();
};

TEST_F(Temporizadores, LoQueSePideSeGuardaYSeContesta) {
  struct Caso {
    const char* texto;
    const char* respuesta;
    const char* tipo;
    kr::Momento cuando;
    const char* nombre;
  };
  const Caso casos[] = {
      {"pon un temporizador de 10 minutos", "Listo. Temporizador de 10 minutos.", "timer", M(2024, 3, 5, 10, 40), ""},
      {"pon un temporizador de 10 minutos para la pasta", "Listo. Temporizador de 10 minutos para la pasta.", "timer",
       M(2024, 3, 5, 10, 40), "la pasta"},
      {"Pon un temporizador de una hora y media para el asado.",
       "Listo. Temporizador de 1 hora y 30 minutos para el asado.", "timer", M(2024, 3, 5, 12, 0), "el asado"},
      {"temporizador de 45 segundos", "Listo. Temporizador de 45 segundos.", "timer", M(2024, 3, 5, 10, 30, 45), ""},
      {"pon una alarma a las 6:30", "Listo. Alarma para mañana a las 6:30.", "alarm", M(2024, 3, 6, 6, 30), ""},
      {"despiértame mañana a las 7", "Listo. Alarma para mañana a las 7:00.", "alarm", M(2024, 3, 6, 7, 0), ""},
      {"pon una alarma a las 5 de la tarde", "Listo. Alarma para hoy a las 17:00.", "alarm", M(2024, 3, 5, 17, 0), ""},
      {"pon una alarma el sábado a las 9", "Listo. Alarma para el sábado a las 9:00.", "alarm", M(2024, 3, 9, 9, 0),
       ""},
  };
  // The cases share one list, so each accepted request must add exactly one record and the newest
  // must be the last: that is why back() is the one examined below.
  size_t n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(pedir(c.texto), c.respuesta);
    json j = archivo();
    ASSERT_EQ(j.size(), ++n);
    EXPECT_EQ(j.back()["kind"], c.tipo);
    EXPECT_EQ(j.back()["when"], kr::formatear_iso(c.cuando));
    EXPECT_EQ(j.back()["name"], c.nombre);
    // The clock is not moved in this test, so the creation time is the same in each record while
    // "when" differs: 10:30 plus 45 seconds gives 10:30:45.
    EXPECT_EQ(j.back()["created_at"], "2024-03-05T10:30:00");
  }
  // What cannot be set is asked for, and nothing is stored.
  EXPECT_EQ(pedir("pon un temporizador"), "¿De cuánto tiempo pongo el temporizador?");
  EXPECT_EQ(pedir("pon una alarma"), "¿A qué hora pongo la alarma?");
  EXPECT_EQ(pedir("pon una alarma el 01/03/2024 a las 7"), "Esa fecha ya pasó.");
  // Thirty hours is understood as a length but goes over the limit, so the answer names the limit
  // instead of asking for the time again.
  EXPECT_EQ(pedir("pon un temporizador de 30 horas"), "Un temporizador puede durar hasta 24 horas.");
  EXPECT_EQ(archivo().size(), n);
  // The file: an array with 4-space indentation, private.
  const std::string texto = kelo::test::leer(kt::RUTA_TEMPORIZADORES());
  // rfind with position 0 can only match at the start, so this is a prefix test. It fixes the
  // indentation and "id" as the first key without depending on the value of the id.
  EXPECT_EQ(texto.rfind("[\n    {\n        \"id\": \"", 0), 0u) << texto;
  struct stat st {};
  ASSERT_EQ(::stat(kt::RUTA_TEMPORIZADORES().c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds, leaving the permissions: read and
  // write for the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(pedir("¿qué es un temporizador?"), "<nada>");
}

TEST_F(Temporizadores, VariosTemporizadoresPorSuNombre) {
  pedir("pon un temporizador de 10 minutos para la pasta");
  pedir("pon un temporizador de 25 minutos para el arroz");
  // 2 minutes and 10 seconds go by, so 10 minutes become 7:50 and 25 minutes become 22:50 in the
  // answers below.
  avanzar(130s);
  EXPECT_EQ(pedir("¿cuánto le queda al temporizador de la pasta?"),
            "Al temporizador de la pasta le quedan 7 minutos y 50 segundos.");
  EXPECT_EQ(pedir("¿cuánto le queda al temporizador del arroz?"),
            "Al temporizador del arroz le quedan 22 minutos y 50 segundos.");
  EXPECT_EQ(pedir("¿cuánto le queda al temporizador?"),
            "Temporizadores: la pasta, quedan 7 minutos y 50 segundos; el arroz, quedan 22 minutos y 50 segundos.");
  EXPECT_EQ(pedir("¿cuánto le queda al temporizador de las lentejas?"), "No encontré un temporizador con ese nombre.");
  // Several and no name: it asks which.
  EXPECT_EQ(pedir("cancela el temporizador"), "Tienes 2 temporizadores: la pasta y el arroz. ¿Cuál cancelo?");
  // Asking which one is meant must not have cancelled anything yet.
  EXPECT_EQ(archivo().size(), 2u);
  EXPECT_EQ(pedir("cancela el temporizador de la pasta"), "Listo, cancelé el temporizador de la pasta.");
  ASSERT_EQ(archivo().size(), 1u);
  EXPECT_EQ(archivo()[0]["name"], "el arroz");
  // The only one left is the one meant.
  EXPECT_EQ(pedir("cancela el temporizador"), "Listo, cancelé el temporizador del arroz.");
  EXPECT_EQ(pedir("¿cuánto le queda al temporizador?"), "No tienes ningún temporizador en marcha.");
  // With the last timer cancelled the file remains and holds an empty array.
  EXPECT_EQ(archivo(), json::array());
}

TEST_F(Temporizadores, AlarmasSeListanYSeQuitanPorSuHora) {
  EXPECT_EQ(pedir("¿qué alarmas tengo?"), "No tienes alarmas puestas.");
  // Set out of order on purpose of the list check: the answer below gives them by time, 6:30
  // before 7:00 and Saturday last.
  pedir("pon una alarma a las 7");
  pedir("pon una alarma el sábado a las 9:30");
  pedir("pon una alarma a las 6:30");
  EXPECT_EQ(pedir("¿qué alarmas tengo?"),
            "Tienes 3 alarmas: mañana a las 6:30, mañana a las 7:00 y el sábado a las 9:30.");
  EXPECT_EQ(pedir("quita la alarma"),
            "Tienes 3 alarmas: mañana a las 6:30, mañana a las 7:00 y el sábado a las 9:30. ¿Cuál quito?");
  EXPECT_EQ(pedir("quita la alarma de las 7"), "Listo, quité la alarma de las 7:00.");
  EXPECT_EQ(pedir("quita la alarma de las 8"), "No tienes ninguna alarma a esa hora.");
  EXPECT_EQ(pedir("¿qué alarmas tengo?"), "Tienes 2 alarmas: mañana a las 6:30 y el sábado a las 9:30.");
  // Three were set and the 7:00 one is already gone, so the count told is 2.
  EXPECT_EQ(pedir("borra todas las alarmas"), "Listo, quité 2 alarmas.");
  EXPECT_EQ(archivo(), json::array());
}

TEST_F(Temporizadores, SuenaCadaMinutoHastaQueSeApagaConUnaRespuestaCorta) {
  pedir("pon un temporizador de 5 segundos para la pasta");
  EXPECT_FALSE(kt::manejar_parada_temporizador("vale").has_value());  // nothing rings yet
  // Rings fall at 5, 65 and 125 seconds. The next would come at 185, beyond the 150 run here, so
  // exactly three are expected.
  auto toques = correr(150s);
  const std::vector<std::pair<std::string, std::string>> esperados = {
      {"10:30:05", "Se acabó el temporizador de la pasta"},
      {"10:31:05", "Se acabó el temporizador de la pasta"},
      {"10:32:05", "Se acabó el temporizador de la pasta"},
  };
  EXPECT_EQ(toques, esperados);
  {
    std::lock_guard<std::mutex> lk(extremos_->m);
    EXPECT_EQ(extremos_->hablados, std::vector<std::string>(3, "Se acabó el temporizador de la pasta"));
    EXPECT_EQ(extremos_->publicados, extremos_->hablados);
    // The chime first, then the window and MQTT, then the speech.
    EXPECT_EQ(std::vector<std::string>(extremos_->orden.begin(), extremos_->orden.begin() + 3),
              (std::vector<std::string>{"timbre", "response", "voz"}));
    EXPECT_TRUE(extremos_->telegram.empty());  // not set from Telegram
  }
  // A ringing timer stays in the file, with its flag and its count of rings, until it is stopped
  // or gives up.
  EXPECT_EQ(archivo()[0]["ringing"], true);
  EXPECT_EQ(archivo()[0]["rings"], 3);
  // A question is not a reply to it; "para" stops it.
  EXPECT_FALSE(kt::manejar_parada_temporizador("¿para qué sirve la albahaca?").has_value());
  EXPECT_EQ(kt::manejar_parada_temporizador("para").value(), "Listo, apagué el temporizador de la pasta.");
  EXPECT_EQ(archivo(), json::array());
  // Five more minutes would hold several rings at one a minute, so silence here shows that the
  // timer is gone and not merely between two rings.
  EXPECT_TRUE(correr(300s).empty());
}

TEST_F(Temporizadores, SinRespuestaSuenaDiezMinutosComoMucho) {
  pedir("pon una alarma a las 10:31");
  auto toques = correr(30min);
  // One ring a minute from 10:31 to 10:40 makes ten. The run goes on to 11:00, so an eleventh
  // would be caught.
  ASSERT_EQ(toques.size(), 10u);
  EXPECT_EQ(toques.front(), (std::pair<std::string, std::string>{"10:31:00", "Son las 10:31: tu alarma."}));
  EXPECT_EQ(toques.back().first, "10:40:00");
  EXPECT_EQ(archivo(), json::array());
  EXPECT_TRUE(consola_.tiene("⏰ la alarma de las 10:31 dejó de sonar sin respuesta."));
}

TEST_F(Temporizadores, ElBotonOUnaTeclaLoApagan) {
  core::alarmas();  // absent: nothing to stop
  // Before kt::instalar() the capability still answers, with false, so callers need not check
  // whether timers are installed.
  EXPECT_FALSE(core::alarmas()->detener_alarmas_sonando());
  kt::instalar();
  pedir("pon un temporizador de 1 minuto");
  pedir("pon un temporizador de 20 minutos para el pan");
  // One second past the first timer's minute: that one rings, while the 20-minute one is still
  // counting and must outlive the key press.
  correr(61s);
  // A key press stops what rings, and the press starts no turn.
  core::procesar_hotkey_mic(core::MODO_NORMAL);
  EXPECT_FALSE(core::mic_trigger_event.is_set());
  EXPECT_TRUE(consola_.tiene("🛑 el temporizador: apagado."));
  ASSERT_EQ(archivo().size(), 1u);
  EXPECT_EQ(archivo()[0]["name"], "el pan");
  // Nothing rings: the next press is a turn again.
  EXPECT_FALSE(core::alarmas()->detener_alarmas_sonando());
  core::procesar_hotkey_mic(core::MODO_NORMAL);
  EXPECT_TRUE(core::mic_trigger_event.is_set());
  // The event belongs to the whole process, so it is not left set once the test is over.
  core::mic_trigger_event.clear();
}

TEST_F(Temporizadores, LoPuestoDesdeTelegramSeAvisaAEseChatUnaVez) {
  pedir("pon un temporizador de 5 segundos", "555");
  // Long enough for the rings at 5, 65 and 125 seconds, which shows that speech repeats and the
  // chat message does not.
  correr(125s);
  {
    std::lock_guard<std::mutex> lk(extremos_->m);
    EXPECT_EQ(extremos_->hablados.size(), 3u);
    EXPECT_EQ(extremos_->telegram, (std::vector<std::string>{"555: Se acabó el temporizador"}));
  }
  // Another chat's reply does not stop it; its own does.
  EXPECT_FALSE(kt::manejar_parada_temporizador("vale", "777").has_value());
  EXPECT_EQ(kt::manejar_parada_temporizador("vale", "555").value(), "Listo, apagué el temporizador.");
}

TEST_F(Temporizadores, SobreviveAUnReinicio) {
  pedir("pon un temporizador de 10 minutos para la pasta");
  pedir("pon una alarma a las 11");
  pedir("pon una alarma a las 12");
  // The program stops and starts again at 11:30: the 11:00 alarm and the timer passed
  // while it was off and ring once, with their time; the 12:00 one waits.
  kt::fijar_temporizadores({}, ahora());
  avanzar(1h);
  // The previous reset emptied only the memory; the file still holds the three records, and this
  // loads them as a new start would. Passing the current time, 11:30, is what lets the 10:40 timer
  // and the 11:00 alarm count as missed.
  kt::fijar_temporizadores(kt::cargar_temporizadores(), ahora());
  // Missed entries are told three seconds after the start rather than on the first pass, so the
  // run has to last longer than that.
  auto toques = correr(5s);
  EXPECT_EQ(toques, (std::vector<std::pair<std::string, std::string>>{
                        {"11:30:03", "Se acabó el temporizador de la pasta mientras estaba apagado."},
                        {"11:30:03", "Tu alarma de las 11:00 sonó mientras estaba apagado."}}));
  ASSERT_EQ(archivo().size(), 1u);
  EXPECT_EQ(archivo()[0]["when"], "2024-03-05T12:00:00");
  EXPECT_TRUE(correr(60s).empty());
  // The clock is at 11:31:05, so thirty minutes reach 12:01:05 and include the 12:00 ring and its
  // repeat a minute later. Only the first is compared.
  EXPECT_EQ(correr(30min).front(), (std::pair<std::string, std::string>{"12:00:00", "Son las 12:00: tu alarma."}));
}

TEST_F(Temporizadores, UnArchivoDanadoSeApartaYNoSePierde) {
  kelo::test::escribir(kt::RUTA_TEMPORIZADORES(), "[{\"kind\": \"alarm\", \"when\": ");
  // A file that is cut off mid-record loads as an empty list with a console warning, and not as an
  // error the caller has to handle.
  EXPECT_TRUE(kt::cargar_temporizadores().empty());
  EXPECT_TRUE(consola_.tiene_prefijo("⚠️ Error leyendo temporizadores: "));
  pedir("pon un temporizador de 10 minutos");
  size_t apartados = 0;
  for (const auto& e : fs::directory_iterator(base()))
    if (e.path().filename().string().rfind("temporizadores_kelo.json.bad-", 0) == 0) {
      ++apartados;
      // The copy set aside must hold the damaged text byte for byte, so that it can still be
      // recovered by hand.
      EXPECT_EQ(kelo::test::leer(e.path()), "[{\"kind\": \"alarm\", \"when\": ");
    }
  EXPECT_EQ(apartados, 1u);
  EXPECT_EQ(archivo().size(), 1u);

  // A record it cannot read is kept as it is.
  kelo::test::escribir(kt::RUTA_TEMPORIZADORES(), R"([{"kind": "otro", "x": 1}, {"kind": "alarm", "when": "nunca"}])");
  kt::fijar_temporizadores(kt::cargar_temporizadores(), ahora());
  pedir("pon una alarma a las 7");
  json j = archivo();
  // The new alarm is written first and the two unreadable records follow in their old order, so
  // j[0] is the alarm and the checks start at j[1].
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(j[1], json::parse(R"({"kind": "otro", "x": 1})"));
  EXPECT_EQ(j[2], json::parse(R"({"kind": "alarm", "when": "nunca"})"));
}

// The scheduler thread wakes for a timer that is due and rings it; its owner stops it.
TEST_F(Temporizadores, ElHiloLoHaceSonarYSePara) {
  pedir("pon un temporizador de 5 segundos");
  kt::detener_hilo_temporizadores();
  // Writes the pending timer to the file before the clock jumps past it, so that the start below
  // finds it already overdue.
  kt::guardar_temporizadores();
  avanzar(10s);  // due already when the thread starts
  kt::iniciar_temporizadores();
  // Moves the fake clock past the wait given to missed entries, scaled as the program scales its
  // time limits. Without this the thread would never see that wait end.
  avanzar(std::chrono::seconds{kt::RETRASO_PERDIDOS_S * core::ESCALA_PLAZOS});
  // This limit is in real seconds, since the thread runs on its own. It bounds a failure; a normal
  // run goes on as soon as the sentence is spoken.
  ASSERT_TRUE(extremos_->hablo.wait_s(30));
  // Stopped before the list is read, so no further pass can add to it between the wait and the
  // comparison.
  kt::detener_hilo_temporizadores();
  std::lock_guard<std::mutex> lk(extremos_->m);
  EXPECT_EQ(extremos_->hablados, (std::vector<std::string>{"Se acabó el temporizador mientras estaba apagado."}));
}

// Through the spoken chain with the other subsystems' skills: timers and alarms reach
// their own skill, never the music; a short reply stops a ringing one before a
// reminder's confirmation takes it.
TEST_F(Temporizadores, LaCadenaLlevaLosPedidosASuHabilidad) {
  kelo::reminders::instalar();
  kelo::notes::instalar();
  kelo::musica_kelo::instalar();
  kelo::devices::instalar_comandos_wifi();
  kt::instalar();
  // Put in again after the installers, so that the fakes are the ones in place whatever those
  // calls registered.
  core::instalar_voz(extremos_);
  core::instalar_mqtt(extremos_);
  // Answers from the chain are published as "response" too, so the last one is the reply to the
  // request just made.
  auto ultima = [this] {
    std::lock_guard<std::mutex> lk(extremos_->m);
    return extremos_->publicados.empty() ? std::string() : extremos_->publicados.back();
  };
  struct Caso {
    const char* texto;
    const char* respuesta;
  };
  // The order of the rows matters. The list of two alarms counts the two set just before it, the
  // next row removes one of them, and the pasta timer still has its full 10 minutes because the
  // clock has not moved.
  const Caso casos[] = {
      {"pon un temporizador de 10 minutos para la pasta", "Listo. Temporizador de 10 minutos para la pasta."},
      {"Pon un temporizador de 1 minuto", "Listo. Temporizador de 1 minuto."},
      {"pon una alarma a las 6:30", "Listo. Alarma para mañana a las 6:30."},
      {"despiértame mañana a las 7", "Listo. Alarma para mañana a las 7:00."},
      {"¿qué alarmas tengo?", "Tienes 2 alarmas: mañana a las 6:30 y mañana a las 7:00."},
      {"quita la alarma de las 7", "Listo, quité la alarma de las 7:00."},
      {"¿cuánto le queda al temporizador de la pasta?", "Al temporizador de la pasta le quedan 10 minutos."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    core::procesar_texto_usuario(c.texto, core::MODO_NORMAL, nullptr);
    EXPECT_EQ(ultima(), c.respuesta);
  }
  // Takes the clock past the one-minute timer but not the pasta one, so "gracias" has a single
  // ringing timer to stop and its answer carries no name.
  correr(61s);
  core::procesar_texto_usuario("gracias", core::MODO_NORMAL, nullptr);
  EXPECT_EQ(ultima(), "Listo, apagué el temporizador.");
  EXPECT_FALSE(consola_.tiene("[MUSICA]"));
  // The help has their line.
  EXPECT_NE(core::ayuda_para("¿cómo pongo un temporizador?").value_or("").find("Temporizadores y alarmas: "),
            std::string::npos);
}

}  // namespace
