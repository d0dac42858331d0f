// The music player: the real VLC (headless, as the unprivileged user when run as root)
// driven through its RC port with both RC modules, and the fall-backs to the desktop's
// default application and media key (fake xdg-open / playerctl first in PATH).
#include "musica_kelo/reproductor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "support/archivos.h"
#include "support/consola.h"
#include "support/estado_base.h"
#include "support/programas.h"
#include "unit/musica_kelo/vlc_prueba.h"
#include "util/rutas.h"
#include "util/sync.h"
#include "util/texto.h"

namespace kelo::musica_kelo {
namespace {

namespace fs = std::filesystem;
namespace vlc = test::vlc;

using test::leer;

// Environment of one test: a private BASE_DIR, the fake desktop programs first in PATH
// (and, when asked, no real VLC reachable through PATH), console lines collected.
class Entorno : public ::testing::Test {
 protected:
  // Points BASE_DIR at a folder inside tmp_, so a player installed as base_/vlc/vlc belongs to one
  // test. The two KELO_FAKEBIN variables tell the fake programs where to log their calls and where
  // to find the canned output and exit code that a test leaves for them.
  void SetUp() override {
    base_ = tmp_.ruta() / "base";
    fs::create_directories(base_);
    util::fijar_base_dir(base_);
    fake_dir_ = tmp_.ruta() / "fakebin";
    fs::create_directories(fake_dir_);
    setenv("KELO_FAKEBIN_LOG", (fake_dir_ / "calls.log").c_str(), 1);
    setenv("KELO_FAKEBIN_DIR", fake_dir_.c_str(), 1);
    // Copied into a string before the setenv below, which may invalidate the pointer getenv
    // returned. TearDown and the executable lookup test put this value back.
    path_original_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    // The fakes are put before the old PATH rather than replacing it, so xdg-open and playerctl
    // resolve to them while a real VLC further along can still be found. Tests that need it hidden
    // call sin_vlc_en_path.
    setenv("PATH", (test::ruta_fakebin().string() + ":" + path_original_).c_str(), 1);
  }

  // Kills by the pids in base_/vlc/pids.log, so a script that leaves a process running has to
  // write its pid there. The loop then gives vlc_activo up to 2 seconds (100 waits of 0.02) to
  // notice the death before the control socket is closed, so that no player state leaks into the
  // next test of the same process.
  void TearDown() override {
    vlc::matar_todos(base_);
    for (int i = 0; i < 100 && vlc_activo(); ++i) util::dormir(0.02);
    _vlc_cerrar_socket();
    setenv("PATH", path_original_.c_str(), 1);
  }

  // PATH with only the fake programs and what they need, so that no real VLC is found.
  void sin_vlc_en_path() {
    // Builds a folder of links to the fakes and makes it the whole PATH. Call it once per test,
    // since create_symlink throws if the link exists.
    fs::path bin = tmp_.ruta() / "bin";
    fs::create_directories(bin);
    for (const auto& e : fs::directory_iterator(test::ruta_fakebin()))
      fs::create_symlink(e.path(), bin / e.path().filename());
    // These tools are looked up while PATH is still the full one, so this has to come before the
    // setenv that narrows it.
    for (const char* h : {"basename", "cat", "sleep"}) fs::create_symlink(*util::buscar_en_path(h), bin / h);
    setenv("PATH", bin.c_str(), 1);
    ASSERT_FALSE(util::buscar_en_path("vlc"));
  }

  void instalar_script_vlc(const std::string& cuerpo) {
    fs::create_directories(base_ / "vlc");
    fs::path p = base_ / "vlc" / "vlc";
    // The stream is a temporary, closed and flushed at the end of this statement. That matters
    // because Linux refuses to execute a file that is still open for writing.
    std::ofstream(p) << cuerpo;
    fs::permissions(p, fs::perms::owner_all);
  }

  bool tiene_linea(const std::string& l) { return consola_.tiene(l); }
  // One entry per call of a fake program, its name and arguments joined by tabs, as in
  // "playerctl\tnext". Tests compare the whole vector, so an extra call fails them as much as a
  // missing one.
  std::vector<std::string> llamadas() {
    std::vector<std::string> out;
    for (auto& l : util::dividir(leer(fake_dir_ / "calls.log"), "\n"))
      if (!l.empty()) out.push_back(l);
    return out;
  }

