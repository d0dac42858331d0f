// Conversation at the speed of speech: the real binary against the OpenAI fake, a real
// mosquitto broker and virtual sound devices whose output plays in real time.
//
//   BM_FinDeVozHastaAudio    end of the user's speech -> the first sound of the answer
//   BM_SumaLatencias         its reference: the fakes' latencies on that path, added up
//                            (transcription 400 ms, chat 300 ms to its first token, speech
//                            200 ms to its first bytes: 900 ms)
//
// The fakes: transcription 400 ms; chat 300 ms to the first token and 20 ms per later
// token (a 60-word answer takes about 1.5 s); speech 200 ms to the first bytes, then 4x
// real time. A spoken turn starts with the Enter key; the virtual microphone, a FIFO fed
// in real time, says an 8-word Spanish question (espeak-ng) and then silence. The figure
// runs from the moment the last sound of the question (its last sample above -40 dBFS)
// went into the microphone to the first bytes of the answer at the output device.
//
//   BM_TelegramDuranteVoz    a Telegram message sent while a long answer is being spoken
//                            (after its memory update is over) -> the bot's sendMessage
//   BM_HablandoTrasTurno     an MQTT command sent right after a spoken turn (after its
//                            closing pause) -> {"state": "hablando"}
//   BM_LlamadaModelo         their reference: one chat completion against the same fake,
//                            every call of which takes 400 ms
//
// The memory update of an answer is a second model call; it runs while the answer is
// being spoken, so neither of the two waits for it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comun/programa.h"
#include "fakes/fake_openai.h"
#include "fakes/fake_telegram.h"
#include "fakes/mosquitto.h"
#include "integration/audio_y_volumen/alsa_virtual.h"
#include "support/archivos.h"
#include "support/carpeta_temporal.h"
#include "support/proceso_kelo.h"

using namespace kelo;
using Reloj = std::chrono::steady_clock;

