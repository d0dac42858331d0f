// The replacement scripts (the PowerShell text line by line, the sh script run for real)
// and the SHA-256 check.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kelo/update/actualizacion.h"
#include "support/archivos.h"
#include "support/proceso_kelo.h"
#include "util/proceso.h"
#include "util/regex.h"
#include "util/texto.h"

// Checks both update replacement scripts and the SHA-256 verification. The PowerShell script is
// only inspected as text, while the sh script is generated, then run through
// util::ejecutar_proceso against files in a temporary folder. For those runs the fixture points
// TMPDIR into that folder and prepares an old executable and a new download; each test then starts
// a short-lived child whose pid stands for the program being updated. Results are read back from
// the file system, the exit code and the two log files. The digest tests compare with fixed values
// and with the output of sha256sum.
extern char** environ;

namespace kelo::update {
namespace {
namespace fs = std::filesystem;

using test::escribir;
using test::leer;

// getline drops the line feed and yields no extra empty line after a final one, so the size is the
// number of log lines. A carriage return would stay at the end of its line.
std::vector<std::string> lineas_de(const std::string& texto) {
  std::vector<std::string> v;
  std::stringstream ss(texto);
  std::string l;
  while (std::getline(ss, l)) v.push_back(l);
  return v;
}

TEST(ScriptPowerShell, QuotedPathsAndAReplacementThroughACompleteCopy) {
  // Both folders contain an apostrophe, which would end a single-quoted PowerShell string early
  // unless it is doubled.
  const std::string texto = _texto_script_powershell(
      "C:\\Users\\O'Brien\\AppData\\Local\\Temp\\kelo_updates\\KELO-1.1.exe", "C:\\Program Files\\Kelo's\\KELO.exe",
      4321, "C:\\Users\\O'Brien\\AppData\\Local\\Temp\\kelo_updates\\update.log");
  // The order matters as well as the text: $tmp is built from $dest and $procId, so both must be
  // assigned before it. Here it becomes the KELO.exe path followed by .update-4321, in the same
  // folder as the executable.
  const std::vector<std::string> cabecera = {
      "$ErrorActionPreference = 'Stop'",
      "$src = 'C:\\Users\\O''Brien\\AppData\\Local\\Temp\\kelo_updates\\KELO-1.1.exe'",
      "$dest = 'C:\\Program Files\\Kelo''s\\KELO.exe'",
      "$procId = 4321",
      "$log = 'C:\\Users\\O''Brien\\AppData\\Local\\Temp\\kelo_updates\\update.log'",
      "$tmp = $dest + '.update-' + $procId",
  };
  auto lineas = lineas_de(texto);
  // Stops the test before the loop indexes past the end of a script that is too short.
  ASSERT_GE(lineas.size(), cabecera.size()) << texto;
  for (size_t i = 0; i < cabecera.size(); ++i) EXPECT_EQ(lineas[i], cabecera[i]) << "line " << i + 1;
  // The executable is never the target of a copy: the copy goes beside it and replaces it.
  EXPECT_EQ(texto.find("Copy-Item"), std::string::npos);
  // The match ends after the second argument, so the remaining arguments of Replace are left
  // unchecked.
  EXPECT_NE(texto.find("[System.IO.File]::Replace($tmp, $dest"), std::string::npos);
  // Each line ends in a single line feed: no carriage returns, no byte-order mark.
  EXPECT_EQ(texto.find('\r'), std::string::npos);
  EXPECT_EQ(texto.back(), '\n');
  // rfind with position 0 can match only at the very start, so a byte-order mark or a blank line
  // before the first statement fails here.
  EXPECT_EQ(texto.rfind("$ErrorActionPreference", 0), 0u);
}

TEST(ComillasShell, QuotesAreDoubledOrEscaped) {
  // Two quotes in a row become four: each one is doubled on its own, and the outer pair is added
  // around the result.
  EXPECT_EQ(_comillas_powershell("a'b''c"), "'a''b''''c'");
  EXPECT_EQ(_comillas_powershell(""), "''");
  // sh has no escape inside single quotes, so the string is closed, an escaped quote is added and
  // the string is opened again.
  EXPECT_EQ(_comillas_sh("a'b"), "'a'\\''b'");
}

// The sh script against a real folder, a real "running" process and /bin/sh.
class ScriptSh : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder name that would run a command if any path were not quoted.
    raiz_ = carpeta_.ruta() / "O'Brien $(touch PWNED) `touch PWNED2` ; x";
    fs::create_directories(raiz_ / "tmp");
    fs::create_directories(raiz_ / "app dir");
    ::setenv("TMPDIR", (raiz_ / "tmp").c_str(), 1);
    // Must be the folder that the script generator derives from TMPDIR; the first test confirms it
    // through the script's parent path.
    updates_ = raiz_ / "tmp" / "kelo_updates";
    dest_ = raiz_ / "app dir" / "kelo";
    // Mode 0750, unlike the 0600 of the download, so a test can tell which of the two files the
    // final mode came from.
    escribir(dest_, "viejo ejecutable\n", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    fs::create_directories(updates_);
    src_ = updates_ / "kelo-1.1";
    // The explicit length of 17 keeps the zero byte and what follows; built from the bare literal,
    // the string would stop after "nuevo". The zero byte also shows up any copy that treats the
    // file as text.
    escribir(src_, std::string("nuevo\0ejecutable\n", 17), fs::perms::owner_read | fs::perms::owner_write);
  }
  // The environment belongs to the whole process, so the variable must not outlive the folder it
  // names.
  void TearDown() override { ::unsetenv("TMPDIR"); }