  // Members are built in this order and destroyed in reverse, so estado_ is made before the
  // temporary folder and the console and outlives both.
  test::EstadoBaseGuardado estado_;
  test::CarpetaTemporal tmp_{"kelo-reproductor"};
  test::Consola consola_;
  fs::path base_, fake_dir_;
  std::string path_original_;
};

TEST_F(Entorno, CommandLineHasTheRcOptionsThenTheFiles) {
  auto argv = _argumentos_vlc("/opt/vlc/vlc", {"/m/a.mp3", "/m/b.mp3"});
  // The port has to agree with kPuertoRc in vlc_prueba.h, which the independent client of these
  // tests connects to.
  EXPECT_EQ(argv, (std::vector<std::string>{"/opt/vlc/vlc", "--extraintf", "rc", "--rc-host", "127.0.0.1:4212",
                                            "/m/a.mp3", "/m/b.mp3"}));
}

TEST_F(Entorno, PlayerExecutableIsTheOneBesideTheProgramElseVlcOnPath) {
  sin_vlc_en_path();
  // Three situations in turn: no player anywhere gives no path, a file at BASE_DIR/vlc/vlc is
  // chosen, and once that file is gone the lookup falls to PATH. The last is checked only on
  // machines where PATH holds a vlc.
  EXPECT_FALSE(RUTA_REPRODUCTOR_EXTERNO());
  instalar_script_vlc("#!/bin/sh\nexit 0\n");
  EXPECT_EQ(RUTA_REPRODUCTOR_EXTERNO(), base_ / "vlc" / "vlc");
  fs::remove(base_ / "vlc" / "vlc");
  setenv("PATH", path_original_.c_str(), 1);
  if (util::buscar_en_path("vlc")) {
    EXPECT_EQ(RUTA_REPRODUCTOR_EXTERNO(), util::buscar_en_path("vlc"));
  }
}

TEST(InterpretarEstado, BothRcModules) {
  struct Caso {
    const char* respuesta;
    EstadoVlc estado;
    ModuloRc modulo;
  };
  // The lua module is told by its "( state ... )" line, even behind a start-up banner, and the
  // classic one by "status change:" or "status: returned". A classic pause may show as "pause
  // state" or only as the "Type 'pause' to continue" hint. An answer with just the volume still
  // identifies the classic module but leaves the state unknown, and an empty one leaves both
  // unknown.
  const Caso casos[] = {
      {"( new input: file:///m/a.mp3 )\r\n( audio volume: 0 )\r\n( state playing )\r\n> ", EstadoVlc::reproduciendo,
       ModuloRc::lua},
      {"VLC media player 3.0.24 Vetinari\nCommand Line Interface initialized.\r\n> ( audio volume: 0 )\r\n"
       "( state paused )\r\n> ",
       EstadoVlc::en_pausa, ModuloRc::lua},
      {"( audio volume: 256 )\r\n( state stopped )\r\n> ", EstadoVlc::detenido, ModuloRc::lua},
      {"status change: ( new input: file:///m/a.mp3 )\r\nstatus change: ( audio volume: 0 )\r\n"
       "status change: ( play state: 3 )\r\nstatus: returned 0 (no error)\r\n",
       EstadoVlc::reproduciendo, ModuloRc::clasico},
      {"status change: ( pause state: 4 )\r\nType 'pause' to continue.\r\nstatus: returned 0 (no error)\r\n",
       EstadoVlc::en_pausa, ModuloRc::clasico},
      {"Type 'pause' to continue.\r\nstatus: returned 0 (no error)\r\n", EstadoVlc::en_pausa, ModuloRc::clasico},
      {"status change: ( audio volume: 0 )\r\nstatus: returned 0 (no error)\r\n", EstadoVlc::desconocido,
       ModuloRc::clasico},
      {"", EstadoVlc::desconocido, ModuloRc::desconocido},
  };
  for (const auto& c : casos) {
    auto info = _interpretar_estado(c.respuesta);
    EXPECT_EQ(info.estado, c.estado) << c.respuesta;
    EXPECT_EQ(info.modulo, c.modulo) << c.respuesta;
  }
}

TEST_F(Entorno, CommandsWithoutAPlayerFailQuietly) {
  // This test does not take CerrojoPuerto, so a player of another test process may be listening on
  // the port meanwhile. The commands have to fail here even then, because this process started no
  // player.
  EXPECT_FALSE(vlc_activo());
  EXPECT_FALSE(_vlc_enviar("pause"));
  EXPECT_FALSE(pausar_musica_vlc());
  EXPECT_FALSE(continuar_musica_vlc());
  EXPECT_FALSE(siguiente_musica_vlc());
}

TEST_F(Entorno, NextWithoutAPlayerPressesTheMediaKey) {
  EXPECT_TRUE(siguiente_musica());
  EXPECT_EQ(llamadas(), (std::vector<std::string>{"playerctl\tnext"}));

  // The .out and .rc files set what the fake playerctl prints and its exit code. With exit code 1
  // the key press counts as failed, so siguiente_musica returns false and reports it on the
  // console.
  std::ofstream(fake_dir_ / "playerctl.out") << "No players found\n";
  std::ofstream(fake_dir_ / "playerctl.rc") << "1";
  EXPECT_FALSE(siguiente_musica());
  EXPECT_TRUE(consola_.tiene_prefijo("[MÚSICA] Error enviando Siguiente pista: "));
}

TEST_F(Entorno, WithoutAPlayerAFolderOpensItsFirstSongInTheDefaultApplication) {
  sin_vlc_en_path();
  fs::path rock = base_ / "musica" / "rock";
  // "rock clasico" begins with the same text as "rock" but is another folder. If songs were picked
  // by bare path prefix the count would be 3 and aaa.mp3 would be opened. The expected result is 2
  // songs, with alfa from the subfolder opened although zeta is listed first.
  std::vector<Cancion> canciones = {{(rock / "zeta.mp3").string(), "zeta", "zeta"},
                                    {(rock / "sub" / "alfa.mp3").string(), "alfa", "alfa"},
                                    {(base_ / "musica" / "rock clasico" / "aaa.mp3").string(), "aaa", "aaa"}};
  // Only the folders are created, not the mp3 files: the folder is what has to exist for this
  // request, and the fake xdg-open just records the path it gets.
  fs::create_directories(rock / "sub");
  EXPECT_TRUE(reproducir_carpeta(CarpetaMusica{rock.string(), "rock", "rock"}, canciones));
  EXPECT_TRUE(tiene_linea("[MÚSICA] Carpeta 'rock' con 2 canciones."));
  EXPECT_TRUE(tiene_linea("[MÚSICA] No hay reproductor externo configurado."));
  EXPECT_TRUE(tiene_linea("[MÚSICA] Abriendo solo la primera canción de la carpeta."));
  EXPECT_EQ(llamadas(), (std::vector<std::string>{"xdg-open\t" + (rock / "sub" / "alfa.mp3").string()}));
}

TEST_F(Entorno, WithoutAPlayerASongOpensInTheDefaultApplication) {
  sin_vlc_en_path();
  fs::path p = base_ / "musica" / "uno.mp3";
  // The file has to exist here, because reproducir_cancion turns down a path that is not on disk,
  // as MissingSongsAndFolders checks.
  ASSERT_TRUE(vlc::hacer_mp3(p, 440, 1));
  EXPECT_TRUE(reproducir_cancion(Cancion{p.string(), "uno", "uno"}));
  EXPECT_TRUE(tiene_linea("[MÚSICA] Reproduciendo: uno"));
  EXPECT_EQ(llamadas(), (std::vector<std::string>{"xdg-open\t" + p.string()}));

  // An opener that fails makes the request fail.
  std::ofstream(fake_dir_ / "xdg-open.rc") << "4";
  EXPECT_FALSE(reproducir_cancion(Cancion{p.string(), "uno", "uno"}));
  EXPECT_TRUE(consola_.tiene_prefijo("[MÚSICA] Error al intentar reproducir: "));
}

TEST_F(Entorno, MissingSongsAndFolders) {
  EXPECT_FALSE(reproducir_cancion(std::nullopt));
  EXPECT_FALSE(reproducir_carpeta(std::nullopt, {}));
  std::string falta = (base_ / "no.mp3").string();
  EXPECT_FALSE(reproducir_cancion(Cancion{falta, "no", "no"}));
  EXPECT_TRUE(tiene_linea("[MÚSICA] Archivo no encontrado: " + falta));
  std::string carpeta = (base_ / "musica" / "ya no").string();
  EXPECT_FALSE(reproducir_carpeta(CarpetaMusica{carpeta, "ya no", "ya no"}, {}));
  EXPECT_TRUE(tiene_linea("[MÚSICA] La carpeta ya no existe: " + carpeta));
  fs::create_directories(base_ / "musica" / "vacia");
  std::string vacia = (base_ / "musica" / "vacia").string();
  // The only song lies in vacia2, whose path starts with the text of the folder asked for. It must
  // not count as being inside, so the request ends as a folder without songs.
  std::vector<Cancion> fuera = {{(base_ / "musica" / "vacia2" / "x.mp3").string(), "x", "x"}};
  EXPECT_FALSE(reproducir_carpeta(CarpetaMusica{vacia, "vacia", "vacia"}, fuera));
  EXPECT_TRUE(tiene_linea("[MÚSICA] No hay canciones mp3 dentro de la carpeta: " + vacia));
  // Covers all the requests above: each was turned down before reaching the default application.
  EXPECT_TRUE(llamadas().empty());
}

TEST_F(Entorno, APlayerThatCannotStartFallsBackToTheDefaultApplication) {
  // The file exists and is executable, so it is chosen as the player, but the system cannot run it
  // because its interpreter is missing. This exercises a failure at launch rather than a player
  // that was not found.
  instalar_script_vlc("#!/nonexistent/interpreter\n");
  fs::path p = base_ / "musica" / "uno.mp3";
  ASSERT_TRUE(vlc::hacer_mp3(p, 440, 1));
  EXPECT_TRUE(reproducir_cancion(Cancion{p.string(), "uno", "uno"}));
  EXPECT_TRUE(consola_.tiene_prefijo("[MÚSICA] Error iniciando VLC: "));
  EXPECT_FALSE(vlc_activo());
  EXPECT_EQ(llamadas(), (std::vector<std::string>{"xdg-open\t" + p.string()}));
}

TEST_F(Entorno, APlayerThatNeverAnswersCountsAsNotControllable) {
  // The script below does not listen on the RC port, so a real VLC started there by another test
  // process would answer in its place and the expected failure would not happen.
  vlc::CerrojoPuerto cerrojo;
  // The shell writes its pid and then turns into sleep through exec, keeping that pid. TearDown
  // can therefore kill it from pids.log; without exec it would kill the shell and leave sleep
  // behind.
  instalar_script_vlc("#!/bin/sh\necho $$ >> \"$(dirname \"$0\")/pids.log\"\nexec sleep 30\n");
  fs::path rock = base_ / "musica" / "rock";
  std::vector<Cancion> canciones = {{(rock / "b.mp3").string(), "b", "b"}, {(rock / "a.mp3").string(), "a", "a"}};
  fs::create_directories(rock);
  // True although the player could not be controlled: what counts is that the fall-back opened a
  // song. It is a.mp3, first by name, and not b.mp3, first in the list.
  EXPECT_TRUE(reproducir_carpeta(CarpetaMusica{rock.string(), "rock", "rock"}, canciones));
  EXPECT_TRUE(tiene_linea("[MÚSICA] Lanzando reproductor externo con 2 canciones..."));
  EXPECT_TRUE(tiene_linea("[MÚSICA] No se pudo controlar VLC; abriendo la primera canción."));
  EXPECT_EQ(llamadas(), (std::vector<std::string>{"xdg-open\t" + (rock / "a.mp3").string()}));
  EXPECT_TRUE(vlc_activo());  // left running
  EXPECT_FALSE(_vlc_enviar("pause"));
}

// ---- the real VLC, with each RC module ----

class VlcReal : public Entorno, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    Entorno::SetUp();
    // GTEST_SKIP returns from SetUp, but TearDown still runs, so TearDown has to cope with a null
    // cerrojo_ and with no player started.
    if (!util::buscar_en_path("vlc") && !fs::exists("/usr/bin/vlc")) GTEST_SKIP() << "VLC is not installed";
    // Taken before anything can start a player and held until TearDown has killed it, since the
    // port is the same for every test process.
    cerrojo_ = std::make_unique<vlc::CerrojoPuerto>();
    setenv("KELO_TEST_VLC_MODULO", GetParam(), 1);
    ::chmod(tmp_.ruta().c_str(), 0755);  // the player runs as another user
    vlc::instalar_envoltorio(base_);
    musica_ = base_ / "musica";
    ASSERT_TRUE(vlc::hacer_mp3(musica_ / "rock" / "b.mp3", 660));
    ASSERT_TRUE(vlc::hacer_mp3(musica_ / "rock" / "a.mp3", 440));
    ASSERT_TRUE(vlc::hacer_mp3(musica_ / "rock" / "sub" / "c.mp3", 550));
    ASSERT_TRUE(vlc::hacer_mp3(musica_ / "rock clasico" / "0.mp3", 330));
    // hacer_mp3 opens only the files to other users. The folders it creates follow the umask, so
    // they are opened here for the player to be able to reach the songs.
    for (const auto& d : {musica_, musica_ / "rock", musica_ / "rock" / "sub", musica_ / "rock clasico"})
      ::chmod(d.c_str(), 0755);
  }
  // The base TearDown goes first, so the players are dead before the lock is released. In the
  // other order the next test could take the port while an old player still answered on it.
  void TearDown() override {
    Entorno::TearDown();
    unsetenv("KELO_TEST_VLC_MODULO");
    cerrojo_.reset();
  }

