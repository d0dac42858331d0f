// Texts from outside within bounds, files written without following links, the children's
// environment without secrets, and what the start-up removes.
#include "util/acotado.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "support/archivos.h"
#include "support/carpeta_temporal.h"
#include "util/archivo_privado.h"
#include "util/http.h"
#include "util/parada.h"
#include "util/proceso.h"
#include "util/rutas.h"

namespace kelo::util {
namespace {
namespace fs = std::filesystem;
using test::escribir;
using test::leer;

unsigned modo(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(Acotado, CortesSinPartirCaracteresYSinControles) {
  struct Caso {
    std::string texto;
    size_t max;
    std::string cortado;
  };
  const Caso cortes[] = {
      {"hola", 10, "hola"}, {"hola", 4, "hola"}, {"hola", 3, "hol"}, {"añil", 2, "a"},
      {"añil", 3, "añ"},    {"😀x", 3, ""},       {"😀x", 4, "😀"},     {"", 0, ""},
  };
  for (const auto& c : cortes) EXPECT_EQ(cortar_utf8(c.texto, c.max), c.cortado) << c.texto << " " << c.max;

  const std::pair<std::string, std::string> limpiezas[] = {
      {"hola\x1b[31m rojo\x07", "hola[31m rojo"},
      {std::string("a\0b", 3), "ab"},
      {"línea\ncon\ttab\rfin\x7f", "línea\ncon\ttabfin"},
      {"c1 \xc2\x85 y \xc2\x9b fuera, \xc2\xa0 se queda", "c1  y  fuera, \xc2\xa0 se queda"},
      {"ñandú 😀", "ñandú 😀"},
  };
  for (const auto& [entrada, salida] : limpiezas) EXPECT_EQ(quitar_controles(entrada), salida) << entrada;
}

TEST(Acotado, ElTextoDeUnaRespuestaCortadaSeRecupera) {
  struct Caso {
    std::string cuerpo;
    size_t max;
    std::optional<std::string> texto;
  };
  const std::string inicio = R"({"choices":[{"index":0,"message":{"role":"assistant","content":)";
  const Caso casos[] = {
      {inicio + R"("Hola \"amigo\"\n\u00e1 \ud83d\ude00 fin"}}]})", 100, "Hola \"amigo\"\ná 😀 fin"},
      {inicio + R"("abcdefghij)", 4, "abcd"},
      {inicio + R"("abc\)", 100, "abc"},
      {inicio + R"("abc\u00)", 100, "abc"},
      {inicio + R"("abc\ud83d\ude)", 100, "abc"},
      {inicio + "\"año\xc3", 100, "año"},
      {inicio + "\"ñññ", 3, "ñ"},
      {R"({"choices":[]})", 100, std::nullopt},
      {R"({"content": 5, "x": {"content" : "segundo"}})", 100, "segundo"},
  };
  for (const auto& c : casos) EXPECT_EQ(prefijo_cadena_json(c.cuerpo, "content", c.max), c.texto) << c.cuerpo;
}

TEST(ArchivoPrivado, NuncaEscribeAtravesDeUnEnlaceYQuedaSoloParaSuDueno) {
  test::CarpetaTemporal dir;
  const fs::path objetivo = dir / "objetivo";
  escribir(objetivo, "intacto");
  const unsigned modo_objetivo = modo(objetivo);
  struct Caso {
    const char* nombre;
    std::function<std::string(const fs::path&)> escribir_en;
    bool enlace_rechazado;  // the link stays and nothing is written
  };
  const Caso casos[] = {
      {"crear",
       [](const fs::path& p) {
         ArchivoPrivado f;
         std::string e = f.crear(p);
         if (e.empty()) e = f.escribir("nuevo");
         if (e.empty()) e = f.cerrar();
         return e;
       },
       false},
      {"escribir entero", [](const fs::path& p) { return escribir_archivo_privado(p, "nuevo"); }, false},
      {"añadir",
       [](const fs::path& p) {
         ArchivoPrivado f;
         std::string e = f.anadir(p);
         if (e.empty()) e = f.escribir("nuevo");
         return e.empty() ? f.cerrar() : e;
       },
       true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const fs::path nombre = dir / (std::string("enlace_") + c.nombre);
    fs::create_symlink(objetivo, nombre);
    const std::string e = c.escribir_en(nombre);
    EXPECT_EQ(leer(objetivo), "intacto");
    EXPECT_EQ(modo(objetivo), modo_objetivo);
    if (c.enlace_rechazado) {
      EXPECT_NE(e.find("enlace simbólico"), std::string::npos) << e;
      EXPECT_TRUE(fs::is_symlink(nombre));
    } else {
      EXPECT_EQ(e, "");
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(nombre)));
      EXPECT_EQ(leer(nombre), "nuevo");
      EXPECT_EQ(modo(nombre), 0600u);
    }
  }
  // An existing file appended to becomes private; one made and never closed is removed.
  const fs::path notas = dir / "notas.txt";
  escribir(notas, "a\n", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  {
    ArchivoPrivado f;
    ASSERT_EQ(f.anadir(notas), "");
    ASSERT_EQ(f.escribir("b\n"), "");
  }
  EXPECT_EQ(leer(notas), "a\nb\n");
  EXPECT_EQ(modo(notas), 0600u);
  {
    ArchivoPrivado f;
    ASSERT_EQ(f.crear(dir / "a_medias"), "");
    ASSERT_EQ(f.escribir("x"), "");
  }
  EXPECT_FALSE(fs::exists(dir / "a_medias"));
}

