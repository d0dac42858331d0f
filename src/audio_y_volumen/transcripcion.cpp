/*
 * Turns the recorded question into text with one or two requests that differ in their prompt, then
 * tidies the numbers in it. Requests may be started ahead, on a private copy of the audio, and
 * wait in a single slot guarded by a mutex; the final transcription empties that slot and uses its
 * contents just when the copy's bytes equal the recording's. Otherwise it sends its own requests.
 * The second prompt's text replaces the first when the first is empty, echoes a prompt or looks
 * like a misheard sentence.
 */
#include "audio_y_volumen/transcripcion.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "audio_y_volumen/codigos.h"
#include "audio_y_volumen/deteccion_voz.h"
#include "audio_y_volumen/grabacion.h"
#include "util/log.h"
#include "util/regex.h"
#include "util/rutas.h"
#include "util/servicios.h"
#include "util/texto.h"

namespace kelo::audio_y_volumen {

namespace {

const std::vector<std::string> kPalabrasBusqueda = {"busca",    "buscar", "clave",      "codigo",
                                                    "producto", "precio", "existencia", "stock"};

// How a word acts on the number being built: valor is added, mil multiplies what came before by
// 1000, y joins without counting, and veinti is 20 plus a unit that follows as a separate word.
enum class Tipo { valor, mil, y, veinti };

struct Palabra {
  Tipo tipo;
  int64_t valor;
};

// Built once, on first use. The keys are views of string literals, so they stay valid for the
// whole run. They are spelled in lower case without accents because lookups use normalised text;
// an accented key would never match.
const std::unordered_map<std::string_view, Palabra>& palabras_numero() {
  static const std::unordered_map<std::string_view, Palabra> m = [] {
    std::unordered_map<std::string_view, Palabra> t;
    const std::pair<const char*, int> valores[] = {
        {"cero", 0},          {"un", 1},
        {"uno", 1},           {"una", 1},
        {"dos", 2},           {"tres", 3},
        {"cuatro", 4},        {"cinco", 5},
        {"seis", 6},          {"siete", 7},
        {"ocho", 8},          {"nueve", 9},
        {"diez", 10},         {"once", 11},
        {"doce", 12},         {"trece", 13},
        {"catorce", 14},      {"quince", 15},
        {"dieciseis", 16},    {"diecisiete", 17},
        {"dieciocho", 18},    {"diecinueve", 19},
        {"veinte", 20},       {"treinta", 30},
        {"cuarenta", 40},     {"cincuenta", 50},
        {"sesenta", 60},      {"setenta", 70},
        {"ochenta", 80},      {"noventa", 90},
        {"veintiuno", 21},    {"veintidos", 22},
        {"veintitres", 23},   {"veinticuatro", 24},
        {"veinticinco", 25},  {"veintiseis", 26},
        {"veintisiete", 27},  {"veintiocho", 28},
        {"veintinueve", 29},  {"cien", 100},
        {"ciento", 100},      {"doscientos", 200},
        {"trescientos", 300}, {"cuatrocientos", 400},
        {"quinientos", 500},  {"seiscientos", 600},
        {"setecientos", 700}, {"ochocientos", 800},
        {"novecientos", 900},
    };
    for (const auto& [w, v] : valores) t.emplace(w, Palabra{Tipo::valor, v});
    t.emplace("mil", Palabra{Tipo::mil, 0});
    t.emplace("y", Palabra{Tipo::y, 0});
    t.emplace("veinti", Palabra{Tipo::veinti, 0});
    return t;
  }();
  return m;
}

// The units (0 to 9), which "veinti" takes as its last digit.
bool es_unidad(const std::string& token, int64_t* valor) {
  // `valor` is written only on success. "cero" passes as a unit; "diez" does not.
  const auto& m = palabras_numero();
  auto it = m.find(token);
  if (it == m.end() || it->second.tipo != Tipo::valor || it->second.valor > 9) return false;
  *valor = it->second.valor;
  return true;
}

// Group 1 is the code word with its separator, group 2 at least two runs of digits parted by
// blanks. "clave 4567" has a single run and is left alone.
const util::Regex& re_codigos_espaciados() {
  static const util::Regex re(std::string(R"((\b(?:)") + PALABRAS_CODIGO + R"()\b\s*[:\-]?\s*)(\d+(?:\s+\d+)+))",
                              util::Regex::IGNORECASE);
  return re;
}

namespace fs = std::filesystem;

std::string transcribir(const openai::ClienteOpenAI& client, const char* prompt,
                        const fs::path& audio = AUDIO_ENTRADA) {
  return util::trim(client.transcribir(audio, STT_MODELO, STT_IDIOMA, STT_TEMPERATURA, prompt));
}

// One request made on a thread of its own: its text, or its failure.
struct Peticion {
  // Set last by the request's thread, after the text or the error is stored, so whoever waits on
  // it may read both without a lock.
  util::Evento lista;
  std::string texto;
  std::exception_ptr error;
  // The text, or the request's failure thrown.
  std::string esperar() {
    lista.wait();
    if (error) std::rethrow_exception(error);
    return texto;
  }
};

// The transcription of one recording: the bytes sent, the private folder of their copy
// (removed once no request needs it), the first prompt's request and, for speech that may
// hold five words, the second prompt's, sent at the same time.
struct Trabajo {
  std::string wav;
  fs::path carpeta;
  std::shared_ptr<Peticion> primera;
  std::shared_ptr<Peticion> segunda;
  Trabajo() = default;
  // Not copyable: the destructor deletes the folder, and a copy would delete it under requests
  // still reading from it.
  Trabajo(const Trabajo&) = delete;
  Trabajo& operator=(const Trabajo&) = delete;
  ~Trabajo() {
    // The folder is empty for a job that reads the recording in place, and then nothing is
    // deleted.
    if (!carpeta.empty()) {
      std::error_code ec;
      fs::remove_all(carpeta, ec);
    }
  }
};

// Sends one request on a thread of the services; null when no thread could be started.
std::shared_ptr<Peticion> pedir_en_paralelo(const std::shared_ptr<Trabajo>& trabajo,
                                            std::shared_ptr<const openai::ClienteOpenAI> client, const char* prompt,
                                            const fs::path& audio) {
  // The thread holds its own reference to the job, which keeps the folder on disk until the
  // request has ended, even if everyone else has let go of it. The request itself does not point
  // back to the job, so no reference cycle arises.
  auto p = std::make_shared<Peticion>();
  auto hilo =
      util::lanzar_hilo("transcripción", [p, trabajo, client = std::move(client), prompt, audio](std::stop_token) {
        try {
          p->texto = transcribir(*client, prompt, audio);
        } catch (...) {
          // Kept for the thread that waits, where esperar throws it again.
          p->error = std::current_exception();
        }
        p->lista.set();
      });
  if (!hilo) return nullptr;
  return p;
}

// Guards the slot below, which holds at most one job started ahead.
std::mutex g_anticipada_m;
std::shared_ptr<Trabajo> g_anticipada;

// Reads and empties the slot under one lock, so a job goes to a single taker. A job dropped by the
// caller is destroyed after the lock is released, which keeps folder removal out of it.
std::shared_ptr<Trabajo> tomar_anticipada() {
  std::lock_guard<std::mutex> lk(g_anticipada_m);
  return std::exchange(g_anticipada, nullptr);
}

bool puede_tener_cinco_palabras(const std::vector<int16_t>& pcm) {
  return segundos_de_voz(pcm) >= VOZ_PARA_CINCO_PALABRAS;
}

// The samples of a 16 kHz mono WAV file (empty when it cannot be read as one).
std::vector<int16_t> leer_pcm(const fs::path& ruta) {
  SF_INFO info{};
  SNDFILE* f = sf_open(ruta.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<int16_t> pcm;
  if (info.channels == 1 && info.samplerate == SAMPLE_RATE && info.frames > 0) {
    pcm.resize(static_cast<size_t>(info.frames));
    // Cut down to what was really read, in case the header promises more frames than the file
    // delivers.
    pcm.resize(static_cast<size_t>(sf_read_short(f, pcm.data(), info.frames)));
  }
  sf_close(f);
  return pcm;
}

// The whole file; empty when it cannot be read.
std::string bytes_de(const fs::path& ruta) {
  std::ifstream in(ruta, std::ios::binary);
  if (!in) return {};
  std::ostringstream o;
  o << in.rdbuf();
  return in.bad() ? std::string() : o.str();
}

// A folder only this user can enter, under the system's temporary folder.
fs::path carpeta_privada() {
  // The counter separates folders made by this process, and the process id and random number
  // separate it from others. If the name is taken or creation fails, the next of eight attempts
  // uses a new name.
  static std::atomic<unsigned> n{0};
  std::random_device azar;
  for (int intento = 0; intento < 8; ++intento) {
    fs::path c = util::carpeta_temporal() /
                 ("kelo-voz-" + std::to_string(::getpid()) + "-" + std::to_string(n++) + "-" + std::to_string(azar()));
    std::error_code ec;
    if (fs::create_directory(c, ec)) {
      // Access is narrowed while the folder is still empty; if that fails, it is removed and
      // another attempt follows.
      fs::permissions(c, fs::perms::owner_all, fs::perm_options::replace, ec);
      if (!ec) return c;
      fs::remove(c, ec);
    }
  }
  throw std::runtime_error("no se pudo crear una carpeta temporal");
}

}  // namespace

std::string _normalizar_texto_numeros(const std::string& texto) {
  if (texto.empty()) return "";
  return util::_normalizar_texto(util::minusculas(texto));
}

// Detects a model that answered with its instructions instead of the speech. The accentless phrase
// is sought in the normalised text, so "Transcribe en español" matches too.
bool _parece_prompt_transcripcion(const std::string& texto) {
  if (texto.empty()) return false;
  std::string f = _normalizar_texto_numeros(texto);
  return util::contiene(f, "transcribe en espanol") || util::contiene(f, "context:") || util::contiene(texto, "###");
}

// Empty text is suspicious and one to four words are accepted as a short command. From five words
// on, one of the search words must appear, also inside a longer word: "claves" satisfies "clave".
// So "pon una alarma para las siete" asks for the second prompt, while "busca el precio del cable"
// does not.
bool _es_transcripcion_sospechosa(const std::string& texto) {
  if (texto.empty()) return true;
  std::string f = _normalizar_texto_numeros(texto);
  if (util::dividir_espacios(f).size() < 5) return false;
  return std::none_of(kPalabrasBusqueda.begin(), kPalabrasBusqueda.end(),
                      [&](const std::string& p) { return util::contiene(f, p); });
}

// In "clave 4 5 6 7" group 1 is "clave " and group 2 "4 5 6 7"; only the second loses its spaces,
// giving "clave 4567".
std::string _normalizar_codigos_espaciados(const std::string& texto) {
  return re_codigos_espaciados().sub(
      [](const util::Match& m) { return m.group(1) + util::reemplazar_todo(m.group(2), " ", ""); }, texto);
}

// Splits the text into words of the letters a to z, then turns each unbroken run of number words
// into one value. `parte` gathers what is below the next thousand and `total` the finished
// thousands. For "dos mil veintidos", parte is 2, mil moves 2000 into total and resets parte, then
// 22 is added: 2022.
std::vector<std::string> _extraer_numeros_por_palabras(const std::string& texto) {
  std::string f = _normalizar_texto_numeros(texto);
  std::vector<std::string> tokens;
  std::string actual;
  for (char c : f) {
    if (c >= 'a' && c <= 'z') {
      actual += c;
    } else if (!actual.empty()) {
      tokens.push_back(std::move(actual));
      actual.clear();
    }
  }
  if (!actual.empty()) tokens.push_back(std::move(actual));

  const auto& palabras = palabras_numero();
  std::vector<int64_t> valores;
  size_t i = 0;
  while (i < tokens.size()) {
    if (!palabras.count(tokens[i])) {
      ++i;
      continue;
    }
    int64_t total = 0, parte = 0;
    int usadas = 0;
    size_t j = i;
    while (j < tokens.size()) {
      auto it = palabras.find(tokens[j]);
      if (it == palabras.end()) break;
      const Palabra& p = it->second;
      // Skipped without counting as used, so "treinta y cinco" gives 35, while a lone "y" between
      // ordinary words yields no number.
      if (p.tipo == Tipo::y) {
        ++j;
        continue;
      }
      if (p.tipo == Tipo::valor) {
        parte += p.valor;
        ++j;
      } else if (p.tipo == Tipo::veinti) {
        int64_t u = 0;
        // "veinti dos" takes both words and gives 22; without a unit after it, "veinti" counts as
        // 20.
        if (j + 1 < tokens.size() && es_unidad(tokens[j + 1], &u)) {
          parte += 20 + u;
          j += 2;
          ++usadas;  // the unit is consumed as a number word as well
        } else {
          parte += 20;
          ++j;
        }
      } else {  // mil
        // A bare "mil" means one thousand: "mil doscientos" becomes 1000 + 200 = 1200.
        if (parte == 0) parte = 1;
        total += parte * 1000;
        parte = 0;
        ++j;
      }
      ++usadas;
    }
    if (usadas > 0) {
      int64_t v = total + parte;
      // A value said twice is listed once, at its first position.
      if (std::find(valores.begin(), valores.end(), v) == valores.end()) valores.push_back(v);
      i = j;
    } else {
      ++i;
    }
  }
  std::vector<std::string> out;
  out.reserve(valores.size());
  for (int64_t v : valores) out.push_back(std::to_string(v));
  return out;
}

std::string normalizar_transcripcion_numeros(const std::string& texto) {
  if (texto.empty()) return texto;
  std::string t = _normalizar_codigos_espaciados(texto);
  // Checked after codes are joined. One digit anywhere means the service already wrote numbers as
  // digits, so words are not converted. "clave cuarenta y dos" has none and becomes "clave
  // cuarenta y dos 42".
  if (util::re::search(R"(\d)", t)) return t;
  std::vector<std::string> numeros = _extraer_numeros_por_palabras(t);
  if (numeros.empty()) return t;
  t += " " + util::unir(numeros, " ");
  util::log("🔢 Normalizado numeros: " + t);
  return t;
}

void anticipar_transcripcion(std::shared_ptr<const openai::ClienteOpenAI> client, const std::vector<int16_t>& pcm) {
  // Comes before the client check, so the old job is gone even when no new one can start.
  descartar_transcripcion_anticipada();
  if (!client) return;
  try {
    auto t = std::make_shared<Trabajo>();
    t->carpeta = carpeta_privada();
    const fs::path copia = t->carpeta / fs::path(AUDIO_ENTRADA).filename();
    _escribir_wav16(copia.string(), pcm);
    // Read back from the copy so that the later comparison is between the bytes of two files.
    t->wav = bytes_de(copia);
    t->primera = pedir_en_paralelo(t, client, PROMPT_TRANSCRIPCION, copia);
    // Without the first request the job is useless; returning destroys it and its folder. A second
    // request that fails to start is tolerated, since its text can still be asked for later.
    if (!t->primera) return;
    if (puede_tener_cinco_palabras(pcm))
      t->segunda = pedir_en_paralelo(t, client, PROMPT_TRANSCRIPCION_REINTENTO, copia);
    // Published only now, so a taker finds `primera` set and `segunda` final.
    std::lock_guard<std::mutex> lk(g_anticipada_m);
    g_anticipada = std::move(t);
  } catch (const std::exception& e) {
    util::log(std::string("⚠️ [AUDIO] No se pudo adelantar la transcripción: ") + e.what());
  }
}

// Only the slot's reference is dropped. Requests already running are not cancelled; they finish on
// their threads, and the last one to end removes the folder.
void descartar_transcripcion_anticipada() { tomar_anticipada(); }

namespace {

// `compartido` is `client` when the caller shares it; otherwise a request sent beside the
// first one is waited for before returning, as it uses `client`.
std::string transcribir_con(const openai::ClienteOpenAI& client,
                            const std::shared_ptr<const openai::ClienteOpenAI>& compartido) {
  util::log("🧠 KELO transcribiendo lo que escuchó...");
  std::shared_ptr<Trabajo> t = tomar_anticipada();
  std::string texto;
  // Waits in its destructor, so a borrowed client outlives the request on every way out, including
  // an exception from the first request.
  struct EsperarSegunda {
    std::shared_ptr<Peticion> p;
    ~EsperarSegunda() {
      if (p) p->lista.wait();
    }
  } esperar_segunda;
  // Equal bytes prove that the job heard exactly this recording. On a mismatch it is replaced
  // below and its results are ignored.
  if (t && t->wav == bytes_de(AUDIO_ENTRADA)) {
    texto = t->primera->esperar();
  } else {
    t = std::make_shared<Trabajo>();
    // Speech long enough to call for the second prompt has it asked beside the first.
    if (puede_tener_cinco_palabras(leer_pcm(AUDIO_ENTRADA))) {
      // Without a share of the client the request borrows it, and is waited for.
      auto cliente = compartido ? compartido
                                : std::shared_ptr<const openai::ClienteOpenAI>(
                                      std::shared_ptr<const openai::ClienteOpenAI>(), &client);
      // This job has no folder of its own, so the request reads the recording itself.
      t->segunda = pedir_en_paralelo(t, cliente, PROMPT_TRANSCRIPCION_REINTENTO, AUDIO_ENTRADA);
      if (!compartido) esperar_segunda.p = t->segunda;
    }
    texto = transcribir(client, PROMPT_TRANSCRIPCION);
  }
  // An echoed prompt becomes empty text, which the next check treats as suspicious, so it leads to
  // the second prompt as well.
  if (_parece_prompt_transcripcion(texto)) texto.clear();
  if (_es_transcripcion_sospechosa(texto)) {
    try {
      // Uses the request already under way if there is one, otherwise asks now and blocks. An
      // empty, echoed or failed answer leaves the first text in place.
      std::string segundo = t->segunda ? t->segunda->esperar() : transcribir(client, PROMPT_TRANSCRIPCION_REINTENTO);
      if (_parece_prompt_transcripcion(segundo)) segundo.clear();
      if (!segundo.empty()) {
        texto = segundo;
        util::log("🔁 Reintento transcripcion: " + texto);
      }
    } catch (const std::exception& e) {
      util::log(std::string("⚠️ Error en reintento de transcripcion: ") + e.what());
    }
  }
  texto = normalizar_transcripcion_numeros(texto);
  if (!texto.empty()) {
    util::log("📘 KELO entendió: " + texto);
  } else {
    util::log("⚠️ No se entendió nada (texto vacío).");
  }
  return texto;
}

}  // namespace

// Passing no shared client makes the call wait for any second request it started itself, even when
// its text is not needed.
std::string transcribir_audio(const openai::ClienteOpenAI& client) { return transcribir_con(client, nullptr); }

std::string transcribir_audio(std::shared_ptr<const openai::ClienteOpenAI> client) {
  if (!client) throw std::runtime_error("cliente de OpenAI no disponible");
  return transcribir_con(*client, client);
}

}  // namespace kelo::audio_y_volumen