  bool clasico() const { return std::string(GetParam()) == "oldrc"; }
  // Text found near the end of a "status" answer from each module. preguntar_rc stops reading once
  // this text and a newline after it have arrived, instead of waiting out its time limit.
  std::string fin_respuesta() const { return clasico() ? "status: returned" : "( state "; }

  // Looks at the player's state on a connection of our own (the classic module serves
  // one client at a time, so ours is closed first).
  bool esperar(const std::string& estado, const std::string& archivo = "") {
    _vlc_cerrar_socket();
    bool ok = false;
    std::string ultima = vlc::esperar_estado(
        [&](const std::string& r) {
          bool en_estado;
          if (estado == "paused") {
            en_estado = util::contiene(r, "( state paused )") || util::contiene(r, "pause state") ||
                        util::contiene(r, "Type 'pause' to continue");
          } else {
            // The pause hint rules out "playing" even when the answer also holds "play state", so
            // a paused classic player is not taken for a playing one.
            en_estado = (util::contiene(r, "( state playing )") || util::contiene(r, "play state")) &&
                        !util::contiene(r, "Type 'pause' to continue");
          }
          return en_estado && (archivo.empty() || util::contiene(r, "/" + archivo + " )"));
        },
        ok, fin_respuesta());
    if (!ok) ADD_FAILURE() << "player not " << estado << " " << archivo << "; last answer:\n" << ultima;
    return ok;
  }

