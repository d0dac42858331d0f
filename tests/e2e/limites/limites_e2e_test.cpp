// The real binary against fakes that misbehave on purpose: files, speech and replies
// larger than their caps, planted links and leftovers, a Telegram service that answers at
// once with nothing, a converter that never ends, secrets in the environment. Each case
// checks its figure: the peak memory of the program, the target of a link, the polls per
// second at the fake's clock, what is left in the data folder after a stop.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/audio.h"
#include "integration/audio_y_volumen/alsa_virtual.h"
#include "support/archivos.h"
#include "support/memoria_retenida.h"
#include "support/prueba_e2e.h"
#include "unit/telegram/comun.h"
#include "unit/telegram/medios.h"

namespace kelo::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr long kPicoMaximoKb = 150L * 1024;
constexpr size_t kMaxTelegram = size_t{20} * 1024 * 1024;
const std::string kMsgGrande = "El archivo es demasiado grande: el máximo son 20 MB.";

// The program's peak memory so far stays below the figure (not measurable under sanitizers).
::testing::AssertionResult memoria_acotada(const ProcesoKelo& kelo) {
  if (con_sanitizadores()) return ::testing::AssertionSuccess();
  auto kb = kelo.pico_memoria_kb();
  if (!kb) return ::testing::AssertionFailure() << "no VmHWM for the program";
  if (*kb >= kPicoMaximoKb) return ::testing::AssertionFailure() << "peak memory " << *kb << " KiB";
  return ::testing::AssertionSuccess() << "peak memory " << *kb << " KiB";
}

