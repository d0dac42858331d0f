// Music library: folding, the depth-first scans, the music-request test and the fuzzy
// search of songs and folders.
#include "musica_kelo/biblioteca.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>

#include "support/consola.h"
#include "support/estado_base.h"
#include "util/rutas.h"
#include "util/texto.h"

namespace kelo::musica_kelo {
namespace {

namespace fs = std::filesystem;
using test::Consola;

void tocar(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

// Names in the order the file system lists them.
std::vector<std::string> listado(const fs::path& dir, bool carpetas) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_directory() == carpetas) out.push_back(e.path().filename().string());
  return out;
}

std::vector<Cancion> canciones_de(const std::vector<std::string>& nombres) {
  std::vector<Cancion> out;
  for (const auto& n : nombres) out.push_back({"/m/" + n + ".mp3", n, normalizar_texto(n)});
  return out;
}

std::vector<CarpetaMusica> carpetas_de(const std::vector<std::string>& nombres) {
  std::vector<CarpetaMusica> out;
  for (const auto& n : nombres) out.push_back({"/m/" + n, n, normalizar_texto(n)});
  return out;
}

TEST(NormalizarTexto, FoldsAccentsCaseAndPunctuation) {
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"Canción del Mar", "cancion del mar"},
      {"PIÑA colada", "pina colada"},
      {"  AC/DC -- Back   in\tBlack! ", "ac dc back in black"},
      {"track_01.final", "track_01.final"},
      {"¿Qué tal? ¡Bien!", "que tal bien"},
      {"Ü½ 2ª", "u½ 2ª"},
      {"", ""},
      {"!!!", ""},
  };
  for (const auto& [entrada, esperado] : casos) EXPECT_EQ(normalizar_texto(entrada), esperado) << entrada;
}

// Reference values of the classic Ratcliff/Obershelp algorithm (difflib's
// SequenceMatcher(None, a, b).ratio()). The last group are pairs where taking a
// different run among equally long ones changes the result.
TEST(RatioSimilitud, MatchesTheClassicAlgorithm) {
  struct Caso {
    const char* a;
    const char* b;
    double ratio;
  };
  const Caso casos[] = {
      {"rock", "reproduce rock", 0.4444444444444444},
      {"cancion del mar", "del mar", 0.6363636363636364},
      {"abcd", "bcda", 0.75},
      {"ab", "ba", 0.5},
      {"abab", "baba", 0.75},
      {"musica clasica", "clasica", 0.6666666666666666},
      {"lo mejor de queen", "queen", 0.45454545454545453},
      {"the beatles help", "help beatles", 0.7142857142857143},
      {"aaaa", "aa", 0.6666666666666666},
      {"", "abc", 0.0},
      {"abc", "", 0.0},
      {"", "", 1.0},
      {"bohemian rhapsody", "bohemian rapsodi", 0.9090909090909091},
      {"despacito", "despacito", 1.0},
      {"xyz", "abc", 0.0},
      {"rock clasico", "rock", 0.5},
      {"qabxcd", "abycdf", 0.6666666666666666},
      {"private volatile", "volatile private", 0.5},
      {"algo de rock ja es", "rock japones", 0.6},
      {"ñandú", "nandu", 0.6},  // code points, not bytes
      {"tema", "tema 01", 0.7272727272727273},
      {"a.b_c 12", "ab c 12", 0.8},
      {"abcabcabc", "cbacbacba", 0.4444444444444444},
      {"salsa y merengue", "merengue salsa", 0.5333333333333333},
      // ties between equally long runs
      {"bc a", "a cbb  ", 0.36363636363636365},
      {"cccb    a", "c bc cc", 0.25},
      {"cc aabcbc", "cb a", 0.46153846153846156},
      {"ba  acbc ", " ca", 0.16666666666666666},
      {"abbca ", " bac", 0.4},
      {"a ccaabaa", "acbabbb", 0.5},
  };
  for (const auto& c : casos) {
    EXPECT_DOUBLE_EQ(_ratio_similitud(c.a, c.b), c.ratio) << "'" << c.a << "' vs '" << c.b << "'";
    EXPECT_DOUBLE_EQ(ComparadorSimilitud(c.b).ratio(c.a), c.ratio) << "'" << c.a << "' vs '" << c.b << "'";
  }
}

