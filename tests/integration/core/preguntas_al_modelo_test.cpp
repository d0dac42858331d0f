// Ordinary questions that hold a command word (music, notes, reminders, timers and
// alarms, the agenda, devices) are answered by the model: through the spoken chain with
// every subsystem's skills registered, none of them takes the question, and the model
// gets it as it was typed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/instalar/musica_kelo.h"
#include "fakes/fake_openai.h"
#include "kelo/conversation/openai_cliente.h"
#include "kelo/core/capacidades/mqtt.h"
#include "kelo/core/estado.h"
#include "kelo/core/memoria_diferida.h"
#include "kelo/core/registro.h"
#include "kelo/core/router.h"
#include "kelo/devices/comandos_wifi.h"
#include "kelo/notes/instalar.h"
#include "kelo/reminders/instalar.h"
#include "kelo/telegram/instalar.h"
#include "kelo/temporizadores/instalar.h"
#include "kelo/temporizadores/temporizadores.h"
#include "support/archivos.h"
#include "support/estado_global.h"

namespace core = kelo::core;
namespace conv = kelo::conversation;
using kelo::util::json;

namespace {

// Each entry holds a word that a skill listens for but asks for information instead of giving an
// order: "¿cómo detengo una fuga de agua?" has the verb of stopping music and nothing to stop. The
// groups follow the subsystem whose words they borrow. The text is compared character by character
// with what the model receives, so accents and question marks matter. An entry's position gives
// the number in its expected answer. A new entry must be something that no skill should act on,
// even with the notes written in SetUp.
const std::vector<std::string> kPreguntas = {
    // Music words: pause, continue, next, play.
    "¿cuál es el siguiente festivo?",
    "¿qué sigue después del invierno?",
    "resume el contrato en dos frases",
    "¿cómo detengo una fuga de agua?",
    "¿qué significa stop en inglés?",
    "¿cómo se dice pausa en francés?",
    "¿cuál es la siguiente estación del año?",
    "¿quién canta la canción de la película Coco?",
    "¿qué instrumentos tiene una orquesta sinfónica?",
    "¿cuánto dura una pausa activa en el trabajo?",
    "¿por qué se para el reloj de la cocina?",
    "¿qué es la música barroca?",
    "¿cómo pongo la mesa para una cena formal?",
    "¿qué tema trata el libro El principito?",
    "¿cuál es el disco más vendido de la historia?",
    "¿qué lista de la compra me recomiendas para una semana?",
    "¿a qué hora empieza el programa de radio de la mañana?",
    "¿cómo se continúa una conversación incómoda?",
    "¿qué viene después del lunes?",
    "¿cómo reproduzco un vídeo en el televisor?",
    "¿cómo detener el hipo?",
    "¿qué canción suena en los anuncios de colonia?",
    "¿cómo sigo una receta sin balanza?",
    "¿qué es una pista de aterrizaje?",
    "¿cómo toca la guitarra un zurdo?",
    "¿de qué trata la serie que sigue a la de ayer?",
    "explícame cómo se pone una lavadora",
    "explícame la siguiente parte del temario",
    "resume la película Titanic en una frase",
    "¿quién compuso la música de Star Wars?",
    "¿cuál es la radio más escuchada de España?",
    "¿dónde puedo escuchar música clásica gratis?",
    "¿cómo se llama el que toca la batería?",
    "¿cuántas canciones tiene un disco normalmente?",
    "¿qué significa pon en el idioma de Tailandia?",
    "¿para qué sirve el botón de pausa del microondas?",
    "¿qué hago si el coche se para en una cuesta?",
    // Note words.
    "¿cómo borro el historial del navegador?",
    "¿cómo cambio una rueda pinchada?",
    "¿qué nota necesito para aprobar selectividad?",
    "¿cómo se apunta uno al paro?",
    "¿cómo elimino las hormigas de la cocina?",
    "¿cuál es la nota más aguda de un piano?",
    "¿qué significa tomar nota?",
    "¿cómo se corrige la postura al sentarse?",
    "¿cómo añado un contacto en el móvil?",
    "¿qué es una nota al pie?",
    "¿cómo se anota un gol en propia puerta?",
    "¿cómo quito el óxido de una herramienta?",
    "¿qué es una nota de crédito?",
    "¿cómo actualizo el navegador?",
    "¿cómo edito un PDF?",
    "¿cuál es la diferencia entre apunte y resumen?",
    "¿cómo se escribe una nota de agradecimiento?",
    "¿qué se pone en una nota de prensa?",
    "¿cómo elimino una cuenta de correo?",
    "¿cómo cambio la contraseña del wifi?",
    "¿qué significa corregir un examen a ciegas?",
    "¿cómo quito la cal del grifo?",
    "¿qué es un apunte contable?",
    "¿cómo añado subtítulos a un vídeo?",
    // Reminder words and the agenda.
    "¿qué hay en mi agenda?",
    "¿cómo se organiza una agenda semanal?",
    "¿qué es una agenda 2030?",
    "¿cómo recuerdo mejor lo que estudio?",
    "¿por qué me cuesta recordar los nombres?",
    "¿qué significa recordatorio en inglés?",
    "¿cómo me acuerdo de tomar agua?",
    "¿qué aplicación de recordatorios es la mejor?",
    "¿cómo funcionan los recordatorios del móvil?",
    "¿qué tengo que llevar a una boda?",
    "¿cuándo hay que pagar la renta?",
    "¿qué día cae navidad el año que viene?",
    "¿por qué olvido las cosas tan rápido?",
    "¿cuál es la mejor agenda de papel?",
    "¿qué se celebra el lunes que viene?",
    "¿a qué hora sale el sol mañana?",
    "¿qué tiempo hará el viernes?",
    "¿cómo programo el horno para mañana?",
    "¿qué es un recordatorio de vacunas?",
    "¿cuántos días faltan para el verano?",
    "¿qué hago esta tarde con los niños?",
    "¿cómo dejo de olvidar las llaves?",
    "¿qué recuerdas de la historia de Roma?",
    "¿por qué la memoria falla con la edad?",
    "¿qué es la agenda setting en periodismo?",
    "¿cuánto cuesta una agenda en una papelería?",
    "¿cómo se apuntan las citas en el calendario?",
    // Timer and alarm words.
    "¿cómo pongo un temporizador en el microondas?",
    "¿qué es un temporizador de cocina?",
    "¿cuántos minutos pongo el temporizador para un huevo duro?",
    "¿por qué suena la alarma de incendios sin humo?",
    "¿cuánto cuesta una alarma para casa?",
    "¿qué despertador es mejor para dormir bien?",
    "¿cómo funciona un temporizador analógico?",
    "¿por qué me despierto antes de que suene la alarma?",
    "¿cuánto tiempo hay que cocer la pasta?",
    "¿cuánto tarda en hacerse un arroz?",
    "¿cuántos minutos se hierve un huevo?",
    "¿qué alarma tiene el coche de mi vecino?",
    "¿cómo se desactiva la alarma de un centro comercial?",
    "¿es malo despertarse con alarma?",
    "¿quién inventó el despertador?",
    "¿cómo se dice temporizador en inglés?",
    "¿a qué hora debería despertarme para dormir ocho horas?",
    "¿cuánto queda para el final del partido?",
    "¿cuánto le queda de batería al móvil normalmente?",
    "¿qué temporizador necesito para el riego?",
    "¿cuál es el mejor sonido de alarma para despertarse?",
    "¿cómo se configura la alarma del iPhone?",
    "¿por qué la alarma del reloj no suena?",
    "¿cuántas horas dura una media hora de ejercicio intenso?",
    "¿cómo se apaga la alarma de una casa vacía?",
    "¿cuánto falta para que termine el año?",
    "¿cuánto tiempo de pantalla es sano para un niño?",
    "¿por qué las alarmas de los coches suenan de noche?",
    // Device words.
    "¿cómo enciendo la chimenea de leña?",
    "¿por qué se apaga el móvil solo?",
    "¿cómo se prende una barbacoa?",
    "¿qué luz gasta menos?",
    "¿cómo activo el modo avión?",
    "¿cómo desactivo las notificaciones?",
    "¿por qué se enciende la luz del motor?",
    "¿cómo apagar un incendio de aceite?",
    "¿qué significa la luz roja del router?",
    "¿cuánto consume un enchufe inteligente?",
    "¿cómo se enciende una vela aromática?",
    "¿por qué parpadea la luz del salón?",
    "¿cómo activo el bluetooth del portátil?",
    "¿cómo se prende la calefacción de gas?",
    "¿es malo apagar el ordenador sin cerrar?",
    "¿cómo desactivo la cuenta de Instagram?",
    "¿qué bombilla pongo en la lámpara del salón?",
    "¿cómo enciendo el horno por primera vez?",
    "¿por qué se apaga la tele sola?",
    // More, mixed.
    "¿cuál es la siguiente película de Pixar?",
    "¿qué significa la palabra pausa en música?",
    "¿qué temas entran en el examen de conducir?",
    "¿por qué se para el corazón?",
    "¿qué sigue en la serie de Fibonacci después del 8?",
    "¿cómo pongo en pausa mi cuenta de Netflix?",
    "¿cuál es la nota musical del diapasón?",
    "¿cuál es el siguiente número primo después del 13?",
    "¿cómo se llama el tema principal de Juego de Tronos?",
    "¿por qué se para el motor al frenar?",
    "¿qué disco de los Beatles es el mejor?",
    "¿cuánto dura un temporizador de huevos de arena?",
    "¿qué alarma pongo para no llegar tarde?",
    "¿quién toca el piano en esa canción?",
    "¿cómo enciendo la luz del horno?",
    "¿qué significa continuar en portugués?",
    "¿cuál es la siguiente luna llena?",
    "¿qué radio pone música de los ochenta?",
    "¿cómo sigue la historia de Harry Potter después del sexto libro?",
    "¿cuánto cuesta un despertador de luz?",
    "¿qué agenda usan los médicos?",
    "¿cuál es la canción más larga del mundo?",
    "¿cómo se sigue el ritmo al bailar salsa?",
    "¿qué apagón hubo en España en 2025?",
    "¿cuánto tiempo dura una alarma de coche sonando?",
    "¿qué tema elijo para una presentación de empresa?",
    "¿cuándo se cambia la hora este año?",
    "¿cuánto cuesta cambiar la batería del coche?",
    "¿cómo se borra un tatuaje?",
    "¿cómo se borra una pintada de la pared?",
    "¿cómo se quita el sarro de los dientes?",
    "¿cómo se quita la alarma del coche?",
    "¿cómo se quita una mancha de vino?",
    "¿hay que actualizar el móvil cada año?",
    "¿hay que cambiar el aceite del coche cada año?",
    "¿por qué el volumen de la tele cambia solo?",
    "¿por qué se borran las fotos del móvil?",
    "¿qué programa uso para editar un vídeo?",
    "¿cuál es el siguiente paso para sacar el pasaporte?",
    "¿qué canción ganó Eurovisión el año pasado?",
    "¿cómo se dice avísame en inglés?",
    "¿qué pasa si pauso la suscripción del gimnasio?",
    "¿qué pasa mañana en las noticias?",
    "¿qué pasa si pongo el temporizador de la lavadora mal?",
    "¿qué pasa si apago el router por la noche?",
};

// The model's answer to each question.
std::string respuesta_a(size_t i) { return "Respuesta del modelo " + std::to_string(i) + "."; }

// Stands in for the MQTT side, so that the tests can read the answers without a broker.
class Publicador : public core::Mqtt {
 public:
  void mqtt_publicar(const std::string& s, const std::string& p, bool) override {
    // Only the answers are kept. Status and other topics would otherwise end up last in the list,
    // where the test looks for the answer to the current question.
    if (s == "response") respuestas.push_back(p);
  }
  // Grows over the whole run and is not cleared between questions. That does no harm because every
  // expected answer has its own number: if question 7 got no answer, the last element would still
  // be an earlier one and the comparison would fail.
  std::vector<std::string> respuestas;
};

// Puts the real skills of the subsystems in front of a fake model. A question that a skill takes
// shows up as a missing chat request, a different answer, or a trace in the files checked at the
// end.
class PreguntasAlModelo : public kelo::test::PruebaAislada {
 protected:
  void SetUp() override {
    // The server has to be running before its address is handed to the client below.
    ai_.start();
    // Answers the chat requests for which nothing was queued. Each question queues a single
    // answer, so a later request made for the memory falls back to this empty object.
    ai_.set_default_chat("{}");  // the memory model keeps nothing
    conv::fijar_cliente(std::make_shared<const conv::ClienteOpenAI>(ai_.api_key(), ai_.base_url()));
    // All these subsystems have to be registered for the test to mean anything: one left out could
    // not take a question, and its words would pass without being tested.
    kelo::reminders::instalar();
    kelo::temporizadores::instalar();
    kelo::telegram::instalar();
    kelo::notes::instalar();
    kelo::musica_kelo::instalar();
    kelo::devices::instalar_comandos_wifi();
    core::instalar_mqtt(publicador_);
    // Notes that name people and things, as a household's would.
    kelo::test::escribir(core::RUTA_NOTAS(),
                         "Nerea me debe 20 euros\nBeto: la llave del trastero\nAceite del coche: marzo\n");
    // The timers live in global state, so the list is emptied in case an earlier test left some: a
    // question about time left could otherwise find a running one. This has to leave no timers
    // file behind, because preguntar_todas checks that none exists.
    kelo::temporizadores::fijar_temporizadores({}, kelo::reminders::ahora());
  }
  // Emptied again so that a timer set by a wrongly taken question does not pass to the next test
  // in the same process.
  void TearDown() override { kelo::temporizadores::fijar_temporizadores({}, kelo::reminders::ahora()); }