  std::vector<Cancion> biblioteca() {
    std::vector<Cancion> out;
    for (const char* r : {"rock/b.mp3", "rock clasico/0.mp3", "rock/sub/c.mp3", "rock/a.mp3"}) {
      fs::path p = musica_ / r;
      out.push_back({p.string(), p.stem().string(), p.stem().string()});
    }
    return out;
  }

  std::unique_ptr<vlc::CerrojoPuerto> cerrojo_;
  fs::path musica_;
};

TEST_P(VlcReal, FolderStartsOnePlayerWithItsSongsSortedByName) {
  CarpetaMusica rock{(musica_ / "rock").string(), "rock", "rock"};
  ASSERT_TRUE(reproducir_carpeta(rock, biblioteca()));
  EXPECT_TRUE(tiene_linea("[MÚSICA] Carpeta 'rock' con 3 canciones."));
  EXPECT_TRUE(tiene_linea("[MÚSICA] Lanzando reproductor externo con 3 canciones..."));
  auto l = vlc::lanzamientos(base_);
  ASSERT_EQ(l.size(), 1u);
  // The library of four songs, given out of order, becomes three sorted arguments, without the one
  // in "rock clasico". The log leaves out the program path, so the list starts at the options.
  EXPECT_EQ(l[0], (std::vector<std::string>{
                      "--extraintf", "rc", "--rc-host", "127.0.0.1:4212", (musica_ / "rock" / "a.mp3").string(),
                      (musica_ / "rock" / "b.mp3").string(), (musica_ / "rock" / "sub" / "c.mp3").string()}));
  EXPECT_TRUE(vlc_activo());
  EXPECT_TRUE(esperar("playing", "a.mp3"));
  EXPECT_TRUE(llamadas().empty());  // no default application
}

