// Pausing and resuming other players, and the master volume, against the fake
// playerctl / pactl / amixer programs (they log their calls and answer from a script).
#include "audio_y_volumen/musica_volumen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "unit/audio_y_volumen/comun.h"
#include "util/sync.h"
#include "util/texto.h"

namespace kelo::audio_y_volumen {
namespace {

namespace fs = std::filesystem;
using test::CarpetaDeTrabajo;
using test::Consola;
using test::escribir;
using test::leer;

const char* const kPactlMitad =
    "Volume: front-left: 32768 /  50% / -18.06 dB,   front-right: 32768 /  50% / -18.06 dB\n"
    "        balance 0.00\n";
// The raw 19661 / 65536 is slightly over 0.3, so the exact 0.30 expected below matches the printed
// percentage. The "Mono:" line carries no level and has to be passed over.
const char* const kAmixer30 =
    "Simple mixer control 'Master',0\n  Capabilities: pvolume pswitch\n  Playback channels: Front Left - Front Right\n"
    "  Limits: Playback 0 - 65536\n  Mono:\n  Front Left: Playback 19661 [30%] [on]\n"
    "  Front Right: Playback 19661 [30%] [on]\n";

// Puts the fake programs first on the PATH and gives them the test's folder, where guion() leaves
// their answers and calls.log collects what they were asked. PATH, the own player, the pause mark
// and the saved volume belong to the whole process, hence the clean-up on both sides of a test.
class ProgramasFalsos : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string because later setenv calls may invalidate what getenv returned.
    path_anterior_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    fakebin_ = fs::path(KELO_SOURCE_DIR) / "tests" / "fixtures" / "fakebin";
    ::setenv("PATH", (fakebin_.string() + ":" + path_anterior_).c_str(), 1);
    ::setenv("KELO_FAKEBIN_LOG", (dir.ruta() / "calls.log").c_str(), 1);
    ::setenv("KELO_FAKEBIN_DIR", dir.ruta().c_str(), 1);
    fijar_reproductor_propio(nullptr);  // no music player of our own
    // Every test starts with nothing paused and nothing saved.
    cancelar_reanudacion_musica();
    while (volumen_previo()) restaurar_volumen();
    // Last, because the clean-up above may itself run the fakes and write to the console; the
    // tests count from zero.
    fs::remove(dir.ruta() / "calls.log");
    consola.limpiar();
  }
  void TearDown() override {
    // Drops the test's player so that it does not serve the next test. Putting PATH back also
    // undoes sin_playerctl().
    fijar_reproductor_propio(nullptr);
    ::setenv("PATH", path_anterior_.c_str(), 1);
    ::unsetenv("KELO_FAKEBIN_LOG");
    ::unsetenv("KELO_FAKEBIN_DIR");
  }
  // Sets what a fake program prints and its exit code. A later call for the same program
  // overwrites both files.
  void guion(const std::string& programa, const std::string& salida, int rc = 0) {
    escribir(dir.ruta() / (programa + ".out"), salida);
    escribir(dir.ruta() / (programa + ".rc"), std::to_string(rc));
  }
  std::vector<std::string> llamadas() const {
    std::vector<std::string> v;
    // The log separates arguments with tabs; blanks make the expected lines readable. The piece
    // after the last line break is empty and dropped.
    for (const auto& l : util::dividir(leer(dir.ruta() / "calls.log"), "\n"))
      if (!l.empty()) v.push_back(util::reemplazar_todo(l, "\t", " "));
    return v;
  }
  size_t llamadas_a(const std::string& linea) const {
    size_t n = 0;
    // Compares whole lines, so other playerctl calls, such as a status query, do not count as key
    // presses.
    for (const auto& l : llamadas()) n += l == linea;
    return n;
  }
  // A PATH that has no playerctl at all.
  void sin_playerctl() { ::setenv("PATH", "/nonexistent-kelo", 1); }

  CarpetaDeTrabajo dir{"kelo-audio"};
  Consola consola;
  std::string path_anterior_;
  fs::path fakebin_;
};

using MusicaExterna = ProgramasFalsos;

TEST_F(MusicaExterna, DosPausasSeguidasEnvianUnaSolaTecla) {
  // The script says "Playing" for both calls, so only the pause mark can hold back the second key
  // press. Sent twice, the toggle would start the music again.
  guion("playerctl", "Playing\n");
  pausar_musica_externa();
  pausar_musica_externa();
  EXPECT_EQ(llamadas_a("playerctl play-pause"), 1u);
  EXPECT_EQ(consola.contar("[MUSICA] Pausa solicitada para musica externa."), 1u);
  EXPECT_TRUE(musica_pausada_por_kelo());

  // The resume looks at the player too, so the script must now say it is paused. Two presses in
  // total: one for the pause, one for the first resume, which clears the mark.
  guion("playerctl", "Paused\n");
  reanudar_musica_externa();
  reanudar_musica_externa();
  EXPECT_EQ(llamadas_a("playerctl play-pause"), 2u);
  EXPECT_EQ(consola.contar("[MUSICA] Reanudacion solicitada para musica externa."), 1u);
  EXPECT_FALSE(musica_pausada_por_kelo());
}