TEST(MejorNombre, ThresholdAndTieRule) {
  // 2*2/10 = 0.4 exactly reaches the threshold.
  EXPECT_EQ(_mejor_nombre({"abxxxx"}, "abzz"), "abxxxx");
  EXPECT_EQ(_mejor_nombre({"xyz", "qqq"}, "abc"), std::nullopt);
  // Equal ratios: the name that sorts last wins, whatever the list order.
  EXPECT_EQ(_mejor_nombre({"ab x", "x ab"}, "ab"), "x ab");
  EXPECT_EQ(_mejor_nombre({"x ab", "ab x"}, "ab"), "x ab");
  EXPECT_EQ(_mejor_nombre({"abxx", "xxcd", "zzzz"}, "abcd"), "xxcd");
  // A higher ratio beats a later-sorting name.
  EXPECT_EQ(_mejor_nombre({"algo de jazz", "rock japones", "rock"}, "algo de rock ja es"), "algo de jazz");
}

TEST(LimpiarPeticion, RemovalWordsInOrderEvenInsideWords) {
  EXPECT_EQ(_limpiar_peticion("Pon la canción del mar", FRASES_QUITAR_CANCION), "del mar");
  EXPECT_EQ(_limpiar_peticion("pon algo de rock japonés", FRASES_QUITAR_CANCION), "algo de rock ja es");
  EXPECT_EQ(_limpiar_peticion("quiero oír Despacito", FRASES_QUITAR_CANCION), "despacito");
  EXPECT_EQ(_limpiar_peticion("pon la canción", FRASES_QUITAR_CANCION), "");
  EXPECT_EQ(_limpiar_peticion("reproduce rock", FRASES_QUITAR_CARPETA), "reproduce rock");
  EXPECT_EQ(_limpiar_peticion("pon la carpeta rock", FRASES_QUITAR_CARPETA), "rock");
}

TEST(BuscarCarpeta, ReproduceRockPicksTheRockFolder) {
  auto carpetas = carpetas_de({"rock clasico", "rock", "jazz"});
  auto c = buscar_carpeta_por_texto(carpetas, "reproduce rock");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->nombre_original, "rock");
  EXPECT_NEAR(_ratio_similitud("rock", "reproduce rock"), 0.444, 0.001);
  EXPECT_FALSE(buscar_carpeta_por_texto({}, "pon la carpeta rock"));
  EXPECT_FALSE(buscar_carpeta_por_texto(carpetas, "pon la carpeta"));
}

TEST(BuscarCancion, RequestsAgainstALibrary) {
  auto canciones = canciones_de({"Canción del Mar", "Bohemian Rhapsody", "Despacito", "Rock japonés clásico"});
  const std::vector<std::pair<std::string, std::optional<std::string>>> casos = {
      {"pon la canción del mar", "Canción del Mar"},
      {"quiero escuchar bohemian rapsodi", "Bohemian Rhapsody"},
      {"REPRODUCE DESPACITO", "Despacito"},
      {"pon la canción", std::nullopt},  // only removal words
      {"pon la canción zzzz qqqq wwww", std::nullopt},
  };
  for (const auto& [peticion, esperado] : casos) {
    auto c = buscar_cancion_por_texto(canciones, peticion);
    if (!esperado) {
      EXPECT_FALSE(c) << peticion << " -> " << (c ? c->nombre_original : "");
    } else {
      ASSERT_TRUE(c) << peticion;
      EXPECT_EQ(c->nombre_original, *esperado) << peticion;
    }
  }
  EXPECT_FALSE(buscar_cancion_por_texto({}, "pon despacito"));
}

TEST(BuscarCancion, SameFoldedNameGivesTheFirstInListOrder) {
  std::vector<Cancion> canciones = {
      {"/m/b/tema.mp3", "tema", "tema"}, {"/m/a/Tema.mp3", "Tema", "tema"}, {"/m/otra.mp3", "otra", "otra"}};
  auto c = buscar_cancion_por_texto(canciones, "pon tema");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->ruta, "/m/b/tema.mp3");
}

TEST(EsComandoMusica, TriggerWords) {
  const std::vector<std::pair<std::string, bool>> casos = {
      {"pon algo de rock japonés", true},
      {"Reprodúcela otra vez", true},
      {"PAUSA", true},
      {"para la música", true},
      {"resume este texto", true},
      {"pon la siguiente", true},
      {"cuál es mi canción favorita", false},
      {"ponle sal", false},  // "pon" without its blank
      {"enciende la luz", false},
  };
  for (const auto& [t, esperado] : casos) EXPECT_EQ(es_comando_musica(t), esperado) << t;
}

