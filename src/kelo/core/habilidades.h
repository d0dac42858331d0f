#pragma once
// Skills: the local handlers that the request chains try before their answer step. Each
// subsystem registers its own skills from its instalar(), once at start-up and before any
// thread reads them; a skill that nobody registered is absent and never takes a request.
//
// Where each skill stands in each chain, and in the help, is the order table below. A
// skill the table does not list names the step it goes right before (`antes_de`), so a
// new skill is one folder and one install line in app/app.cpp:
//
//   core::registrar_habilidad({.nombre = "temporizadores",
//                              .manejar = [](const core::Solicitud& p) {
//                                return manejar_temporizadores(p.texto, p.ctx.chat_id);
//                              },
//                              .tema = "Temporizadores y alarmas",
//                              .ejemplos = {"pon un temporizador de 10 minutos"},
//                              .antes_de = "musica"});
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::core {

// Who asked: a chat id when the request came from Telegram, absent for voice, window,
// keyboard and MQTT requests.
struct ContextoPeticion {
  std::optional<std::string> chat_id;
};

// One request as the chains see it.
struct Solicitud {
  std::string texto;    // as received
  std::string t_lower;  // trimmed and lower-cased
  ContextoPeticion ctx;
};
Solicitud solicitud_de(const std::string& texto, std::optional<std::string> chat_id = std::nullopt);

// A step's reply, or absent when the request is not its own.
using Respuesta = std::optional<std::string>;
using Manejador = std::function<Respuesta(const Solicitud&)>;

// The two request chains: `local` serves spoken turns, text typed in the window or the
// console and MQTT commands; `telegram` serves the bot's messages.
enum class Canal { local, telegram };

struct Habilidad {
  std::string nombre{};  // its name in the order table
  // The reply, or absent when the request is not its own. Empty for a step that the
  // chains run themselves (the skill then only gives the help its examples).
  Manejador manejar{};
  std::vector<Canal> canales = {Canal::local, Canal::telegram};
  std::string tema{};                   // the help line its examples go in ("Recordatorios"); empty: none
  std::vector<std::string> ejemplos{};  // phrases it understands, as the help shows them
  // For a skill the order table does not list: the step it goes right before in each
  // chain it serves (before the answer step when a chain has no such step); its help
  // line goes before that step's line too (last when the help has none).
  std::string antes_de{};
  // The spoken chain's label in the line of a failed reply's speech: "nota simple"
  // gives "❌ Error al generar/reproducir audio (nota simple): ...".
  std::string etiqueta_voz{};

  bool sirve(Canal c) const;
};

// Registers a skill; one registered earlier under the same name is replaced.
void registrar_habilidad(Habilidad h);
// The registered skill of that name, or null.
const Habilidad* habilidad_registrada(std::string_view nombre);
// Every registered skill, in the order they were registered.
const std::vector<Habilidad>& habilidades_registradas();

// The order table: the steps of each chain in the order they are tried (the first that
// takes a request ends it), and the order of the help's lines. A name is a registered
// skill or a step the chain runs itself; an absent one is passed over.
struct OrdenCadenas {
  std::vector<std::string> local;
  std::vector<std::string> telegram;
  std::vector<std::string> ayuda;
};
extern const OrdenCadenas ORDEN_CADENAS;

// The names a chain tries, in order: the table's, with every registered skill of that
// chain that the table does not list placed by its `antes_de`.
std::vector<std::string> orden_cadena(Canal canal);
// The names of the help's skills in order: the table's help order with every registered
// skill it does not list placed by its `antes_de`.
std::vector<std::string> orden_ayuda();

}  // namespace kelo::core
