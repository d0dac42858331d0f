#pragma once
// The music player: the local library and the VLC player (filled by the music subsystem).
#include <memory>
#include <optional>
#include <string>

namespace kelo::core {

// A song or a music folder as the chains see it.
struct ElementoMusica {
  std::string nombre_original;
  std::string ruta;
};

// What a music request asks for: a pause, to continue, the next track, or to play what
// it names.
enum class AccionMusica { pausa, continuar, siguiente, reproducir };

// The base class is the absent player: no request is about music and nothing plays.
class Musica {
 public:
  virtual ~Musica() = default;
  // What the request asks of the music, or absent when it is not a music command. The
  // music words are the music subsystem's own.
  virtual std::optional<AccionMusica> pedido_musica(const std::string& texto) { return std::nullopt; }
  virtual std::optional<ElementoMusica> buscar_carpeta_por_texto(const std::string& texto) { return std::nullopt; }
  virtual bool reproducir_carpeta(const ElementoMusica& carpeta) { return false; }
  virtual std::optional<ElementoMusica> buscar_cancion_por_texto(const std::string& texto) { return std::nullopt; }
  virtual bool reproducir_cancion(const ElementoMusica& cancion) { return false; }
  virtual bool siguiente_musica() { return false; }
  virtual bool vlc_activo() { return false; }
  virtual bool pausar_musica_vlc() { return false; }
  virtual bool continuar_musica_vlc() { return false; }
  // Scans the music folder (start-up).
  virtual void cargar_musica() {}
};

std::shared_ptr<Musica> musica();
void instalar_musica(std::shared_ptr<Musica> m);

}  // namespace kelo::core