// Every file under `dir`, as paths relative to it (links included, not followed).
std::vector<std::string> arbol(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), fin; !ec && it != fin; it.increment(ec)) {
    std::error_code ec2;
    const std::string rel = fs::relative(it->path(), dir).string();
    if (rel.rfind("_tmp/", 0) == 0) continue;  // the test environment's own temporary folder
    if (it->is_symlink(ec2) || it->is_regular_file(ec2)) out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool proceso_terminado(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string linea;
  if (!std::getline(f, linea)) return true;
  auto p = linea.rfind(')');
  return p != std::string::npos && p + 2 < linea.size() && (linea[p + 2] == 'Z' || linea[p + 2] == 'X');
}

unsigned modo(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// ---------------------------------------------------------------------------------
// Telegram

class LimitesTelegram : public PruebaE2E {
 protected:
  LimitesTelegram() : PruebaE2E({.broker = false, .telegram = true}) {}

  OpcionesKelo opciones() const {
    OpcionesKelo op = PruebaE2E::opciones();
    (*op.config)["TELEGRAM_CHAT_ID"] = "42";
    (*op.config)["TELEGRAM_ALLOWED_CHAT_IDS"] = "42";
    return op;
  }

  ::testing::AssertionResult arrancar(ProcesoKelo& kelo) {
    if (auto r = PruebaE2E::arrancar(kelo); !r) return r;
    if (!kelo.esperar_linea("📲 Hilo de Telegram iniciado. Puedes hablar con KELO desde tu bot.", 60))
      return ::testing::AssertionFailure() << kelo.salida();
    return ::testing::AssertionSuccess();
  }
};

// Photos and audio just at and just above 20 MB, announced by getFile or not (then only
// the download shows the size, and it is stopped at the cap).
TEST_F(LimitesTelegram, ArchivosHasta20MbSeTomanLosMayoresSeRechazanSinLlenarLaMemoria) {
  ProcesoKelo kelo(opciones());
  ASSERT_TRUE(arrancar(kelo));
  ai_.set_default_response("null");  // no photo is a bill
  ai_.set_default_transcription("hola");
  ai_.set_default_chat("Hola.");
  struct Caso {
    const char* nombre;
    bool foto;
    size_t bytes;
    bool oculta_tamano;
    bool aceptado;
  };
  const Caso casos[] = {
      {"foto de 20 MB", true, kMaxTelegram, false, true},
      {"foto de 20 MB y un byte", true, kMaxTelegram + 1, false, false},
      {"foto de 20 MB y un byte sin tamaño en getFile", true, kMaxTelegram + 1, true, false},
      {"audio de 20 MB", false, kMaxTelegram, false, true},
      {"audio de 20 MB y un byte", false, kMaxTelegram + 1, false, false},
      {"audio de 20 MB y un byte sin tamaño en getFile", false, kMaxTelegram + 1, true, false},
  };
  size_t textos = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    tg_.set_getfile_hides_size(c.oculta_tamano);
    const size_t descargas = tg_.count(".jpg") + tg_.count(".mp3");
    const size_t transcripciones = ai_.count("/audio/transcriptions");
    const size_t fotos_guardadas = test_tg::archivos_en(kelo.base_dir() / "imagenes").size();
    std::string bytes(c.bytes, 'k');
    if (c.foto)
      tg_.push_photo(42, bytes, "una foto enorme");
    else
      tg_.push_audio(42, bytes, "enorme.mp3");
    auto enviados = esperar_envios("sendMessage", ++textos, 120s);
    ASSERT_EQ(enviados.size(), textos) << kelo.salida();
    if (c.aceptado) {
      EXPECT_NE(enviados.back().text, kMsgGrande);
      if (c.foto) {
        EXPECT_EQ(enviados.back().text, "Listo, guardé la imagen con esa descripción en mis imágenes locales.");
        EXPECT_EQ(test_tg::archivos_en(kelo.base_dir() / "imagenes").size(), fotos_guardadas + 2);  // + the index
      } else {
        auto t = ai_.requests("/audio/transcriptions");
        ASSERT_EQ(t.size(), transcripciones + 1);
        EXPECT_EQ(t.back().part("file")->content.size(), c.bytes);
      }
    } else {
      EXPECT_EQ(enviados.back().text, kMsgGrande);
      EXPECT_EQ(ai_.count("/audio/transcriptions"), transcripciones);
      // Refused from getFile's size: nothing was downloaded.
      if (!c.oculta_tamano) {
        EXPECT_EQ(tg_.count(".jpg") + tg_.count(".mp3"), descargas);
      }
    }
    EXPECT_TRUE(memoria_acotada(kelo)) << kelo.salida();
    // Nothing half-downloaded stays behind.
    for (const auto& n : arbol(kelo.base_dir())) {
      EXPECT_EQ(n.find(".part"), std::string::npos) << n;
      EXPECT_EQ(n.rfind("telegram_audio/", 0), std::string::npos) << n;
    }
  }
  EXPECT_GE(kelo.contar("Audio de Telegram no descargado: el archivo es demasiado grande"), 2u) << kelo.salida();
  EXPECT_GE(kelo.contar("Imagen de Telegram no descargada: el archivo es demasiado grande"), 2u) << kelo.salida();
}

// A service that answers every poll at once with nothing: at the fake's own clock the
// n-th poll comes no earlier than n-1 seconds after the first. The fake sees a poll when
// it arrives, not when it was sent: the first one's delivery (a new connection, on a
// loaded machine) may take longer than a later one's, by far less than the half second
// allowed here; a loop that spins, or polls twice a second, is off by seconds.
TEST_F(LimitesTelegram, UnServicioQueRespondeAlInstanteNoHaceGirarElBucle) {
  tg_.push_reply("getUpdates", R"({"ok":true,"result":[]})", 1000);
  ProcesoKelo kelo(opciones());
  ASSERT_TRUE(arrancar(kelo));
  constexpr size_t kPolls = 6;
  ASSERT_TRUE(tg_.wait_for_requests("/getUpdates", kPolls, 60s)) << kelo.salida();
  auto polls = tg_.requests("/getUpdates");
  ASSERT_GE(polls.size(), kPolls);
  for (size_t i = 1; i < polls.size(); ++i) {
    const auto desde_primero = polls[i].when - polls[0].when;
    EXPECT_GE(desde_primero, std::chrono::seconds(static_cast<long>(i)) - 500ms) << "poll " << i;
  }
}

// A stop while ffmpeg converts a voice note (a converter that never ends): the converter
// is ended with the program, the note and its conversion leave the data folder, and the
// converter's environment held none of the program's secrets.
TEST_F(LimitesTelegram, UnaParadaDuranteLaConversionNoDejaNadaNiAlConvertidor) {
  CarpetaTemporal fuera("kelo-limites-ffmpeg");
  const fs::path pid_txt = fuera / "pid.txt";
  const fs::path env_txt = fuera / "env.txt";
  OpcionesKelo op = opciones();
  op.entorno["OPENAI_API_KEY"] = "sk-del-entorno-0123456789";
  op.entorno["TELEGRAM_TOKEN"] = "999:token-del-entorno";
  op.entorno["MQTT_PASS"] = "clave-del-broker";
  op.entorno["KELO_EXTRA_API_KEY"] = "otra-clave-secreta";
  op.preparar = [&](const fs::path& base) {
    // Found first, in the data folder: it writes the start of its output, says who it is
    // and then never ends.
    escribir(base / "ffmpeg",
             "#!/bin/sh\nenv > '" + env_txt.string() +
                 "'\nfor a; do out=$a; done\nprintf RIFF > \"$out\"\necho $$ > '" + (fuera / "pid.tmp").string() +
                 "'\nmv '" + (fuera / "pid.tmp").string() + "' '" + pid_txt.string() + "'\nexec sleep 600\n",
             fs::perms::owner_all);
  };
  ProcesoKelo kelo(op);
  ASSERT_TRUE(arrancar(kelo));
  // The start-up look at the (empty) documents runs beside the assistant: its registry is
  // part of the folder before the note.
  ASSERT_TRUE(esperar_en_disco([&] { return fs::exists(kelo.base_dir() / "registro_docs.json"); }, 60s));
  const auto antes = arbol(kelo.base_dir());
  tg_.push_voice(42, "OggS una nota de voz");
  ASSERT_TRUE(esperar_en_disco([&] { return fs::exists(pid_txt); }, 60s)) << kelo.salida();
  const pid_t convertidor = static_cast<pid_t>(std::stol(leer(pid_txt)));
  EXPECT_FALSE(test_tg::archivos_en(kelo.base_dir() / "telegram_audio").empty());

  kelo.senal(SIGTERM);
  ASSERT_EQ(kelo.esperar_salida(30), std::optional<int>(0)) << kelo.salida();
  EXPECT_TRUE(esperar_en_disco([&] { return proceso_terminado(convertidor); }, 10s));
  EXPECT_EQ(arbol(kelo.base_dir()), antes) << kelo.salida();
  EXPECT_EQ(kelo.contar("ffmpeg no pudo convertir"), 0u) << kelo.salida();

  const std::string env = leer(env_txt);
  for (const char* secreto : {"OPENAI_API_KEY=", "TELEGRAM_TOKEN=", "MQTT_PASS=", "KELO_EXTRA_API_KEY=",
                              "sk-del-entorno", "token-del-entorno", "clave-del-broker", "otra-clave-secreta"})
    EXPECT_EQ(env.find(secreto), std::string::npos) << secreto;
  EXPECT_EQ(env.find(tg_.token()), std::string::npos);
  EXPECT_EQ(env.find(ai_.api_key()), std::string::npos);
  // The settings that are addresses and folders stay for the children.
  EXPECT_NE(env.find("KELO_TELEGRAM_API_URL=" + tg_.base_url()), std::string::npos) << env;
  EXPECT_NE(env.find("PATH="), std::string::npos);
}

// ---------------------------------------------------------------------------------
// Speech, replies, typed lines, links and leftovers: the broker, the OpenAI fake and the
// virtual sound devices.

const std::string BASE = "kelo/limites";

class LimitesVoz : public PruebaE2E {
 protected:
  LimitesVoz() : PruebaE2E({.tema = BASE}) {}
  void SetUp() override {
    PruebaE2E::SetUp();
    // The memory model finds nothing to keep, and never takes a scripted answer.
    ai_.set_hook(fakes::kChat, [](const fakes::Request& r) -> std::optional<fakes::FakeReply> {
      if (!MemoriaRetenida::es_memoria(r)) return std::nullopt;
      fakes::FakeReply rep;
      rep.body = R"({"id":"chatcmpl-memoria","object":"chat.completion","created":1767312000,"model":"gpt-4o-mini",)"
                 R"("choices":[{"index":0,"message":{"role":"assistant","content":"{}","refusal":null},)"
                 R"("finish_reason":"stop"}]})";
      return rep;
    });
  }

  OpcionesKelo opciones(const AlsaVirtual& alsa) const {
    OpcionesKelo op = PruebaE2E::opciones();
    op.entorno["ALSA_CONFIG_PATH"] = alsa.config().string();
    return op;
  }

  // Asks over MQTT and waits until the turn, its speech included, is over.
  std::string preguntar(const ProcesoKelo& kelo, const std::string& texto) {
    std::string r = pedir(kelo, texto, 120s);
    EXPECT_TRUE(esperar_fin_de_turno(120s));
    return r;
  }

  // The user's message of the last chat request that was not the memory's.
  std::string ultimo_mensaje_usuario() {
    std::string out;
    for (const auto& r : ai_.requests("/chat/completions")) {
      if (!r.json_body) continue;
      const auto& ms = (*r.json_body)["messages"];
      if (ms.empty() || ms[0].value("content", "").find("módulo de MEMORIA") != std::string::npos) continue;
      for (const auto& m : ms)
        if (m.value("role", "") == "user") out = m.value("content", "");
    }
    return out;
  }

  CarpetaTemporal tmp{"kelo-limites-e2e"};
};

// A streamed answer just under 10 minutes of audio, or 64 MB, is taken whole; one just
// over is cut there: what came plays, the file holds exactly that, memory stays low.
TEST_F(LimitesVoz, LaVozSeCortaALos10MinutosO64Mb) {
  const size_t cabecera = fakes::wav_streamed_24k(0).size();
  const size_t k64Mb = size_t{64} << 20;
  struct Caso {
    double segundos;
    int frecuencia;
    int canales;
    size_t bytes_archivo;
    bool cortada;
  };
  const Caso casos[] = {
      {599.9, 24000, 1, fakes::wav_streamed_24k(599.9).size(), false},
      {600.5, 24000, 1, cabecera + size_t{600} * 48000, true},
      // 48 kHz stereo: 64 MB come before 10 minutes
      {349.0, 48000, 2, cabecera + size_t{349} * 192000, false},
      {350.0, 48000, 2, k64Mb, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::to_string(c.segundos) + " s at " + std::to_string(c.frecuencia) + " Hz");
    AlsaVirtual alsa(tmp.ruta() / ("alsa-" + std::to_string(static_cast<int>(c.segundos))), "");
    ai_.set_speech_stream({.seconds = c.segundos, .rate = c.frecuencia, .channels = c.canales});
    ProcesoKelo kelo(opciones(alsa));
    ASSERT_TRUE(arrancar(kelo));
    ai_.push_chat("Una respuesta para hablar.");
    EXPECT_EQ(preguntar(kelo, "habla mucho"), "Una respuesta para hablar.");
    const fs::path salida = kelo.base_dir() / "kelo_output.wav";
    ASSERT_TRUE(esperar_en_disco([&] { return fs::exists(salida) && fs::file_size(salida) == c.bytes_archivo; }, 60s))
        << (fs::exists(salida) ? fs::file_size(salida) : 0) << "\n"
        << kelo.salida();
    EXPECT_EQ(kelo.contar("⚠️ La voz de KELO se cortó: supera el máximo de 10 minutos de audio o 64 MB."),
              c.cortada ? 1u : 0u)
        << kelo.salida();
    EXPECT_EQ(kelo.contar("❌ Error al"), 0u) << kelo.salida();
    EXPECT_TRUE(memoria_acotada(kelo)) << kelo.salida();
  }
}

// A reply just under, just over and far over 16 KiB: what is published and spoken is the
// reply cut at 16 KiB, and a 50 MB body is never held whole.
TEST_F(LimitesVoz, LaRespuestaSeCortaA16KiB) {
  AlsaVirtual alsa(tmp.ruta() / "alsa", "");
  ai_.set_speech_stream({.seconds = 0.5});
  ProcesoKelo kelo(opciones(alsa));
  ASSERT_TRUE(arrancar(kelo));
  const size_t kMax = 16 * 1024;
  struct Caso {
    size_t bytes;
    size_t esperado;
  };
  const Caso casos[] = {{kMax - 1, kMax - 1}, {kMax, kMax}, {kMax + 1, kMax}, {size_t{50} << 20, kMax}};
  const std::string cortada = "⚠️ La respuesta de OpenAI era demasiado larga; se cortó a 16 KiB.";
  for (const auto& c : casos) {
    SCOPED_TRACE(c.bytes);
    const size_t cortes = kelo.contar(cortada);
    ai_.push_chat(std::string(c.bytes, 'a'));
    const std::string r = preguntar(kelo, "dime algo largo");
    EXPECT_EQ(r, std::string(c.esperado, 'a'));
    auto voz = ai_.requests("/audio/speech");
    ASSERT_FALSE(voz.empty());
    EXPECT_EQ(voz.back().param("input").value_or("").size(), c.esperado);
    EXPECT_EQ(kelo.contar(cortada) - cortes, c.bytes > kMax ? 1u : 0u) << kelo.salida();
    EXPECT_TRUE(memoria_acotada(kelo)) << kelo.salida();
  }
  EXPECT_EQ(kelo.contar(cortada), 2u) << kelo.salida();
}

// Typed lines and transcriptions go on without control characters and at most 64 KiB.
TEST_F(LimitesVoz, LineasYTranscripcionesSinControlesYHasta64KiB) {
  std::string error;
  std::string voz = voz_espeak_raw16k("hola", 3.0, &error);
  ASSERT_FALSE(voz.empty()) << error;
  AlsaVirtual alsa(tmp.ruta() / "alsa", voz);
  ai_.set_speech_stream({.seconds = 0.5});
  ProcesoKelo kelo(opciones(alsa));
  ASSERT_TRUE(arrancar(kelo));
  ASSERT_TRUE(kelo.esperar_linea("Pulsa ENTER para hablar con KELO por micrófono...", 60)) << kelo.salida();
  const size_t kMax = 64 * 1024;
  struct Caso {
    const char* nombre;
    std::string linea;     // typed; empty: spoken
    std::string oido;      // the transcription
    std::string esperado;  // what the model gets
  };
  const Caso casos[] = {
      {"escrita con controles", "hola\x1b[31m rojo\x07 fin\x01\tcon\rtab", "", "hola[31m rojo fin\tcontab"},
      {"escrita larga", std::string(kMax + 100, 'b'), "", std::string(kMax, 'b')},
      {"hablada con controles y larga", "", "dicho\x1b\x07" + std::string(kMax + 10, 'c'),
       "dicho" + std::string(kMax - 5, 'c')},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    ai_.push_chat("Entendido.");
    const size_t preguntas = ai_.count("/chat/completions");
    mqtt().clear();
    if (!c.linea.empty()) {
      kelo.escribir_stdin(c.linea + "\n");
    } else {
      ai_.push_transcription(c.oido);
      kelo.escribir_stdin("\n");
      auto oido = mensaje(
          "transcript", [](const std::string&) { return true; }, 60s);
      ASSERT_TRUE(oido) << kelo.salida();
      EXPECT_TRUE(oido->payload == c.esperado) << oido->payload.size();
    }
    ASSERT_TRUE(respuesta([](const std::string& p) { return p == "Entendido."; }, 120s)) << kelo.salida();
    ASSERT_GT(ai_.count("/chat/completions"), preguntas);
    EXPECT_TRUE(ultimo_mensaje_usuario() == c.esperado) << ultimo_mensaje_usuario().size();
    ASSERT_TRUE(esperar_fin_de_turno(120s));
  }
  // Once for each long text: the typed line and the transcription.
  EXPECT_EQ(kelo.contar("⚠️ Texto recortado a 64 KiB"), 2u) << kelo.salida();
}

// Links planted at the names Kelo writes: the speech, the recording and the notes are
// never written through them; what Kelo writes is its owner's alone.
TEST_F(LimitesVoz, NingunEnlacePlantadoSeSigue) {
  std::string error;
  std::string voz = voz_espeak_raw16k("hola", 3.0, &error);
  ASSERT_FALSE(voz.empty()) << error;
  AlsaVirtual alsa(tmp.ruta() / "alsa", voz);
  ai_.set_speech_stream({.seconds = 0.5});
  ProcesoKelo kelo(opciones(alsa));
  ASSERT_TRUE(arrancar(kelo));
  ASSERT_TRUE(kelo.esperar_linea("Pulsa ENTER para hablar con KELO por micrófono...", 60)) << kelo.salida();
  const fs::path base = kelo.base_dir();
  struct Enlace {
    fs::path nombre;
    fs::path objetivo;
    unsigned modo_objetivo = 0;
  };
  std::vector<Enlace> enlaces = {
      {base / "kelo_output.wav.tmp", tmp / "objetivo_voz_tmp"},
      {base / "kelo_output.wav", tmp / "objetivo_voz"},
      {base / "kelo_input.wav.tmp", tmp / "objetivo_grabacion_tmp"},
      {base / "documentos" / "notas_kelo.txt", tmp / "objetivo_notas"},
  };
  fs::create_directories(base / "documentos");
  for (auto& e : enlaces) {
    escribir(e.objetivo, "no me toques\n");
    e.modo_objetivo = modo(e.objetivo);
    fs::create_symlink(e.objetivo, e.nombre);
  }

  ai_.push_chat("Hola, aquí KELO.");
  EXPECT_EQ(preguntar(kelo, "hola"), "Hola, aquí KELO.");  // spoken: kelo_output.wav
  ai_.push_transcription("qué hora es");
  mqtt().clear();
  kelo.escribir_stdin("\n");  // recorded: kelo_input.wav
  ASSERT_TRUE(kelo.esperar_linea("📘 KELO entendió: qué hora es", 60)) << kelo.salida();
  ASSERT_TRUE(esperar_fin_de_turno(120s));
  preguntar(kelo, "anota que comprar pan");  // the notes file

  for (const auto& e : enlaces) {
    SCOPED_TRACE(e.nombre.string());
    EXPECT_EQ(leer(e.objetivo), "no me toques\n");
    EXPECT_EQ(modo(e.objetivo), e.modo_objetivo);
  }
  for (const fs::path& hecho : {base / "kelo_output.wav", base / "kelo_input.wav"}) {
    SCOPED_TRACE(hecho.string());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(hecho)));
    EXPECT_EQ(modo(hecho), 0600u);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(base / "kelo_output.wav.tmp")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(base / "kelo_input.wav.tmp")));
  EXPECT_GE(kelo.contar("⚠️ Error guardando nota"), 1u) << kelo.salida();
}