// A player that the user paused must stay paused. Without the mark the resume does not even query
// playerctl.
TEST_F(MusicaExterna, ReanudarSinPausaPreviaNoEnviaNada) {
  guion("playerctl", "Paused\n");
  reanudar_musica_externa();
  EXPECT_TRUE(llamadas().empty());
  EXPECT_TRUE(consola.lineas().empty());
}

TEST_F(MusicaExterna, UnReproductorEnPausaNoSeArranca) {
  // The Play/Pause toggle would start a paused player: nothing is sent, nothing to resume.
  guion("playerctl", "Paused\n");
  pausar_musica_externa();
  EXPECT_EQ(llamadas_a("playerctl play-pause"), 0u);
  EXPECT_FALSE(musica_pausada_por_kelo());
  // No player and exit code 1 count the same as a paused one: no key, no mark and no console line.
  guion("playerctl", "No players found\n", 1);
  pausar_musica_externa();
  EXPECT_EQ(llamadas_a("playerctl play-pause"), 0u);
  EXPECT_FALSE(musica_pausada_por_kelo());
  EXPECT_EQ(consola.contar("[MUSICA]"), 0u);
}

TEST_F(MusicaExterna, ReanudarCuandoYaNoHayNadaQueReanudar) {
  guion("playerctl", "Playing\n");
  pausar_musica_externa();
  // The user closed the player meanwhile: the pause is forgotten without a key press, so
  // that the next turn's pause works again.
  guion("playerctl", "No players found\n", 1);
  reanudar_musica_externa();
  EXPECT_FALSE(musica_pausada_por_kelo());
  // The one press is the pause's own.
  EXPECT_EQ(llamadas_a("playerctl play-pause"), 1u);
}

TEST_F(MusicaExterna, CancelarEvitaLaReanudacion) {
  guion("playerctl", "Playing\n");
  pausar_musica_externa();
  cancelar_reanudacion_musica();
  EXPECT_EQ(consola.contar("[MUSICA] Se omitira la reanudacion automatica."), 1u);
  guion("playerctl", "Paused\n");
  // The player is paused and could be resumed, but cancelling removed the mark, so the count stays
  // at the pause's single press.
  reanudar_musica_externa();
  EXPECT_EQ(llamadas_a("playerctl play-pause"), 1u);
  cancelar_reanudacion_musica();  // nothing paused: silent
  EXPECT_EQ(consola.contar("[MUSICA] Se omitira la reanudacion automatica."), 1u);
}

TEST_F(MusicaExterna, SinControlDeMediosSeAvisaYNoSeMarca) {
  // The failure must not leave a mark, or a later resume would press the toggle for a pause that
  // never happened.
  sin_playerctl();
  pausar_musica_externa();
  EXPECT_FALSE(musica_pausada_por_kelo());
  EXPECT_EQ(consola.contar("[MUSICA] Error enviando Reproducir/Pausa: playerctl: "), 1u);
}

TEST_F(MusicaExterna, UnaReanudacionFallidaSeReintenta) {
  guion("playerctl", "Playing\n");
  pausar_musica_externa();
  // Kept as a copy, since sin_playerctl() replaces the variable.
  std::string path = std::getenv("PATH");
  sin_playerctl();
  reanudar_musica_externa();
  // The mark survives a failed resume, which is what lets the second try send the key once
  // playerctl can be found again.
  EXPECT_TRUE(musica_pausada_por_kelo());
  EXPECT_EQ(consola.contar("[MUSICA] Reanudacion solicitada"), 0u);
  ::setenv("PATH", path.c_str(), 1);
  guion("playerctl", "Paused\n");
  reanudar_musica_externa();
  EXPECT_FALSE(musica_pausada_por_kelo());
  EXPECT_EQ(llamadas_a("playerctl play-pause"), 2u);
}

// The own player: whether it runs and whether it takes the command, as each case sets.
struct VlcFalso : ReproductorPropio {
  bool corre = true, acepta_pausa = true;
  int pausas = 0, continuaciones = 0;
  bool activo() override { return corre; }
  // Counts the call first, then answers with acepta_pausa, so a refused pause is counted as well.
  bool pausar() override { return ++pausas, acepta_pausa; }
  bool continuar() override { return ++continuaciones, true; }
};