  // A child that runs for `segundos`; it is not reaped until reap() (a zombie meanwhile).
  pid_t proceso_ficticio(const char* segundos) {
    pid_t pid = -1;
    char sleep_[] = "sleep";
    // posix_spawnp wants a null-terminated array of mutable pointers, hence the local array for
    // the name and the cast for the argument.
    std::vector<char*> argv = {sleep_, const_cast<char*>(segundos), nullptr};
    EXPECT_EQ(::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv.data(), environ), 0);
    return pid;
  }
  // Blocks until the child ends, then frees its pid. Until this call the pid still exists, even if
  // the child has finished.
  void reap(pid_t pid) {
    int st = 0;
    ::waitpid(pid, &st, 0);
  }

  test::CarpetaTemporal carpeta_{"kelo-update-sh"};
  fs::path raiz_, updates_, dest_, src_;
};

TEST_F(ScriptSh, WaitsForTheProcessThenReplacesKeepingTheModeAndCleansUp) {
  pid_t ficticio = proceso_ficticio("1");
  auto script = _crear_script_reemplazo_update(src_, dest_, ficticio);
  ASSERT_TRUE(script);
  EXPECT_EQ(script->parent_path(), updates_);
  EXPECT_EQ(script->filename(), "kelo_update_" + std::to_string(ficticio) + ".sh");
  EXPECT_EQ(_argv_script_reemplazo(*script), (std::vector<std::string>{"/bin/sh", script->string()}));

  auto inicio = std::chrono::steady_clock::now();
  // The script runs on its own thread because the test has to look at the files while the script
  // is still waiting.
  auto fin = std::async(std::launch::async, [&] {
    util::OpcionesProceso op;
    // Bounds the run, so a script that never sees the process end fails the test instead of
    // hanging it.
    op.timeout_s = 30;
    return util::ejecutar_proceso(_argv_script_reemplazo(*script), op);
  });
  // While the "running" program lives, nothing is touched.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Half a second into a child that sleeps for one second, the script must still be waiting.
  EXPECT_EQ(leer(dest_), "viejo ejecutable\n");
  EXPECT_TRUE(fs::exists(src_));

  // The program ends; its parent (this test) has not reaped it yet.
  auto r = fin.get();
  auto duracion = std::chrono::steady_clock::now() - inicio;
  // Comes after fin.get() on purpose: a zombie still answers kill -0, so a script that relied on
  // that alone would wait until the timeout.
  reap(ficticio);
  ASSERT_TRUE(r.exito()) << r.codigo << " " << r.errores << leer(updates_ / "update.log");
  // The child started slightly before the clock did, so the limit is 900 ms and not the full
  // second.
  EXPECT_GE(duracion, std::chrono::milliseconds(900));

  EXPECT_EQ(leer(dest_), std::string("nuevo\0ejecutable\n", 17));
  // The mode is that of the replaced executable, 0750, and not the 0600 of the download.
  EXPECT_EQ(fs::status(dest_).permissions(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_FALSE(fs::exists(src_));
  EXPECT_FALSE(fs::exists(*script));
  // Nothing else was left beside the executable, and no quoted command ran.
  EXPECT_EQ(std::distance(fs::directory_iterator(raiz_ / "app dir"), fs::directory_iterator{}), 1);
  EXPECT_FALSE(fs::exists(raiz_ / "PWNED"));
  EXPECT_FALSE(fs::exists(raiz_ / "app dir" / "PWNED"));
  EXPECT_FALSE(fs::exists("PWNED2"));

  auto log = lineas_de(leer(updates_ / "update.log"));
  // The assertion protects the three indexed reads below.
  ASSERT_EQ(log.size(), 3u);
  // The timestamp takes 19 characters and the space one more, which is why substr(20) below starts
  // at the message.
  const std::string ts = R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2} )";
  EXPECT_TRUE(util::re::search(ts + "Esperando cierre del proceso " + std::to_string(ficticio) + "$", log[0]));
  EXPECT_TRUE(util::re::search(ts + "Copiando ", log[1]));
  // Compared as plain text because the paths contain $, ( and ), which a regular expression would
  // interpret.
  EXPECT_EQ(log[1].substr(20), "Copiando " + src_.string() + " -> " + dest_.string());
  EXPECT_TRUE(util::re::search(ts + "Copia completada$", log[2]));

  auto debug = leer(updates_ / "update_debug.log");
  EXPECT_NE(debug.find(" script_create_start path=" + script->string() + " src=" + src_.string() +
                       " dest=" + dest_.string() + " pid=" + std::to_string(ficticio) + "\n"),
            std::string::npos)
      << debug;
  EXPECT_NE(debug.find(" script_create_ok path=" + script->string() + "\n"), std::string::npos) << debug;
}