TEST_P(VlcReal, PauseContinueAndNextDoWhatTheyAsk) {
  // Two songs are loaded so that the "next" further down has somewhere to go.
  ASSERT_TRUE(_vlc_iniciar({(musica_ / "rock" / "a.mp3").string(), (musica_ / "rock" / "b.mp3").string()}));
  ASSERT_TRUE(esperar("playing", "a.mp3"));

  EXPECT_TRUE(pausar_musica_vlc());
  EXPECT_TRUE(esperar("paused"));
  EXPECT_TRUE(pausar_musica_vlc());  // a second pause must not resume ("pause" toggles)
  EXPECT_TRUE(esperar("paused"));

  EXPECT_TRUE(continuar_musica_vlc());
  EXPECT_TRUE(esperar("playing", "a.mp3"));
  EXPECT_TRUE(continuar_musica_vlc());  // already playing: stays playing
  EXPECT_TRUE(esperar("playing", "a.mp3"));

  // Next while paused (as around a turn) still moves on to the next song.
  EXPECT_TRUE(pausar_musica_vlc());
  EXPECT_TRUE(esperar("paused"));
  EXPECT_TRUE(siguiente_musica());
  EXPECT_TRUE(continuar_musica_vlc());
  EXPECT_TRUE(esperar("playing", "b.mp3"));
}