// What an interrupted run left is gone at the next start, in every folder; what is not
// Kelo's temporary stays, and a planted link is removed without touching its target.
TEST_F(LimitesVoz, ElArranqueQuitaLoQueDejoUnaEjecucionInterrumpida) {
  AlsaVirtual alsa(tmp.ruta() / "alsa", "");
  const std::vector<std::string> restos = {
      "kelo_output.wav.tmp",
      "kelo_input.wav.tmp",
      "kelo_telegram_1767312000.mp3",
      ".memoria_kelo.json.tmp-123456",
      "telegram_audio/tg_audio_1767312000_AgADbx.ogg",
      "telegram_audio/tg_audio_1767312000_AgADbx_conv.wav",
      "documentos/.notas_kelo.txt.tmp-987654",
      "imagenes/img_1767312000_AgADbx.jpg.part",
      "imagenes/.imagenes_kelo.json.tmp-42",
  };
  const std::vector<std::string> propios = {
      "documentos/notas_kelo.txt", "documentos/precios.txt",  "imagenes/img_1767312000_AgADbx.jpg",
      "kelo_output.wav",           "kelo_telegram_notas.mp3",
  };
  const fs::path objetivo = tmp / "objetivo";
  escribir(objetivo, "no me toques\n");
  OpcionesKelo op = opciones(alsa);
  op.preparar = [&](const fs::path& base) {
    for (const auto& r : restos) {
      fs::create_directories((base / r).parent_path());
      escribir(base / r, "resto");
    }
    for (const auto& r : propios) {
      fs::create_directories((base / r).parent_path());
      escribir(base / r, "propio");
    }
    fs::create_symlink(objetivo, base / "telegram_audio" / "tg_audio_1767312001_enlace.ogg");
  };
  ProcesoKelo kelo(op);
  ASSERT_TRUE(arrancar(kelo));
  for (const auto& r : restos) EXPECT_FALSE(fs::exists(fs::symlink_status(kelo.base_dir() / r))) << r;
  for (const auto& r : propios) EXPECT_EQ(leer(kelo.base_dir() / r), "propio") << r;
  EXPECT_FALSE(fs::exists(fs::symlink_status(kelo.base_dir() / "telegram_audio" / "tg_audio_1767312001_enlace.ogg")));
  EXPECT_EQ(leer(objetivo), "no me toques\n");
}