TEST_F(MusicaExterna, ElReproductorPropioVaPrimero) {
  auto vlc = std::make_shared<VlcFalso>();
  fijar_reproductor_propio(vlc);
  const int& pausas = vlc->pausas;
  const int& continuaciones = vlc->continuaciones;
  guion("playerctl", "Playing\n");
  pausar_musica_externa();
  // Pause and resume both stay with the own player: playerctl is not run at all, though its script
  // says something is playing.
  reanudar_musica_externa();
  EXPECT_EQ(pausas, 1);
  EXPECT_EQ(continuaciones, 1);
  EXPECT_TRUE(llamadas().empty());

  // The own player does not take the command: the media key is used instead.
  vlc->acepta_pausa = false;
  // The resume above cleared the mark, so this pause is tried again. The own player is asked first
  // (second call), refuses, and the key follows.
  pausar_musica_externa();
  EXPECT_EQ(pausas, 2);
  EXPECT_EQ(llamadas_a("playerctl play-pause"), 1u);
  EXPECT_TRUE(musica_pausada_por_kelo());

  // Not running: straight to the media key.
  vlc->corre = false;
  guion("playerctl", "Paused\n");
  reanudar_musica_externa();
  // Still 1: a player that is not running is not asked to continue.
  EXPECT_EQ(continuaciones, 1);
  EXPECT_EQ(llamadas_a("playerctl play-pause"), 2u);
}

// A player whose pause answers only when the test lets it, and which notes the order of
// what it was asked.
struct ReproductorLento : ReproductorPropio {
  // en_pausa tells the test that the pause has begun; soltar holds it there until the test lets
  // go.
  util::Evento en_pausa, soltar;
  std::mutex m;
  std::vector<std::string> orden;
  void anotar(const std::string& s) {
    std::lock_guard<std::mutex> lk(m);
    orden.push_back(s);
  }
  bool activo() override { return true; }
  bool pausar() override {
    en_pausa.set();
    soltar.wait();
    // Noted only once released, so anything that did not wait for the pause would come before it
    // in orden.
    anotar("pausa");
    return true;
  }
  bool continuar() override {
    anotar("continuar");
    return true;
  }
};

