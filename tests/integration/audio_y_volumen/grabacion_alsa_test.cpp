// Recording through PortAudio and ALSA: a virtual microphone that says a Spanish sentence
// (espeak-ng) followed by silence, which ends the recording soon after the speech; a machine without any capture
// device, and a sound system whose start-up hangs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "audio_y_volumen/grabacion.h"
#include "audio_y_volumen/portaudio.h"
#include "audio_y_volumen/reproduccion.h"
#include "integration/audio_y_volumen/alsa_virtual.h"
#include "unit/audio_y_volumen/comun.h"

namespace kelo::audio_y_volumen {
namespace {

using test::CarpetaDeTrabajo;
using test::Consola;
using namespace std::chrono_literals;

std::vector<int16_t> a_muestras(const std::string& raw) {
  std::vector<int16_t> v(raw.size() / 2);
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<int16_t>(static_cast<uint8_t>(raw[2 * i]) | (static_cast<uint8_t>(raw[2 * i + 1]) << 8));
  return v;
}

TEST(GrabacionAlsa, MicrofonoVirtualHastaElSilencio) {
  CarpetaDeTrabajo dir{"kelo-audio"};
  Consola consola;
  std::string error;
  std::string voz = test::voz_espeak_raw16k("hola kelo, ¿qué hora es?", 7.0, &error);
  ASSERT_FALSE(voz.empty()) << error;
  test::AlsaVirtual alsa(dir.ruta() / "alsa", voz);
  alsa.activar();

  iniciar_ciclo_grabacion();
  ASSERT_TRUE(grabar_audio());
  EXPECT_FALSE(obtener_ultimo_error_audio().has_value());
  EXPECT_EQ(consola.contar("🤫 Silencio detectado, deteniendo grabación."), 1u);

  auto w = test_audio::leer_wav(AUDIO_ENTRADA);
  ASSERT_EQ(w.frecuencia, 16000);
  ASSERT_EQ(w.canales, 1);
  // The speech, and 0.3 s of the silence after it (measured from where the detector heard
  // the speech end, within 0.1 s of its last loud sample): the recording ended within
  // 0.9 s of the speech's end, not 17 quiet chunks later.
  auto original = a_muestras(voz);
  size_t fin_voz = 0;
  for (size_t i = 0; i < original.size(); ++i)
    if (std::abs(static_cast<int>(original[i])) >= 650) fin_voz = i + 1;
  ASSERT_GT(fin_voz, 0u);
  EXPECT_GE(w.muestras.size(), fin_voz);
  EXPECT_LE(w.muestras.size(), fin_voz + static_cast<size_t>((COLA_TRAS_VOZ + 0.1) * SAMPLE_RATE));
  EXPECT_GT(_muestras_leidas(), fin_voz);
  EXPECT_LE(_muestras_leidas(), fin_voz + static_cast<size_t>(0.9 * SAMPLE_RATE));
  // The file holds what the microphone heard (16-bit -> float -> 16-bit loses at most 1).
  ASSERT_LE(w.muestras.size(), original.size());
  size_t distintas = 0;
  for (size_t i = 0; i < w.muestras.size(); ++i)
    if (std::abs(static_cast<int>(w.muestras[i]) - original[i]) > 1) ++distintas;
  EXPECT_EQ(distintas, 0u);
}

TEST(GrabacionAlsa, SinDispositivoDeCapturaNoMic) {
  CarpetaDeTrabajo dir{"kelo-audio"};
  Consola consola;
  ::setenv("ALSA_CONFIG_PATH", test::config_sin_dispositivos().c_str(), 1);
  test::escribir(AUDIO_ENTRADA, "grabacion anterior");
  iniciar_ciclo_grabacion();
  EXPECT_FALSE(grabar_audio());
  EXPECT_EQ(obtener_ultimo_error_audio(), std::optional<std::string>("no_mic"));
  EXPECT_EQ(consola.contar("⚠️ No hay micrófono conectado."), 1u);
  EXPECT_EQ(test::leer(AUDIO_ENTRADA), "grabacion anterior");
  // Even with the manual stop already set, a missing device is reported as such.
  marcar_fin_grabacion_por_boton();
  EXPECT_FALSE(grabar_audio());
  EXPECT_EQ(obtener_ultimo_error_audio(), std::optional<std::string>("no_mic"));
  // The beep has no output device either: it does nothing and returns.
  beep_boton();
}

// The audio library's start-up hangs (a device whose opening never ends): whoever needs
// sound waits at most for the start-up's time limit, once; then everything goes on without
// sound, said once. When the start-up ends after all, there is sound again.
TEST(GrabacionAlsa, UnInicioQueNoTerminaSeDejaAtrasYElSonidoVuelveSiTermina) {
  CarpetaDeTrabajo dir{"kelo-audio"};
  Consola consola;
  const auto conf = test::config_inicio_colgado(dir.ruta() / "colgado");
  ::setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  ::unsetenv("JACK_NO_START_SERVER");
  iniciar_audio(std::chrono::milliseconds(300));
  EXPECT_STREQ(std::getenv("JACK_NO_START_SERVER"), "1");

  beep_boton();  // never waits for the library
  const std::string sin_sonido =
      "⚠️ [AUDIO] El sistema de sonido no respondió al iniciarse; KELO sigue sin sonido.";
  for (int vez = 0; vez < 2; ++vez) {
    iniciar_ciclo_grabacion();
    EXPECT_FALSE(grabar_audio());
    EXPECT_EQ(obtener_ultimo_error_audio(), std::optional<std::string>("no_mic"));
    beep_boton();
  }
  EXPECT_EQ(consola.contar(sin_sonido), 1u);
  EXPECT_EQ(consola.contar("⚠️ No hay micrófono conectado."), 2u);
  EXPECT_FALSE(audio_listo());

  // Someone writes to the device at last: its opening, and with it the start-up, go on.
  int fd = ::open((dir.ruta() / "colgado" / "microfono.fifo").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string vuelve = "ℹ️ [AUDIO] El sistema de sonido respondió al fin; vuelve a haber sonido.";
  ASSERT_TRUE(consola.esperar_linea(vuelve, 60s)) << consola.todo();
  ASSERT_EQ(consola.contar(vuelve), 1u);
  EXPECT_TRUE(audio_listo());
  auto r = reproducir(tono(440.0, 0.05));
  r->esperar();
  EXPECT_FALSE(r->reproduciendo());
  EXPECT_EQ(consola.contar(sin_sonido), 1u);
  ::close(fd);
}

// Without a speaker every answer fails to open the output; the device list is made again
// only when the devices or the sound configuration changed, never once per answer (each
// start of the library keeps some memory of the plugins it loaded). A speaker that appears
// is then used at the next answer.
TEST(GrabacionAlsa, SinAltavozLaListaSoloSeRehaceCuandoAlgoCambia) {
  CarpetaDeTrabajo dir{"kelo-audio"};
  ::setenv("ALSA_CONFIG_PATH", test::config_sin_dispositivos().c_str(), 1);
  const FormatoFlujo salida{Direccion::salida, 1, paInt16, 24000.0};
  EXPECT_THROW(abrir_flujo(salida), ErrorPortAudio);
  const size_t listados = _listados_de_dispositivos();
  for (int vez = 0; vez < 3; ++vez) EXPECT_THROW(abrir_flujo(salida), ErrorPortAudio);
  EXPECT_EQ(_listados_de_dispositivos(), listados);

  test::AlsaVirtual altavoz(dir.ruta() / "altavoz", "", false);
  altavoz.activar();
  PaStream* s = abrir_flujo(salida);
  ASSERT_NE(s, nullptr);
  cerrar_flujo(s);
  EXPECT_EQ(_listados_de_dispositivos(), listados + 1);
}

}  // namespace
}  // namespace kelo::audio_y_volumen