// Ordinary questions and requests that hold a music word: none is a music command.
TEST(EsComandoMusica, AMusicWordInsideAQuestionIsNotACommand) {
  const char* const preguntas[] = {
      "¿cuál es el siguiente festivo?",
      "resume el contrato en dos frases",
      "¿qué sigue después del invierno?",
      "¿cómo detengo una fuga de agua?",
      "¿qué significa stop en inglés?",
      "Kelo, ¿cuál es el siguiente festivo?",
      "oye, ¿qué sigue después del invierno?",
      "qué sigue después del invierno",
      "cómo detengo una fuga de agua",
      "cuál es el siguiente paso para renovar el pasaporte",
      "¿dónde está la siguiente gasolinera?",
      "¿cuándo es el siguiente partido del Madrid?",
      "¿por qué hay que detener la lavadora antes de abrirla?",
      "por qué se para la lavadora a mitad y luego sigue",
      "¿cuánto cuesta el billete si el precio sigue subiendo?",
      "¿quién salta más alto, un gato o un perro?",
      "explícame cómo se pausa una suscripción",
      "explícame qué es un stop loss en bolsa",
      "resume este artículo en tres puntos",
      "resume la reunión de ayer en una lista",
      "¿puedes continuar la historia del dragón?",
      "¿qué pasa si pongo en pausa el contrato del gimnasio?",
      "¿cómo reanudar una descarga interrumpida?",
      "¿cuál es la canción que sigue sonando en todas las radios?",
      "¿qué tema trata la siguiente lección?",
      "¿cómo se dice skip en español?",
      "¿qué significa next en inglés?",
      "¿la farmacia de guardia continua abierta?",
      "¿sigue lloviendo en Bilbao?",
      "¿hay que reanudar el tratamiento después del viaje?",
      "¿por qué salta el diferencial de la cocina?",
      "¿cómo se pueden pausar las notificaciones del móvil?",
      "¿dónde pongo la siguiente maceta?",
      "¿cuándo reanuda la liga después del parón?",
      "¿quién sigue en la lista de espera?",
      "¿qué hago si el ascensor se para y no continua?",
      "cuál es la siguiente estación de metro",
      "¿se reproduce el virus en el agua?",
      "¿me dices el siguiente número de la lotería?",
      "¿qué tengo que poner en la siguiente casilla de la declaración?",
      "¿qué es una pausa activa en el trabajo?",
      "¿cuál es la siguiente pista de aterrizaje libre?",
      "¿quién canta la canción que sigue en la lista?",
      "¿cuándo sale el siguiente tren a Madrid?",
      "¿qué debo hacer si el perro sigue tosiendo?",
      "dime qué sigue en mi agenda de hoy por la tarde",
      "necesito que me expliques el siguiente párrafo del contrato",
      "escribe el siguiente correo para mi jefe sobre las vacaciones",
      "traduce stop al francés y al alemán",
      "cuéntame el siguiente capítulo de la historia del dragón",
      "busca la receta que sigue a la de la tortilla en el libro",
  };
  size_t n = 0;
  for (const char* p : preguntas) {
    SCOPED_TRACE(p);
    const std::string t = util::minusculas(p);
    // Each holds a music word, so only the command test keeps it from the music step.
    EXPECT_TRUE(std::any_of(DISPARADORES_MUSICA.begin(), DISPARADORES_MUSICA.end(),
                            [&t](const std::string& d) { return t.find(d) != std::string::npos; }));
    EXPECT_FALSE(es_comando_musica(p));
    EXPECT_EQ(pedido_musica(p), std::nullopt);
    ++n;
  }
  EXPECT_GE(n, 40u);
}

