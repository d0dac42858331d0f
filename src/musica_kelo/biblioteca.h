#pragma once
// The local music library: the `musica` folder scanned into songs and folders, the
// music-request test and the fuzzy search of a song or folder named in a request.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::musica_kelo {

struct Cancion {
  std::string ruta;             // full path of the file
  std::string nombre_original;  // file name without its extension, as on disk
  std::string nombre_norm;      // nombre_original folded by normalizar_texto
};

struct CarpetaMusica {
  std::string ruta_carpeta;     // full path
  std::string nombre_original;  // the folder's own name
  std::string nombre_norm;      // folded
};

// What a music request asks for.
enum class PedidoMusica { reproducir, pausa, continuar, siguiente };

// The music words, matched as substrings of the lower-cased request: each one makes it a
// music request, and says what it asks for.
struct PalabraMusica {
  std::string palabra;
  PedidoMusica pedido;
};
extern const std::vector<PalabraMusica> PALABRAS_MUSICA;
// The words of PALABRAS_MUSICA: all of them (the triggers), and those of each request.
extern const std::vector<std::string> DISPARADORES_MUSICA;
extern const std::vector<std::string> FRASES_MUSICA_PAUSA;
extern const std::vector<std::string> FRASES_MUSICA_CONTINUAR;
extern const std::vector<std::string> FRASES_MUSICA_SIGUIENTE;
// Removed, in this order, from the folded request before a song search.
extern const std::vector<std::string> FRASES_QUITAR_CANCION;
// Removed, in this order, from the folded request before a folder search.
extern const std::vector<std::string> FRASES_QUITAR_CARPETA;
// Least similarity for a name to be chosen.
inline constexpr double UMBRAL_SIMILITUD = 0.4;

// BASE_DIR/musica
std::filesystem::path CARPETA_MUSICA();

// Music folding: lower case, accents and other combining marks dropped, every character
// that is not a letter, a digit, white space, "." or "_" turned into a blank, runs of
// white space collapsed to one blank, both ends trimmed.
std::string normalizar_texto(std::string_view texto);

// Every ".mp3" file (any letter case) under `carpeta`, in depth-first order: a folder's
// files when the walk reaches it, in the order the file system lists them.
std::vector<Cancion> cargar_biblioteca_mp3(const std::filesystem::path& carpeta);
// Every folder below `carpeta_raiz` (the root itself excluded): a folder's direct
// subfolders when the walk reaches it, then the walk goes down into the first of them.
std::vector<CarpetaMusica> cargar_carpetas_musica(const std::filesystem::path& carpeta_raiz);

// Best song / folder for a request, or absent (see _mejor_nombre).
std::optional<Cancion> buscar_cancion_por_texto(const std::vector<Cancion>& canciones,
                                                std::string_view peticion_usuario);
std::optional<CarpetaMusica> buscar_carpeta_por_texto(const std::vector<CarpetaMusica>& carpetas,
                                                      std::string_view peticion_usuario);

// True for a music command: the lower-cased request contains a trigger word, and it
// starts with one, or names the music (música, canción, tema, pista, disco, lista, radio,
// VLC), or has at most 4 words once "Kelo", "por favor" and greetings are left out. A
// question never is one: "¿...?", one that starts with qué, cómo, cuál, cuándo, dónde, por
// qué, cuánto or quién, "explícame ...", "resume ... en ...".
bool es_comando_musica(std::string_view texto);
// What a music request asks for: a pause, continue or next word (looked for in that
// order), else to play what it names; absent when it is not a music request.
std::optional<PedidoMusica> pedido_musica(std::string_view texto);

// Ratcliff/Obershelp similarity of two texts, compared code point by code point: twice
// the number of characters in matching blocks over the sum of both lengths (1.0 for two
// empty texts). Blocks are found by taking the longest common run and recursing on both
// sides; among equally long runs the one starting earliest in `a`, then earliest in `b`.
double _ratio_similitud(std::string_view a, std::string_view b);

// Compares one request with many names, reusing the work on the request.
class ComparadorSimilitud {
 public:
  explicit ComparadorSimilitud(std::string_view consulta);
  // _ratio_similitud(nombre, consulta)
  double ratio(std::string_view nombre) const;
  // 2*min(len)/(len sum): an upper bound of ratio() from the lengths alone.
  double cota_superior(std::string_view nombre) const;

 private:
  std::u32string b_;
};

// The folded request with every removal phrase replaced by a blank, in order, then
// blanks collapsed and trimmed.
std::string _limpiar_peticion(std::string_view peticion_usuario, const std::vector<std::string>& frases);
// The name most similar to `consulta` with a ratio of at least UMBRAL_SIMILITUD; among
// equal best ratios the one that sorts last by code point. Absent when none reaches it.
std::optional<std::string> _mejor_nombre(const std::vector<std::string_view>& nombres, std::string_view consulta);

// The process-wide library, filled at start-up by cargar_musica (empty before).
std::shared_ptr<const std::vector<Cancion>> biblioteca_canciones();
std::shared_ptr<const std::vector<CarpetaMusica>> carpetas_musica();
void fijar_biblioteca(std::vector<Cancion> canciones, std::vector<CarpetaMusica> carpetas);

// Start-up: creates CARPETA_MUSICA (with its parents) and scans it into the
// process-wide song and folder lists.
void cargar_musica();

}  // namespace kelo::musica_kelo