TEST_F(ScriptSh, AnErrorLeavesTheOldExecutableAndExitsWithOne) {
  pid_t ficticio = proceso_ficticio("0");
  // With the child reaped, its pid no longer exists and the script has nothing to wait for.
  reap(ficticio);  // already gone
  auto script = _crear_script_reemplazo_update(src_, dest_, ficticio);
  ASSERT_TRUE(script);
  // Removed after the script was created, so the failure happens while the script runs and not
  // while it is generated.
  fs::remove(src_);  // the download vanished before the copy
  util::OpcionesProceso op;
  op.timeout_s = 30;
  auto r = util::ejecutar_proceso(_argv_script_reemplazo(*script), op);
  EXPECT_EQ(r.codigo, 1);
  EXPECT_EQ(leer(dest_), "viejo ejecutable\n");
  // One entry means that the failed run left no temporary copy beside the old executable.
  EXPECT_EQ(std::distance(fs::directory_iterator(raiz_ / "app dir"), fs::directory_iterator{}), 1);
  auto log = lineas_de(leer(updates_ / "update.log"));
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(util::re::search(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2} ERROR: \S)", log.back())) << log.back();
}

TEST_F(ScriptSh, AnExecutableThatWasRemovedIsWrittenRunnable) {
  pid_t ficticio = proceso_ficticio("0");
  reap(ficticio);
  // With no old file there is no mode to keep, and the download is 0600; the execute bit must come
  // from the script itself.
  fs::remove(dest_);
  auto script = _crear_script_reemplazo_update(src_, dest_, ficticio);
  ASSERT_TRUE(script);
  util::OpcionesProceso op;
  op.timeout_s = 30;
  auto r = util::ejecutar_proceso(_argv_script_reemplazo(*script), op);
  ASSERT_TRUE(r.exito()) << r.errores;
  EXPECT_EQ(leer(dest_), std::string("nuevo\0ejecutable\n", 17));
  EXPECT_NE(fs::status(dest_).permissions() & fs::perms::owner_exec, fs::perms::none);
}

// SHA-256 against known digests and against the system's sha256sum.
class Sha : public ::testing::Test {
 protected:
  test::CarpetaTemporal carpeta_{"kelo-update-sha"};
};

TEST_F(Sha, KnownDigestsAnyCaseAndBlanks) {
  fs::path abc = carpeta_.ruta() / "abc";
  escribir(abc, "abc", fs::perms::owner_read | fs::perms::owner_write);
  const std::string d = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_TRUE(_verificar_sha256(abc, d));
  EXPECT_TRUE(_verificar_sha256(abc, "  " + util::mayusculas(d) + "\n"));
  // Differs from the right digest in its first digit only.
  EXPECT_FALSE(_verificar_sha256(abc, "ca7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  // A correct but shortened digest is refused: 63 digits that match are not enough.
  EXPECT_FALSE(_verificar_sha256(abc, d.substr(0, 63)));
  EXPECT_FALSE(_verificar_sha256(abc, ""));  // no digest: never accepted
  EXPECT_FALSE(_verificar_sha256(abc, "   "));
  EXPECT_FALSE(_verificar_sha256(carpeta_.ruta() / "no_existe", d));
  EXPECT_FALSE(_verificar_sha256(carpeta_.ruta(), d));  // a folder cannot be read as a file

  fs::path vacio = carpeta_.ruta() / "vacio";
  escribir(vacio, "", fs::perms::owner_read | fs::perms::owner_write);
  // An empty file has a digest of its own and is accepted, unlike the missing file and the folder
  // above.
  EXPECT_TRUE(_verificar_sha256(vacio, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

TEST_F(Sha, FileLargerThanOneBlockMatchesSha256sum) {
  fs::path grande = carpeta_.ruta() / "grande.bin";
  std::string x(3 * 1024 * 1024 + 5, '\0');
  // The pattern repeats every 251 bytes, which does not divide 1 MiB, so each MiB starts at a
  // different point of it. A reader that skipped, repeated or swapped blocks would get another
  // digest. The 5 extra bytes make the last read a short one.
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<char>((i * 131) % 251);
  escribir(grande, x, fs::perms::owner_read | fs::perms::owner_write);
  auto r = util::ejecutar_proceso({"sha256sum", grande.string()});
  ASSERT_TRUE(r.exito());
  // sha256sum prints 64 hexadecimal digits followed by the file name.
  std::string esperado = r.salida.substr(0, 64);
  EXPECT_TRUE(_verificar_sha256(grande, esperado));
  x[2 * 1024 * 1024] ^= 1;  // one bit changed in the third block
  escribir(grande, x, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(_verificar_sha256(grande, esperado));
}

}  // namespace
}  // namespace kelo::update