// Music commands, with what each asks for: the examples of the music Parts and the ways
// people say them (the word first, a music name, or a short request).
TEST(EsComandoMusica, MusicCommandsStillAreAndSayWhatTheyAsk) {
  struct Caso {
    const char* pedido;
    PedidoMusica pedido_esperado;
  };
  const Caso casos[] = {
      {"pon la canción del mar", PedidoMusica::reproducir},
      {"pon algo de rock japonés", PedidoMusica::reproducir},
      {"reproduce rock", PedidoMusica::reproducir},
      {"pon la canción", PedidoMusica::reproducir},
      {"Reprodúcela otra vez", PedidoMusica::reproducir},
      {"pon la carpeta rock", PedidoMusica::reproducir},
      {"quiero escuchar a Queen", PedidoMusica::reproducir},
      {"quiero oír algo de jazz", PedidoMusica::reproducir},
      {"ponla otra vez", PedidoMusica::reproducir},
      {"Kelo, pon música relajante para dormir un rato, por favor", PedidoMusica::reproducir},
      {"buenos días Kelo, pon la radio", PedidoMusica::reproducir},
      {"ahora quiero escuchar rock", PedidoMusica::reproducir},
      {"pausa", PedidoMusica::pausa},
      {"PAUSA", PedidoMusica::pausa},
      {"Pausa la música", PedidoMusica::pausa},
      {"para la música", PedidoMusica::pausa},
      {"stop", PedidoMusica::pausa},
      {"Kelo, pausa", PedidoMusica::pausa},
      {"detener la música del salón ahora mismo", PedidoMusica::pausa},
      {"puedes pausar la música", PedidoMusica::pausa},
      {"continua", PedidoMusica::continuar},
      {"reanuda la música", PedidoMusica::continuar},
      {"sigue", PedidoMusica::continuar},
      {"resume", PedidoMusica::continuar},
      {"Resume este texto", PedidoMusica::continuar},
      {"Kelo, continuar con la lista de antes por favor", PedidoMusica::continuar},
      {"siguiente", PedidoMusica::siguiente},
      {"pon la siguiente", PedidoMusica::siguiente},
      {"siguiente canción", PedidoMusica::siguiente},
      {"salta esta canción", PedidoMusica::siguiente},
      {"skip", PedidoMusica::siguiente},
      {"next", PedidoMusica::siguiente},
      {"ahora la siguiente por favor", PedidoMusica::siguiente},
      {"dale a la siguiente pista que esta no me gusta nada", PedidoMusica::siguiente},
      {"en VLC salta a la siguiente de una vez", PedidoMusica::siguiente},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.pedido);
    EXPECT_TRUE(es_comando_musica(c.pedido));
    EXPECT_EQ(pedido_musica(c.pedido), c.pedido_esperado);
  }
}

// The music words stand in one table: the triggers are all its words, and the pause,
// continue and next words are its words of each kind.
TEST(EsComandoMusica, OneTableOfMusicWords) {
  EXPECT_EQ(DISPARADORES_MUSICA.size(), PALABRAS_MUSICA.size());
  EXPECT_EQ(FRASES_MUSICA_PAUSA, (std::vector<std::string>{"pausa", "pausar", "deten", "detener", "stop",
                                                           "para la musica", "para la música"}));
  EXPECT_EQ(FRASES_MUSICA_CONTINUAR,
            (std::vector<std::string>{"continua", "continuar", "reanuda", "reanudar", "sigue", "resume"}));
  EXPECT_EQ(FRASES_MUSICA_SIGUIENTE, (std::vector<std::string>{"siguiente", "siguiete", "next", "salta", "skip"}));
  for (const auto& f : FRASES_MUSICA_PAUSA) EXPECT_EQ(pedido_musica(f), PedidoMusica::pausa) << f;
  for (const auto& f : FRASES_MUSICA_CONTINUAR) EXPECT_EQ(pedido_musica(f), PedidoMusica::continuar) << f;
  for (const auto& f : FRASES_MUSICA_SIGUIENTE) EXPECT_EQ(pedido_musica(f), PedidoMusica::siguiente) << f;
}

// A private BASE_DIR; the tests that move it elsewhere get it back afterwards.
class Escaneo : public test::PruebaBase {
 protected:
  Escaneo() : PruebaBase("kelo-musica") {}
  fs::path raiz() const { return base() / "musica"; }
};

TEST_F(Escaneo, SongRecordsFromMp3FilesInAnyCase) {
  tocar(raiz() / "Canción del Mar.MP3");
  tocar(raiz() / "notas.txt");
  tocar(raiz() / "mp3");
  tocar(raiz() / "sub" / "uno.Mp3");
  tocar(raiz() / "sub" / "dos.mp3.bak");
  Consola consola;
  auto canciones = cargar_biblioteca_mp3(raiz());
  ASSERT_EQ(canciones.size(), 2u);
  std::map<std::string, Cancion> por_nombre;
  for (const auto& c : canciones) por_nombre[c.nombre_original] = c;
  ASSERT_TRUE(por_nombre.count("Canción del Mar"));
  EXPECT_EQ(por_nombre["Canción del Mar"].nombre_norm, "cancion del mar");
  EXPECT_EQ(por_nombre["Canción del Mar"].ruta, (raiz() / "Canción del Mar.MP3").string());
  EXPECT_EQ(por_nombre["uno"].ruta, (raiz() / "sub" / "uno.Mp3").string());
  EXPECT_TRUE(consola.tiene("[MÚSICA] 2 canciones encontradas en " + raiz().string()));
}