TEST_P(VlcReal, NewMusicReplacesTheRunningPlayer) {
  ASSERT_TRUE(reproducir_cancion(Cancion{(musica_ / "rock" / "a.mp3").string(), "a", "a"}));
  ASSERT_TRUE(esperar("playing", "a.mp3"));
  auto primero = vlc::pids(base_);
  ASSERT_EQ(primero.size(), 1u);

  ASSERT_TRUE(reproducir_cancion(Cancion{(musica_ / "rock" / "b.mp3").string(), "b", "b"}));
  // pids.log is only added to, so it now holds the old pid and the new one. Two entries mean a
  // second launch, not two players running.
  auto todos = vlc::pids(base_);
  ASSERT_EQ(todos.size(), 2u);
  // Signal 0 also succeeds for a dead child that nobody has waited for, so this needs the first
  // player to have been reaped and not just killed.
  EXPECT_FALSE(vlc::vivo(primero[0]));
  EXPECT_TRUE(esperar("playing", "b.mp3"));
  EXPECT_TRUE(llamadas().empty());
}

TEST_P(VlcReal, ACommandAfterTheConnectionWasDroppedStillArrives) {
  ASSERT_TRUE(_vlc_iniciar({(musica_ / "rock" / "a.mp3").string()}));
  ASSERT_TRUE(esperar("playing", "a.mp3"));
  ASSERT_TRUE(_vlc_enviar("logout"));  // the player closes our connection
  // Leaves time for the player to close its end, so that the pause below meets a dropped
  // connection and has to open a new one.
  util::dormir(0.3);
  EXPECT_TRUE(pausar_musica_vlc());
  EXPECT_TRUE(esperar("paused"));
}

TEST_P(VlcReal, APlayerThatEndedIsNoLongerActive) {
  ASSERT_TRUE(_vlc_iniciar({(musica_ / "rock" / "a.mp3").string()}));
  ASSERT_TRUE(vlc_activo());
  // The player dies from outside, without the module being told. The loop after it allows up to 2
  // seconds for vlc_activo to find out.
  vlc::matar_todos(base_);
  for (int i = 0; i < 100 && vlc_activo(); ++i) util::dormir(0.02);
  EXPECT_FALSE(vlc_activo());
  EXPECT_FALSE(pausar_musica_vlc());
  EXPECT_FALSE(_vlc_enviar("play"));
  // Next now goes to the media key.
  EXPECT_TRUE(siguiente_musica());
  EXPECT_EQ(llamadas(), (std::vector<std::string>{"playerctl\tnext"}));
}

// The parameter itself becomes the end of the test name, giving names such as
// VlcReal.NewMusicReplacesTheRunningPlayer/oldrc with the prefix Modulos/. GoogleTest accepts only
// letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Modulos, VlcReal, ::testing::Values("lua", "oldrc"),
                         [](const auto& caso) { return std::string(caso.param); });

}  // namespace
}  // namespace kelo::musica_kelo