TEST(EntornoDeHijos, SinSecretosConLosAjustesQueNoLoSon) {
  registrar_secreto("valor-secreto-registrado");
  struct Caso {
    const char* nombre;
    const char* valor;
    bool quitada;
  };
  const Caso casos[] = {
      {"OPENAI_API_KEY", "sk-x", true},
      {"TELEGRAM_TOKEN", "1:abc", true},
      {"MQTT_PASS", "clave", true},
      {"KELO_API_KEY", "x", true},
      {"KELO_BOT_TOKEN", "x", true},
      {"KELO_MQTT_PASSWORD", "x", true},
      {"KELO_CLIENT_SECRET", "x", true},
      {"OTRA_VARIABLE", "valor-secreto-registrado", true},
      {"OTRA_CON_EL_SECRETO_DENTRO", "ruta/valor-secreto-registrado/x", false},
      {"KELO_TELEGRAM_API_URL", "http://127.0.0.1:1", false},
      {"KELO_HOME", "/tmp/kelo", false},
      {"KELO_PROBE_ADDR", "127.0.0.1:53", false},
      {"PATH", "/usr/bin:/bin", false},
  };
  for (const auto& c : casos) ::setenv(c.nombre, c.valor, 1);
  const auto entorno = _entorno_para_hijo();
  auto tiene = [&](const std::string& nombre) {
    for (const auto& e : entorno)
      if (e.rfind(nombre + "=", 0) == 0) return true;
    return false;
  };
  for (const auto& c : casos) {
    EXPECT_EQ(tiene(c.nombre), !c.quitada) << c.nombre;
    EXPECT_EQ(_variable_secreta(c.nombre, c.valor), c.quitada) << c.nombre;
  }
  // What a child sees, started for real.
  auto r = ejecutar_proceso({"sh", "-c", "printf '%s|%s' \"${OPENAI_API_KEY-none}\" \"$KELO_HOME\""});
  EXPECT_EQ(r.salida, "none|/tmp/kelo");
  for (const auto& c : casos)
    if (std::string(c.nombre) != "PATH") ::unsetenv(c.nombre);
}

// The program's stop ends the children still running: one waited for (a converter) and a
// player started to live beside the program.
TEST(HijosAlParar, LaParadaTerminaCadaHijo) {
  test::CarpetaTemporal dir;
  const fs::path pid_txt = dir / "pid";
  EXPECT_EXIT(
      {
        auto convertidor = std::async(std::launch::async, [&] {
          return ejecutar_proceso({"sh", "-c", "echo $$ > '" + pid_txt.string() + "'; exec sleep 600"});
        });
        for (int i = 0; i < 1000 && !fs::exists(pid_txt); ++i) ::usleep(10000);
        std::string error;
        const long reproductor = lanzar_hijo({"sleep", "600"}, &error);
        if (reproductor <= 0) std::exit(11);
        levantar_parada();
        ResultadoProceso r = convertidor.get();  // comes back without its 600 s
        if (!r.inicio || r.exito()) std::exit(12);
        int st = 0;
        if (::waitpid(static_cast<pid_t>(reproductor), &st, 0) != reproductor || !WIFSIGNALED(st) ||
            WTERMSIG(st) != SIGTERM)
          std::exit(13);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Temporales, ElArranqueQuitaCadaTemporalEnCadaCarpeta) {
  test::CarpetaTemporal base, trabajo, fuera;
  const std::vector<fs::path> restos = {
      base / "kelo_output.wav.tmp",
      base / "kelo_input.wav.tmp",
      base / "kelo_telegram_1767312000.mp3",
      base / ".config.json.tmp-77",
      trabajo / "kelo_output.wav.tmp",
      trabajo / "kelo_input.wav.tmp",
      trabajo / "kelo_telegram_1767312000.mp3",
      trabajo / ".kelo_telegram_1767312000.mp3.tmp-55",
      base / "telegram_audio" / "tg_audio_1_abc.ogg",
      base / "telegram_audio" / "tg_audio_1_abc_conv.wav",
      base / "documentos" / ".notas_kelo.txt.tmp-123",
      base / "imagenes" / "img_1_abc.jpg.part",
      base / "imagenes" / ".imagenes_kelo.json.tmp-9",
  };
  const std::vector<fs::path> propios = {
      base / "kelo_output.wav",
      base / "kelo_telegram_.mp3",
      base / "kelo_telegram_x1.mp3",
      trabajo / ".config.json.tmp-77",  // not a folder of ours
      trabajo / ".kelo_telegram_x.mp3.tmp-55",
      base / "documentos" / "notas_kelo.txt",
      base / "documentos" / ".otro.txt.tmp-1",
      base / "documentos" / "informe.part",
      base / "imagenes" / "img_1_abc.jpg",
  };
  for (const auto& p : restos) {
    fs::create_directories(p.parent_path());
    escribir(p, "resto");
  }
  for (const auto& p : propios) {
    fs::create_directories(p.parent_path());
    escribir(p, "propio");
  }
  escribir(fuera / "objetivo", "intacto");
  fs::create_symlink(fuera / "objetivo", trabajo / "kelo_telegram_1767312001.mp3");
  EXPECT_EQ(_borrar_temporales_de_kelo(base.ruta(), trabajo.ruta()), restos.size() + 1);
  for (const auto& p : restos) EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
  for (const auto& p : propios) EXPECT_EQ(leer(p), "propio") << p;
  EXPECT_FALSE(fs::exists(fs::symlink_status(trabajo / "kelo_telegram_1767312001.mp3")));
  EXPECT_EQ(leer(fuera / "objetivo"), "intacto");
}

}  // namespace
}  // namespace kelo::util