// The walk lists a folder's files and all its direct subfolders when it reaches the
// folder, then goes down into its subfolders one after the other.
TEST_F(Escaneo, DepthFirstOrder) {
  for (const char* d : {"a", "b", "c"}) {
    tocar(raiz() / d / (std::string(d) + "1.mp3"));
    tocar(raiz() / d / (std::string(d) + "2.mp3"));
    for (const char* s : {"x", "y"}) tocar(raiz() / d / s / (std::string(d) + s + ".mp3"));
  }
  tocar(raiz() / "suelta.mp3");

  std::vector<std::string> carpetas_esperadas, canciones_esperadas;
  std::vector<fs::path> pila{raiz()};
  while (!pila.empty()) {
    fs::path p = pila.back();
    pila.pop_back();
    for (const auto& f : listado(p, false)) canciones_esperadas.push_back((p / f).string());
    auto subs = listado(p, true);
    for (const auto& s : subs) carpetas_esperadas.push_back((p / s).string());
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) pila.push_back(p / *it);
  }

  std::vector<std::string> carpetas, canciones;
  for (const auto& c : cargar_carpetas_musica(raiz())) carpetas.push_back(c.ruta_carpeta);
  for (const auto& c : cargar_biblioteca_mp3(raiz())) canciones.push_back(c.ruta);
  EXPECT_EQ(carpetas, carpetas_esperadas);
  EXPECT_EQ(canciones, canciones_esperadas);
  ASSERT_EQ(carpetas.size(), 9u);
  // The three top folders come before any of their subfolders.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fs::path(carpetas[static_cast<size_t>(i)]).parent_path(), raiz());
}

TEST_F(Escaneo, FolderRecordsAndTheRootIsNotOne) {
  tocar(raiz() / "Rock Clásico" / "Años 80" / "x.mp3");
  Consola consola;
  auto carpetas = cargar_carpetas_musica(raiz());
  ASSERT_EQ(carpetas.size(), 2u);
  EXPECT_EQ(carpetas[0].nombre_original, "Rock Clásico");
  EXPECT_EQ(carpetas[0].nombre_norm, "rock clasico");
  EXPECT_EQ(carpetas[0].ruta_carpeta, (raiz() / "Rock Clásico").string());
  EXPECT_EQ(carpetas[1].nombre_norm, "anos 80");
  EXPECT_TRUE(consola.tiene("[MÚSICA] 2 carpetas de música detectadas en " + raiz().string()));
}

TEST_F(Escaneo, MissingFolders) {
  Consola consola;
  EXPECT_TRUE(cargar_biblioteca_mp3(raiz()).empty());
  EXPECT_TRUE(cargar_carpetas_musica(raiz()).empty());
  EXPECT_TRUE(consola.tiene("[MÚSICA] La carpeta no existe: " + raiz().string()));
  EXPECT_TRUE(consola.tiene("[MÚSICA] La carpeta raíz no existe: " + raiz().string()));
}

TEST_F(Escaneo, LinkedFolderIsListedButNotEntered) {
  tocar(raiz() / "real" / "r.mp3");
  fs::create_directory_symlink(raiz(), raiz() / "bucle");
  auto carpetas = cargar_carpetas_musica(raiz());
  auto canciones = cargar_biblioteca_mp3(raiz());
  EXPECT_EQ(carpetas.size(), 2u);   // "real" and "bucle"
  EXPECT_EQ(canciones.size(), 1u);  // no walk round the loop
}

TEST_F(Escaneo, CargarMusicaCreatesTheFolderAndFillsTheLibrary) {
  util::fijar_base_dir(base() / "nueva" / "base");
  cargar_musica();
  EXPECT_TRUE(fs::is_directory(base() / "nueva" / "base" / "musica"));
  EXPECT_TRUE(biblioteca_canciones()->empty());

  tocar(CARPETA_MUSICA() / "rock" / "uno.mp3");
  cargar_musica();
  EXPECT_EQ(biblioteca_canciones()->size(), 1u);
  ASSERT_EQ(carpetas_musica()->size(), 1u);
  EXPECT_EQ(carpetas_musica()->front().nombre_original, "rock");
}

TEST_F(Escaneo, CargarMusicaReportsAFolderItCannotCreate) {
  tocar(base() / "archivo");
  util::fijar_base_dir(base() / "archivo");  // a file where the base folder should be
  Consola consola;
  cargar_musica();
  EXPECT_TRUE(consola.tiene_prefijo("[MUSICA] No se pudo crear la carpeta de musica: "));
  EXPECT_TRUE(biblioteca_canciones()->empty());
}

}  // namespace
}  // namespace kelo::musica_kelo