// A stop during speech is neither a button press nor a failure of the service: no local
// voice, no "por botón".
TEST_F(LimitesVoz, UnaParadaDuranteLaVozLoDiceComoEs) {
  AlsaVirtual alsa(tmp.ruta() / "alsa", "", true);
  ai_.set_speech_stream({.pace = 1.0, .seconds = 60});
  ProcesoKelo kelo(opciones(alsa));
  ASSERT_TRUE(arrancar(kelo));
  ai_.push_chat("Una respuesta que dura un minuto.");
  mqtt().publish(tema("cmd"), "habla un minuto");
  ASSERT_TRUE(kelo.esperar_linea("🔊 Reproduciendo respuesta de KELO en la computadora...", 60)) << kelo.salida();
  ASSERT_TRUE(alsa.esperar_bytes(4800, 30)) << kelo.salida();
  kelo.senal(SIGTERM);
  ASSERT_EQ(kelo.esperar_salida(30), std::optional<int>(0)) << kelo.salida();
  EXPECT_EQ(kelo.contar("🛑 Voz de KELO detenida: KELO se está cerrando."), 1u) << kelo.salida();
  EXPECT_EQ(kelo.contar("detenida por botón"), 0u) << kelo.salida();
  EXPECT_EQ(kelo.contar("voz local"), 0u) << kelo.salida();
  EXPECT_EQ(kelo.contar("❌ Error al generar audio"), 0u) << kelo.salida();
}