namespace {

constexpr auto kEspera = std::chrono::seconds(60);
constexpr auto kTranscripcion = std::chrono::milliseconds(400);
constexpr auto kPrimerToken = std::chrono::milliseconds(300);
constexpr auto kPorToken = std::chrono::milliseconds(20);
constexpr auto kPrimerosBytesVoz = std::chrono::milliseconds(200);
constexpr auto kLlamada = std::chrono::milliseconds(400);
const std::string kTema = "kelo/bench-flujo";

const std::string kPregunta = "cuéntame por qué el cielo se ve azul hoy";
// 60 words.
const std::string kRespuesta60 =
    "El cielo se ve azul por la dispersión de Rayleigh, que afecta más a la luz de onda corta. "
    "Cuando la luz del sol atraviesa el aire, las moléculas de nitrógeno y oxígeno desvían sobre todo "
    "el azul hacia todas partes. Por eso, mires donde mires, llega azul a tus ojos. Al atardecer la "
    "luz recorre más aire y predominan los tonos rojos.";

// Waits for the (n+1)-th line that holds `texto` since the program started.
bool esperar_vez(test::ProcesoKelo& kelo, const std::string& texto, size_t n) {
  size_t vistas = 0;
  return kelo.esperar([&](const std::string& l) { return l.find(texto) != std::string::npos && ++vistas > n; }, 60);
}

bool es_estado(const fakes::MqttMessage& m, const std::string& estado) {
  return m.topic == kTema + "/status" && m.payload.find("\"" + estado + "\"") != std::string::npos;
}

// The microphone's input as a FIFO the capture device reads, fed at real time: silence,
// or a question followed by silence. 16 kHz mono 32-bit float.
class MicrofonoEnVivo {
 public:
  explicit MicrofonoEnVivo(const std::filesystem::path& ruta) {
    std::error_code ec;
    std::filesystem::remove(ruta, ec);
    if (::mkfifo(ruta.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    // Held open for reading and writing: the device's open never blocks.
    fd_ = ::open(ruta.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("open fifo");
    hilo_ = std::thread([this] { alimentar(); });
  }
  ~MicrofonoEnVivo() {
    fin_ = true;
    hilo_.join();
    ::close(fd_);
  }
  // Says `voz` (raw 16 kHz mono signed 16-bit) from now on.
  void decir(const std::string& voz) {
    std::vector<float> m(voz.size() / 2);
    for (size_t i = 0; i < m.size(); ++i) {
      int16_t v = static_cast<int16_t>(static_cast<unsigned char>(voz[2 * i]) |
                                       static_cast<unsigned char>(voz[2 * i + 1]) << 8);
      m[i] = static_cast<float>(v) / 32768.0f;
    }
    // The speech ends at its last sample above -40 dBFS (espeak-ng adds silence after it).
    size_t ultimo = 0;
    for (size_t i = 0; i < m.size(); ++i)
      if (std::abs(m[i]) > 0.01f) ultimo = i + 1;
    std::lock_guard<std::mutex> lk(m_);
    pendiente_ = std::move(m);
    pos_ = 0;
    ultimo_ = ultimo;
    fin_de_voz_.reset();
  }
  // When the last sample of the question went in (absent while it is being said).
  std::optional<Reloj::time_point> fin_de_voz() {
    std::lock_guard<std::mutex> lk(m_);
    return fin_de_voz_;
  }

 private:
  void alimentar() {
    constexpr size_t kPaso = 160;  // 10 ms
    std::vector<float> bloque(kPaso);
    auto siguiente = Reloj::now();
    while (!fin_) {
      {
        std::lock_guard<std::mutex> lk(m_);
        std::fill(bloque.begin(), bloque.end(), 0.0f);
        const size_t n = std::min(kPaso, pendiente_.size() - pos_);
        std::copy_n(pendiente_.begin() + static_cast<std::ptrdiff_t>(pos_), n, bloque.begin());
        if (n > 0 && pos_ < ultimo_ && pos_ + n >= ultimo_) fin_de_voz_ = Reloj::now();
        pos_ += n;
      }
      [[maybe_unused]] ssize_t w = ::write(fd_, bloque.data(), bloque.size() * sizeof(float));
      siguiente += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(siguiente);
    }
  }
  int fd_ = -1;
  std::atomic<bool> fin_{false};
  std::mutex m_;
  std::vector<float> pendiente_;
  size_t pos_ = 0;
  size_t ultimo_ = 0;  // one past the last sample of the speech itself
  std::optional<Reloj::time_point> fin_de_voz_;
  std::thread hilo_;
};

// The capture file named in the virtual devices' configuration.
std::filesystem::path archivo_microfono(const std::filesystem::path& config) {
  std::string conf = test::leer(config);
  auto p = conf.find("infile \"");
  if (p == std::string::npos) throw std::runtime_error("no infile in " + config.string());
  p += 8;
  return conf.substr(p, conf.find('"', p) - p);
}

// The program with the Enter key, the microphone and the real-time output.
struct EntornoVoz {
  test::CarpetaTemporal tmp{"kelo-bench-flujo"};
  fakes::FakeOpenAI ai;
  std::string voz;
  std::unique_ptr<test::AlsaVirtual> alsa;
  std::unique_ptr<MicrofonoEnVivo> mic;
  std::unique_ptr<test::ProcesoKelo> kelo;
  std::string error;

  EntornoVoz() {
    voz = test::voz_espeak_raw16k(kPregunta, 0.0, &error);
    if (voz.empty()) return;
    alsa = std::make_unique<test::AlsaVirtual>(tmp.ruta() / "alsa", std::string(), true);
    mic = std::make_unique<MicrofonoEnVivo>(archivo_microfono(alsa->config()));
    ai.start();
    ai.set_delay(fakes::kTranscriptions, kTranscripcion);
    ai.set_chat_stream({.first_token_after = kPrimerToken, .per_token = kPorToken});
    // Short pieces of sound keep each turn short; the first bytes come as the service's.
    ai.set_speech_stream({.first_bytes_after = kPrimerosBytesVoz, .pace = 4, .seconds = 0.4});
    ai.set_default_chat("{}");
    ai.set_default_transcription(kPregunta);
    test::OpcionesKelo op;
    op.config = test::config_prueba(ai.api_key());
    op.openai_base_url = ai.base_url();
    op.entorno["ALSA_CONFIG_PATH"] = alsa->config().string();
    kelo = std::make_unique<test::ProcesoKelo>(op);
    kelo->iniciar();
    if (!kelo->esperar_linea("Pulsa ENTER para hablar con KELO por micrófono...", 60))
      error = "the program did not come up:\n" + kelo->salida();
  }
};

EntornoVoz& entorno_voz() {
  static EntornoVoz e;
  return e;
}

void BM_FinDeVozHastaAudio(benchmark::State& state) {
  EntornoVoz& e = entorno_voz();
  if (!e.error.empty()) return state.SkipWithError(e.error.c_str());
  const std::string kEscuchando = "🎤 KELO escuchando...";
  const std::string kFinTurno = "--- Fin de turno de KELO ---";
  for (auto _ : state) {
    e.ai.push_chat(kRespuesta60);
    const size_t escuchas = e.kelo->contar(kEscuchando);
    const size_t turnos = e.kelo->contar(kFinTurno);
    const size_t memoria = e.ai.requests("/chat/completions").size() + 2;
    e.kelo->escribir_stdin("\n");
    if (!esperar_vez(*e.kelo, kEscuchando, escuchas))
      return state.SkipWithError(("the recording did not start:\n" + e.kelo->salida()).c_str());
    const size_t antes = e.alsa->bytes_reproducidos();
    e.mic->decir(e.voz);
    const auto limite = Reloj::now() + kEspera;
    while (e.alsa->bytes_reproducidos() <= antes && Reloj::now() < limite)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto t_audio = Reloj::now();
    const auto t_fin = e.mic->fin_de_voz();
    if (e.alsa->bytes_reproducidos() <= antes || !t_fin) return state.SkipWithError("no sound came out");
    state.SetIterationTime(std::chrono::duration<double>(t_audio - *t_fin).count());
    if (!esperar_vez(*e.kelo, kFinTurno, turnos) || !e.ai.wait_for_requests("/chat/completions", memoria, kEspera))
      return state.SkipWithError(("the turn did not end:\n" + e.kelo->salida()).c_str());
  }
}

void BM_SumaLatencias(benchmark::State& state) {
  for (auto _ : state)
    state.SetIterationTime(std::chrono::duration<double>(kTranscripcion + kPrimerToken + kPrimerosBytesVoz).count());
}

// The program with Telegram and MQTT, every chat call 400 ms, answers that take 3 s to say.
struct EntornoTurnos {
  test::CarpetaTemporal tmp{"kelo-bench-turnos"};
  fakes::FakeOpenAI ai;
  fakes::FakeTelegram tg;
  fakes::Mosquitto broker;
  std::unique_ptr<fakes::MqttTestClient> mqtt;
  std::unique_ptr<test::AlsaVirtual> alsa;
  std::unique_ptr<test::ProcesoKelo> kelo;
  std::string error;

  EntornoTurnos() {
    alsa = std::make_unique<test::AlsaVirtual>(tmp.ruta() / "alsa", std::string(), true);
    ai.start();
    ai.set_delay(fakes::kChat, kLlamada);
    ai.set_default_chat("La respuesta a tu pregunta es corta.");
    ai.set_speech_stream({.seconds = 3.0});
    tg.start();
    error = bench::iniciar_mqtt(broker, mqtt, kTema + "/#");
    if (!error.empty()) return;
    test::OpcionesKelo op = bench::opciones_kelo(ai, broker, kTema, &tg);
    op.entorno["ALSA_CONFIG_PATH"] = alsa->config().string();
    kelo = std::make_unique<test::ProcesoKelo>(op);
    kelo->iniciar();
    if (!mqtt->wait_for([](const fakes::MqttMessage& m) { return es_estado(m, "online"); }, kEspera) ||
        !kelo->esperar_linea("📲 Hilo de Telegram iniciado.", 60))
      error = "the program did not come online:\n" + kelo->salida();
  }

  // Sends a command and waits until its answer is being spoken and its memory update is
  // over (the turn's two chat calls were answered).
  bool hablando_con_memoria_al_dia(int i) {
    const size_t antes = ai.requests("/chat/completions").size();
    mqtt->clear();
    mqtt->publish(kTema + "/cmd", "¿cuál es la respuesta número " + std::to_string(i) + "?");
    return mqtt->wait_for([](const fakes::MqttMessage& m) { return es_estado(m, "hablando"); }, kEspera) &&
           ai.wait_for_requests("/chat/completions", antes + 2, kEspera);
  }
  bool fin_de_turno(size_t turnos) { return esperar_vez(*kelo, "--- Fin de turno de KELO ---", turnos); }
};

EntornoTurnos& entorno_turnos() {
  static EntornoTurnos e;
  return e;
}

void BM_TelegramDuranteVoz(benchmark::State& state) {
  EntornoTurnos& e = entorno_turnos();
  if (!e.error.empty()) return state.SkipWithError(e.error.c_str());
  int i = 0;
  for (auto _ : state) {
    const size_t turnos = e.kelo->contar("--- Fin de turno de KELO ---");
    if (!e.hablando_con_memoria_al_dia(++i))
      return state.SkipWithError(("the spoken turn did not start:\n" + e.kelo->salida()).c_str());
    const size_t antes = e.ai.requests("/chat/completions").size();
    const size_t enviados = e.tg.sent("sendMessage").size();
    const size_t audios = e.tg.sent("sendAudio").size();
    const auto t0 = Reloj::now();
    e.tg.push_text(42, "¿y la respuesta número " + std::to_string(i) + "?");
    bool enviado = e.tg.wait_for_sent("sendMessage", enviados + 1, kEspera);
    state.SetIterationTime(std::chrono::duration<double>(Reloj::now() - t0).count());
    if (!enviado || !e.tg.wait_for_sent("sendAudio", audios + 1, kEspera) || !e.fin_de_turno(turnos) ||
        !e.ai.wait_for_requests("/chat/completions", antes + 2, kEspera))
      return state.SkipWithError(("the message was not answered:\n" + e.kelo->salida()).c_str());
  }
}

void BM_HablandoTrasTurno(benchmark::State& state) {
  EntornoTurnos& e = entorno_turnos();
  if (!e.error.empty()) return state.SkipWithError(e.error.c_str());
  int i = 1000;
  for (auto _ : state) {
    const size_t turnos = e.kelo->contar("--- Fin de turno de KELO ---");
    if (!e.hablando_con_memoria_al_dia(++i) || !e.fin_de_turno(turnos))
      return state.SkipWithError(("the first turn did not end:\n" + e.kelo->salida()).c_str());
    // The turn's closing pause (0.2 s) is let pass, untimed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const size_t antes = e.ai.requests("/chat/completions").size();
    e.mqtt->clear();
    const auto t0 = Reloj::now();
    e.mqtt->publish(kTema + "/cmd", "¿y la número " + std::to_string(i) + "?");
    bool hablando =
        e.mqtt->wait_for([](const fakes::MqttMessage& m) { return es_estado(m, "hablando"); }, kEspera).has_value();
    state.SetIterationTime(std::chrono::duration<double>(Reloj::now() - t0).count());
    if (!hablando || !e.fin_de_turno(turnos + 1) || !e.ai.wait_for_requests("/chat/completions", antes + 2, kEspera))
      return state.SkipWithError(("the second turn did not end:\n" + e.kelo->salida()).c_str());
  }
}

void BM_LlamadaModelo(benchmark::State& state) {
  EntornoTurnos& e = entorno_turnos();
  if (!e.error.empty()) return state.SkipWithError(e.error.c_str());
  bench::medir_llamada_chat(state, e.ai);
}

}  // namespace

BENCHMARK(BM_FinDeVozHastaAudio)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SumaLatencias)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TelegramDuranteVoz)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HablandoTrasTurno)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LlamadaModelo)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