  kelo::fakes::FakeOpenAI ai_;
  // Shared ownership, because the fixture goes on reading the same object that was installed as
  // the MQTT capability.
  std::shared_ptr<Publicador> publicador_ = std::make_shared<Publicador>();

  // Asks each question through the spoken chain; every one must be answered by the model,
  // which gets it as typed.
  void preguntar_todas(const std::vector<std::string>& preguntas) {
    // Taken before the first question and compared after the last, so a note added, changed or
    // deleted by any of them is noticed.
    const std::string notas = kelo::test::leer(core::RUTA_NOTAS());
    for (size_t i = 0; i < preguntas.size(); ++i) {
      const std::string& q = preguntas[i];
      // Names the question in any failure inside the loop. The checks there are not fatal, so one
      // run reports every question that goes wrong.
      SCOPED_TRACE(q);
      // Queued before asking, since the chat request is made while the question is being
      // processed.
      ai_.push_chat(respuesta_a(i));
      // The position that this question's first chat request will take. With 4 requests made so
      // far, it is reqs[4]. The last request would not do, because the memory may have asked the
      // model after the answer.
      const size_t antes = ai_.requests("/chat/completions").size();
      core::procesar_texto_usuario(q, core::MODO_NORMAL, nullptr);
      // Waits for the deferred memory work. Without it, a late memory request could take the
      // answer queued for the next question or be counted as that question's own request.
      core::esperar_memoria_al_dia();
      // The empty case is handled apart because back() on an empty vector is undefined; an empty
      // string then fails the comparison as it should.
      EXPECT_EQ(publicador_->respuestas.empty() ? std::string() : publicador_->respuestas.back(), respuesta_a(i));
      // The general answer's request ends with the question as typed.
      auto reqs = ai_.requests("/chat/completions");
      // No new request means that something answered before the model was reached. reqs[antes]
      // would then be out of range, so this branch must leave the iteration before the lines
      // below.
      if (reqs.size() <= antes) {
        ADD_FAILURE() << "the model was not asked";
        // Its queued answer goes to a greeting, so that the next questions get theirs.
        core::procesar_texto_usuario("hola", core::MODO_NORMAL, nullptr);
        // The greeting can start memory work too, so it is waited for like a question; the next
        // count then begins from a settled state.
        core::esperar_memoria_al_dia();
        continue;
      }
      // A reference into reqs, which holds this iteration's list of requests and must outlive it.
      // Calling requests() directly in this expression would leave it pointing into a destroyed
      // temporary.
      const json& mensajes = (*reqs[antes].json_body)["messages"];
      // Exact equality: a question that was lowercased, stripped of its accents or wrapped in
      // other text on the way would fail. Earlier messages, such as instructions or history, may
      // come before it.
      EXPECT_EQ(mensajes.back()["content"], q);
      EXPECT_EQ(mensajes.back()["role"], "user");
    }
    // Nothing was set, written or sent elsewhere on the way.
    EXPECT_EQ(kelo::test::leer(core::RUTA_NOTAS()), notas);
    // Neither file may exist: creating a reminder or a timer would leave one. These checks run
    // once after all the questions, outside the trace, so a failure here does not say which
    // question caused it.
    EXPECT_FALSE(std::filesystem::exists(core::RUTA_RECORDATORIOS()));
    EXPECT_FALSE(std::filesystem::exists(kelo::temporizadores::RUTA_TEMPORIZADORES()));
    // The general answer goes through /chat/completions, so a single request to this other
    // endpoint means that a question was sent down a different path.
    EXPECT_EQ(ai_.count("/responses"), 0u);
  }
};

TEST_F(PreguntasAlModelo, LasPreguntasConPalabrasDeOrdenLasContestaElModelo) {
  // Keeps the list from shrinking unnoticed: with an empty one the loop would not run and the test
  // would pass without asking anything.
  ASSERT_GE(kPreguntas.size(), 150u);
  // All the questions go through one fixture, one after another, so whatever state a question
  // leaves behind is there for the ones that follow, as in a long session.
  preguntar_todas(kPreguntas);
}

}  // namespace