// A model that does not answer within the client's time-out (120 s) is said to be slow,
// not missing: the reply, the status detail and the console line say so.
TEST_F(LimitesVoz, UnModeloQueNoRespondeATiempoLoDice) {
  AlsaVirtual alsa(tmp.ruta() / "alsa", "");
  ai_.set_speech_stream({.seconds = 0.5});
  ProcesoKelo kelo(opciones(alsa));
  ASSERT_TRUE(arrancar(kelo));
  ai_.set_delay(fakes::kChat, 121s);
  const std::string r = pedir(kelo, "hola", 180s);
  EXPECT_EQ(r, "OpenAI no respondió a tiempo. Inténtalo de nuevo en un momento.") << kelo.salida();
  EXPECT_TRUE(mensaje(
      "status",
      [](const std::string& p) {
        return p.find("\"error\"") != std::string::npos && p.find("OpenAI no respondió a tiempo") != std::string::npos;
      },
      10s))
      << kelo.salida();
  EXPECT_GE(kelo.contar("❌ Error al procesar la petición: OpenAI no respondió a tiempo"), 1u) << kelo.salida();
  EXPECT_EQ(kelo.contar("No hay conexión con OpenAI"), 0u) << kelo.salida();
  ai_.set_delay(fakes::kChat, 0ms);
}

