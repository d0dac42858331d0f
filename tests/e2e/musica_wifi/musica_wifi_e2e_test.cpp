// The real binary driven over MQTT: music played by the real VLC (headless stand-in
// beside the program) and a Wi-Fi relay board stand-in switched by a spoken command.
#include <gtest/gtest.h>

#include <fstream>

#include "integration/audio_y_volumen/alsa_virtual.h"
#include "support/prueba_e2e.h"
#include "unit/devices/dispositivo_falso.h"
#include "unit/musica_kelo/vlc_prueba.h"
#include "util/texto.h"

using kelo::test::OpcionesKelo;
using kelo::test::ProcesoKelo;
using kelo::util::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace vlc = kelo::test::vlc;

namespace {

// The broker, the OpenAI fake and MQTT under "kelo/casa"; requests go in over MQTT.
class MusicaWifiE2E : public kelo::test::PruebaE2E {
 protected:
  // Starts kelo and waits until it answers over MQTT.
  ::testing::AssertionResult arrancar(ProcesoKelo& kelo) {
    if (auto r = PruebaE2E::arrancar(kelo); !r) return r;
    if (!kelo.esperar_linea("(No hay Arduino/ESP32 conectado", 30))
      return ::testing::AssertionFailure() << kelo.salida();
    return ::testing::AssertionSuccess();
  }

  kelo::test::CarpetaTemporal tmp_{"kelo-musica-wifi-e2e"};
};

// Looks at the player on a connection of our own (the Lua RC module takes several).
bool esperar_vlc(const std::string& estado, const std::string& archivo, std::string& ultima) {
  bool ok = false;
  ultima = vlc::esperar_estado(
      [&](const std::string& r) {
        return kelo::util::contiene(r, "( state " + estado + " )") &&
               (archivo.empty() || kelo::util::contiene(r, "/" + archivo + " )"));
      },
      ok, "( state ");
  return ok;
}

TEST_F(MusicaWifiE2E, FolderPlaysInTheRealPlayerAndObeysPauseContinueNext) {
  vlc::CerrojoPuerto cerrojo;
  // The replies are spoken on a virtual sound card: the music commands go on only after
  // the reply was spoken.
  kelo::test::AlsaVirtual alsa(tmp_.ruta() / "alsa", "");
  fs::path base;
  OpcionesKelo op = opciones();
  op.entorno["ALSA_CONFIG_PATH"] = alsa.config().string();
  op.preparar = [&](const fs::path& b) {
    base = b;
    vlc::instalar_envoltorio(b);
    for (auto [ruta, hz] : std::vector<std::pair<const char*, int>>{
             {"rock/b.mp3", 660}, {"rock/a.mp3", 440}, {"rock/sub/c.mp3", 550}, {"rock clasico/0.mp3", 330}})
      ASSERT_TRUE(vlc::hacer_mp3(b / "musica" / ruta, hz));
    for (const auto& d :
         {b / "musica", b / "musica" / "rock", b / "musica" / "rock" / "sub", b / "musica" / "rock clasico"})
      fs::permissions(d, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
  };
  ProcesoKelo kelo(op);
  ASSERT_TRUE(arrancar(kelo));
  ASSERT_TRUE(kelo.esperar_linea("[MÚSICA] 4 canciones encontradas en")) << kelo.salida();

  EXPECT_EQ(pedir(kelo, "pon la carpeta rock"), "Reproduciendo la carpeta 'rock' en tu computadora.");
  auto l = vlc::lanzamientos(base);
  ASSERT_EQ(l.size(), 1u) << kelo.salida();
  fs::path rock = base / "musica" / "rock";
  EXPECT_EQ(l[0],
            (std::vector<std::string>{"--extraintf", "rc", "--rc-host", "127.0.0.1:4212", (rock / "a.mp3").string(),
                                      (rock / "b.mp3").string(), (rock / "sub" / "c.mp3").string()}));
  std::string estado;
  EXPECT_TRUE(esperar_vlc("playing", "a.mp3", estado)) << estado;

  EXPECT_EQ(pedir(kelo, "pausa"), "Música en pausa.");
  EXPECT_TRUE(esperar_vlc("paused", "a.mp3", estado)) << estado;

  EXPECT_EQ(pedir(kelo, "continua"), "Continuando la música.");
  EXPECT_TRUE(esperar_vlc("playing", "a.mp3", estado)) << estado << kelo.salida();

  EXPECT_EQ(pedir(kelo, "siguiente"), "Reproduciendo la siguiente pista.");
  EXPECT_TRUE(esperar_vlc("playing", "b.mp3", estado)) << estado << kelo.salida();

  EXPECT_EQ(vlc::lanzamientos(base).size(), 1u);  // the same player all along
  vlc::matar_todos(base);
}

TEST_F(MusicaWifiE2E, SpokenCommandSwitchesTheRegisteredDevice) {
  kelo::test::DispositivoFalso dispositivo;
  if (!dispositivo.iniciar()) GTEST_SKIP() << "cannot bind port 80 on a loopback address here";
  OpcionesKelo op = opciones();
  op.preparar = [&](const fs::path& b) {
    json reg = {{"devices",
                 {{"aa:bb:cc:dd:ee:ff",
                   {{"name", "lámpara de la sala"}, {"ip", dispositivo.ip()}, {"mac", "aa:bb:cc:dd:ee:ff"}}}}}};
    std::ofstream(b / "dispositivos_wifi.json") << kelo::util::dump_python(reg, 2);
  };
  ProcesoKelo kelo(op);
  ASSERT_TRUE(arrancar(kelo));

  EXPECT_EQ(pedir(kelo, "enciende la lámpara de la sala"), "Encendido lámpara de la sala.");
  auto p = dispositivo.peticiones();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].path, "/kelo");
  EXPECT_EQ(p[0].cmd(), "ON");
  EXPECT_FALSE(p[0].tiene_ch());

  dispositivo.responder_con(204);
  EXPECT_EQ(pedir(kelo, "apaga la lámpara de la sala"), "No pude comunicarme con lámpara de la sala.");
  p = dispositivo.peticiones();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[1].cmd(), "OFF");
}

}  // namespace
