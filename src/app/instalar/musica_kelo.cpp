/*
 * Connects the local music library and its player to the core's music interface, and registers the
 * skill's help entry. A search turns a library record into a neutral name-and-path element;
 * playing turns that element back into a record by its path. Requests in words pass through
 * accion_musica, which translates the module's own request kinds into the core's actions.
 */
#include "app/instalar/musica_kelo.h"

#include <memory>

#include "kelo/core/capacidades/musica.h"
#include "kelo/core/habilidades.h"
#include "musica_kelo/biblioteca.h"
#include "musica_kelo/reproductor.h"

namespace kelo::musica_kelo {
namespace {

// The folder record the router found (by its path), or one rebuilt from the element.
CarpetaMusica carpeta_de(const core::ElementoMusica& e) {
  // The local keeps the returned handle alive while the loop walks what it points to.
  auto carpetas = carpetas_musica();
  for (const auto& c : *carpetas)
    if (c.ruta_carpeta == e.ruta) return c;
  // Reached when no folder in the library has this path, so playing still gets a usable record;
  // its normalised name is computed afresh from the original one.
  return {e.ruta, e.nombre_original, normalizar_texto(e.nombre_original)};
}

Cancion cancion_de(const core::ElementoMusica& e) {
  auto canciones = biblioteca_canciones();
  for (const auto& c : *canciones)
    if (c.ruta == e.ruta) return c;
  return {e.ruta, e.nombre_original, normalizar_texto(e.nombre_original)};
}

class MusicaLocal : public core::Musica {
 public:
  std::optional<core::AccionMusica> pedido_musica(const std::string& texto) override {
    return musica_kelo::accion_musica(texto);
  }
  std::optional<core::ElementoMusica> buscar_carpeta_por_texto(const std::string& texto) override {
    auto c = musica_kelo::buscar_carpeta_por_texto(*carpetas_musica(), texto);
    if (!c) return std::nullopt;
    // Name first, path second: the reverse of the record built in carpeta_de, which later needs
    // this exact path to find the folder again.
    return core::ElementoMusica{c->nombre_original, c->ruta_carpeta};
  }
  bool reproducir_carpeta(const core::ElementoMusica& e) override {
    return musica_kelo::reproducir_carpeta(carpeta_de(e), *biblioteca_canciones());
  }
  std::optional<core::ElementoMusica> buscar_cancion_por_texto(const std::string& texto) override {
    auto c = musica_kelo::buscar_cancion_por_texto(*biblioteca_canciones(), texto);
    if (!c) return std::nullopt;
    return core::ElementoMusica{c->nombre_original, c->ruta};
  }
  bool reproducir_cancion(const core::ElementoMusica& e) override {
    return musica_kelo::reproducir_cancion(cancion_de(e));
  }
  bool siguiente_musica() override { return musica_kelo::siguiente_musica(); }
  bool vlc_activo() override { return musica_kelo::vlc_activo(); }
  bool pausar_musica_vlc() override { return musica_kelo::pausar_musica_vlc(); }
  bool continuar_musica_vlc() override { return musica_kelo::continuar_musica_vlc(); }
  void cargar_musica() override { musica_kelo::cargar_musica(); }
};

}  // namespace

std::optional<core::AccionMusica> accion_musica(const std::string& texto) {
  auto p = musica_kelo::pedido_musica(texto);
  if (!p) return std::nullopt;
  // With no default, a request kind added without its own case would fall out of the switch and be
  // returned as reproducir, so each new kind needs a case here. An empty request has already
  // returned nullopt above, which keeps "no music request" distinct from "play".
  switch (*p) {
    case PedidoMusica::pausa:
      return core::AccionMusica::pausa;
    case PedidoMusica::continuar:
      return core::AccionMusica::continuar;
    case PedidoMusica::siguiente:
      return core::AccionMusica::siguiente;
    case PedidoMusica::reproducir:
      break;
  }
  return core::AccionMusica::reproducir;
}

void instalar() {
  core::instalar_musica(std::make_shared<MusicaLocal>());
  // Each chain runs the music step itself, with its own ending; this gives the help
  // its examples and the chains their music words through the player.
  core::registrar_habilidad({.nombre = "musica",
                             .tema = "Música de tu carpeta",
                             .ejemplos = {"pon música de rock", "pausa la música", "siguiente canción"}});
}

}  // namespace kelo::musica_kelo