// An update description whose address Kelo does not download from says so, with the
// address, and no download is asked there.
TEST(LimitesActualizacion, UnaDireccionRechazadaLoDice) {
  httplib::Server sitio;
  std::atomic<int> descargas{0};
  const std::string rechazada = "http://127.0.0.2:9/descargas/kelo-9.9";
  sitio.Get("/kelo/version.json", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(R"({"version": "9.9", "url": ")" + rechazada + R"("})", "application/json");
  });
  const int puerto = sitio.bind_to_any_port("127.0.0.1");
  ASSERT_GT(puerto, 0);
  std::thread hilo([&] { sitio.listen_after_bind(); });
  for (int i = 0; i < 500 && !sitio.is_running(); ++i) std::this_thread::sleep_for(10ms);
  OpcionesKelo op;
  op.config = config_prueba();
  op.update_url = "http://127.0.0.1:" + std::to_string(puerto) + "/kelo/version.json";
  {
    ProcesoKelo kelo(op);
    kelo.iniciar();
    EXPECT_TRUE(
        kelo.esperar_linea("⚠️ Dirección de actualización rechazada (se exige https o el mismo sitio que " +
                               op.update_url + "): " + rechazada,
                           60))
        << kelo.salida();
    EXPECT_EQ(kelo.contar("faltan version o url"), 0u) << kelo.salida();
  }
  sitio.stop();
  hilo.join();
}

}  // namespace
}  // namespace kelo::test
