/*
 * Fills the core registry with lambdas that connect its music hooks to the library and the player.
 * A search hook reduces the record found to a name and a path, and the matching play hook turns
 * that element back into a full record by its path. The lists are fetched at each call, so
 * installing before cargar_musica is fine, but searches find nothing until it has run.
 */
#include "musica_kelo/instalar.h"

#include "kelo/core/registro.h"
#include "musica_kelo/biblioteca.h"
#include "musica_kelo/reproductor.h"

namespace kelo::musica_kelo {
namespace {

// The folder record the router found (by its path), or one rebuilt from the element.
CarpetaMusica carpeta_de(const core::ElementoMusica& e) {
  // Holding the shared_ptr in a local keeps the list alive through the loop, even if
  // fijar_biblioteca replaces it meanwhile.
  auto carpetas = carpetas_musica();
  for (const auto& c : *carpetas)
    if (c.ruta_carpeta == e.ruta) return c;
  return {e.ruta, e.nombre_original, normalizar_texto(e.nombre_original)};
}

Cancion cancion_de(const core::ElementoMusica& e) {
  auto canciones = biblioteca_canciones();
  for (const auto& c : *canciones)
    if (c.ruta == e.ruta) return c;
  return {e.ruta, e.nombre_original, normalizar_texto(e.nombre_original)};
}

}  // namespace

void instalar() {
  auto& r = core::registro();
  r.es_comando_musica = [](const std::string& texto) { return es_comando_musica(texto); };
  r.buscar_carpeta_por_texto = [](const std::string& texto) -> std::optional<core::ElementoMusica> {
    auto c = buscar_carpeta_por_texto(*carpetas_musica(), texto);
    if (!c) return std::nullopt;
    // Name first, then path: the reverse of CarpetaMusica, and both are strings, so a swap would
    // still compile.
    return core::ElementoMusica{c->nombre_original, c->ruta_carpeta};
  };
  r.reproducir_carpeta = [](const core::ElementoMusica& e) {
    return reproducir_carpeta(carpeta_de(e), *biblioteca_canciones());
  };
  r.buscar_cancion_por_texto = [](const std::string& texto) -> std::optional<core::ElementoMusica> {
    auto c = buscar_cancion_por_texto(*biblioteca_canciones(), texto);
    if (!c) return std::nullopt;
    return core::ElementoMusica{c->nombre_original, c->ruta};
  };
  r.reproducir_cancion = [](const core::ElementoMusica& e) { return reproducir_cancion(cancion_de(e)); };
  r.siguiente_musica = [] { return siguiente_musica(); };
  r.vlc_activo = [] { return vlc_activo(); };
  r.pausar_musica_vlc = [] { return pausar_musica_vlc(); };
  r.continuar_musica_vlc = [] { return continuar_musica_vlc(); };
  r.cargar_musica = [] { cargar_musica(); };
}

}  // namespace kelo::musica_kelo