TEST_F(MusicaExterna, UnaPausaEnParaleloSeCumpleAntesDeLoQueSigue) {
  auto vlc = std::make_shared<ReproductorLento>();
  fijar_reproductor_propio(vlc);
  // Declared before al_salir on purpose. Locals are destroyed in reverse, so the player is
  // released first; a future from std::async blocks until its task ends, and a failed ASSERT would
  // otherwise hang here.
  std::future<void> pedir, sonido, reanudar;
  // Whatever happens, the player answers before the test leaves (and the futures end).
  struct AlSalir {
    ReproductorLento& r;
    ~AlSalir() { r.soltar.set(); }
  } al_salir{*vlc};
  // The caller goes on while the player is still pausing.
  pedir = std::async(std::launch::async, [] { pausar_musica_externa_en_paralelo(); });
  // The request returns although soltar is not set yet, which shows that the caller is not held.
  // The time limit turns a hang into a failure.
  ASSERT_EQ(pedir.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Makes sure the pause is under way before anything that should wait for it is started.
  ASSERT_TRUE(vlc->en_pausa.wait(std::chrono::seconds(30)));
  // What comes next waits for it: our sound (esperar_pausa_en_curso) and the resume come
  // after the pause, in either order between them.
  sonido = std::async(std::launch::async, [&vlc] {
    esperar_pausa_en_curso();
    vlc->anotar("sonido");
  });
  reanudar = std::async(std::launch::async, [] { reanudar_musica_externa(); });
  vlc->soltar.set();
  // After both get() calls no task writes to orden any more, so it is read below without the lock.
  sonido.get();
  reanudar.get();
  // Checked with ASSERT because the next lines index orden and compare exactly two remaining
  // entries.
  ASSERT_EQ(vlc->orden.size(), 3u);
  EXPECT_EQ(vlc->orden[0], "pausa");
  EXPECT_TRUE(std::is_permutation(vlc->orden.begin() + 1, vlc->orden.end(),
                                  std::vector<std::string>{"sonido", "continuar"}.begin()));
  EXPECT_EQ(consola.contar("[MUSICA] Pausa solicitada para musica externa."), 1u);
  EXPECT_EQ(consola.contar("[MUSICA] Reanudacion solicitada para musica externa."), 1u);
  EXPECT_FALSE(musica_pausada_por_kelo());
  EXPECT_TRUE(llamadas().empty());
}

using Volumen = ProgramasFalsos;

TEST_F(Volumen, LeerConPactlYConAmixerComoRespaldo) {
  guion("pactl", kPactlMitad);
  // value_or(-1) makes a missing level fail the comparison instead of reading an empty optional.
  EXPECT_DOUBLE_EQ(obtener_volumen_maestro().value_or(-1), 0.5);
  EXPECT_EQ(llamadas_a("pactl get-sink-volume @DEFAULT_SINK@"), 1u);

  // A failing pactl sends the reading to amixer.
  guion("pactl", "Connection failure: Connection refused\n", 1);
  guion("amixer", kAmixer30);
  EXPECT_DOUBLE_EQ(obtener_volumen_maestro().value_or(-1), 0.30);
  EXPECT_EQ(llamadas_a("amixer get Master"), 1u);

  // Now both programs fail: the result is empty and the console says that there is no control.
  guion("amixer", "amixer: Unable to find simple control 'Master',0\n", 1);
  EXPECT_FALSE(obtener_volumen_maestro().has_value());
  EXPECT_EQ(consola.contar("[VOL] No se pudo obtener el control de volumen: "), 1u);

  // Here pactl succeeds but its text holds no level, which gets its own message, distinct from
  // having no control.
  guion("pactl", "algo inesperado\n");
  EXPECT_FALSE(obtener_volumen_maestro().has_value());
  EXPECT_EQ(consola.contar("[VOL] No se pudo leer el volumen maestro: "), 1u);
}

TEST_F(Volumen, EstablecerRecortaAlRango) {
  guion("pactl", "");
  establecer_volumen_maestro(1.7);
  establecer_volumen_maestro(-0.2);
  establecer_volumen_maestro(0.15);
  // 1.7 is cut to 1 and gives 65536, -0.2 is cut to 0, and 0.15 * 65536 = 9830.4 is sent as 9830.
  EXPECT_EQ(llamadas(), (std::vector<std::string>{"pactl set-sink-volume @DEFAULT_SINK@ 65536",
                                                  "pactl set-sink-volume @DEFAULT_SINK@ 0",
                                                  "pactl set-sink-volume @DEFAULT_SINK@ 9830"}));
  EXPECT_EQ(consola.contar("[VOL] Volumen maestro establecido a 1.00"), 1u);
  EXPECT_EQ(consola.contar("[VOL] Volumen maestro establecido a 0.00"), 1u);
  EXPECT_EQ(consola.contar("[VOL] Volumen maestro establecido a 0.15"), 1u);

  guion("pactl", "", 1);
  guion("amixer", "");
  establecer_volumen_maestro(0.5);
  // The fallback takes a whole percentage, not pactl's 0 to 65536 scale.
  EXPECT_EQ(llamadas_a("amixer -q sset Master 50%"), 1u);

  guion("amixer", "", 1);
  establecer_volumen_maestro(0.5);
  EXPECT_EQ(consola.contar("[VOL] No se pudo obtener el control de volumen: "), 1u);
  // Still the one line from the amixer success above: a level that could not be set is not
  // announced as set.
  EXPECT_EQ(consola.contar("[VOL] Volumen maestro establecido a 0.50"), 1u);
}

TEST_F(Volumen, BajarYRestaurarUnaVez) {
  restaurar_volumen();  // nothing saved: nothing done
  EXPECT_TRUE(llamadas().empty());

  guion("pactl", kPactlMitad);
  bajar_volumen_para_escuchar();
  EXPECT_EQ(consola.contar("[VOL] Bajando volumen de 0.50 a 0.15 para escuchar."), 1u);
  EXPECT_EQ(llamadas_a("pactl set-sink-volume @DEFAULT_SINK@ 9830"), 1u);
  // A second call keeps the level saved first (the device now says 15 %).
  guion("pactl", "Volume: mono: 9830 /  15% / -49.44 dB\n");
  // Saving again would store 0.15 as the user's level, and the restore would then leave the sound
  // low.
  bajar_volumen_para_escuchar();
  EXPECT_EQ(volumen_previo(), std::optional<double>(0.5));
  EXPECT_EQ(consola.contar("[VOL] Bajando volumen"), 1u);

  restaurar_volumen();
  // The saved 0.5 goes back as 0.5 * 65536 = 32768.
  EXPECT_EQ(llamadas_a("pactl set-sink-volume @DEFAULT_SINK@ 32768"), 1u);
  EXPECT_EQ(consola.contar("[VOL] Volumen restaurado a 0.50"), 1u);
  // The first restore used up the saved level, so a repeat cannot override a volume the user has
  // chosen since.
  restaurar_volumen();
  EXPECT_EQ(consola.contar("[VOL] Volumen restaurado"), 1u);
  EXPECT_FALSE(volumen_previo().has_value());
}

TEST_F(Volumen, BajarSinControlNoGuardaNada) {
  // With no level to read there is nothing to go back to, so neither a saved value nor a console
  // line may appear.
  guion("pactl", "", 1);
  guion("amixer", "", 1);
  bajar_volumen_para_escuchar();
  EXPECT_FALSE(volumen_previo().has_value());
  EXPECT_EQ(consola.contar("[VOL] Bajando"), 0u);
}

}  // namespace
}  // namespace kelo::audio_y_volumen
