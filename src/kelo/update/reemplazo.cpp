/*
 * Writes a script that replaces the running executable and starts it as a detached process. The
 * script is built from the path of the download, the path of this executable and the process id,
 * and it waits for that process to end before it replaces anything. After a successful launch the
 * caller must therefore end the program, or the script keeps waiting. Errors travel back as text,
 * where an empty string means success.
 */
#include "kelo/update/reemplazo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "kelo/update/carpeta.h"
#include "kelo/update/plataforma.h"
#include "kelo/update/script_windows.h"
#include "util/log.h"
#include "util/proceso.h"
#include "util/rutas.h"
#include "util/sistema.h"
#include "util/texto.h"

namespace kelo::update {
namespace fs = std::filesystem;

namespace {

bool escribir_archivo(const fs::path& ruta, const std::string& contenido, mode_t modo, std::string* error) {
  std::error_code ec;
  fs::remove(ruta, ec);  // never write through a link or into an older file of someone else
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(nullptr, std::fclose);
  // A failed removal needs no check of its own: O_EXCL makes this open fail while the name is
  // still taken.
  int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, modo);
  if (fd < 0) {
    if (error) *error = util::texto_de_error(errno);
    return false;
  }
  f.reset(::fdopen(fd, "wb"));
  if (!f) {
    if (error) *error = util::texto_de_error(errno);
    ::close(fd);
    return false;
  }
  bool ok = std::fwrite(contenido.data(), 1, contenido.size(), f.get()) == contenido.size();
  // fwrite may leave data in the buffer, so a full disk can show up only at the flush. An earlier
  // short write still counts as a failure.
  ok = (std::fflush(f.get()) == 0) && ok;
  if (!ok && error) *error = util::texto_de_error(errno);
  return ok;
}

fs::path ejecutable_propio() {
  std::error_code ec;
  // The link gives the path of the running file whatever the working directory or the command line
  // was.
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return util::BASE_DIR() / "kelo";
  return p;
}

}  // namespace

std::string _comillas_powershell(std::string_view texto) { return comillas_powershell(texto); }

std::string _comillas_sh(std::string_view texto) {
  // Inside single quotes the shell treats only the quote itself as special, so each one closes the
  // string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
  return "'" + util::reemplazar_todo(std::string(texto), "'", "'\\''") + "'";
}

std::string _texto_script_powershell(const fs::path& src, const fs::path& dest, long pid, const fs::path& log) {
  return texto_script_reemplazo_windows(src, dest, pid, log);
}

std::string _texto_script_sh(const fs::path& src, const fs::path& dest, long pid, const fs::path& log,
                             const fs::path& script) {
  std::string s;
  auto l = [&s](const std::string& linea) { s += linea + "\n"; };
  l("#!/bin/sh");
  l("# KELO update: waits for the running program to end, then puts the new executable in its place.");
  l("src=" + _comillas_sh(src.string()));
  l("dest=" + _comillas_sh(dest.string()));
  l("pid=" + std::to_string(pid));
  l("log=" + _comillas_sh(log.string()));
  l("script=" + _comillas_sh(script.string()));
  // The shell replaces $$ with its own process id. The file lies beside dest so that the final mv
  // is a rename within one folder.
  l("tmp=\"$dest.update-$$\"");
  l("log_linea() {");
  l("  printf '%s %s\\n' \"$(date '+%Y-%m-%dT%H:%M:%S')\" \"$1\" >> \"$log\" 2>/dev/null");
  l("}");
  l("fallo() {");
  l("  log_linea \"ERROR: $1\"");
  l("  rm -f \"$tmp\"");
  l("  exit 1");
  l("}");
  // A process that has ended but not yet been reaped by its parent still answers kill -0;
  // its state in /proc is then Z.
  l("sigue_vivo() {");
  l("  kill -0 \"$pid\" 2>/dev/null || return 1");
  l("  if [ -r \"/proc/$pid/stat\" ]; then");
  l("    estado=$(cat \"/proc/$pid/stat\" 2>/dev/null) || return 1");
  // The command name stands in parentheses and may itself contain spaces or parentheses, so the
  // cut goes through the last ") ": "42 (my app) S 1" leaves "S 1", and the next line leaves "S".
  l("    estado=${estado##*) }");
  l("    estado=${estado%% *}");
  l("    [ \"$estado\" != Z ] || return 1");
  l("  fi");
  l("  return 0");
  l("}");
  l("log_linea \"Esperando cierre del proceso $pid\"");
  l("while sigue_vivo; do sleep 0.3; done");
  l("sleep 0.3");
  l("log_linea \"Copiando $src -> $dest\"");
  l("[ -f \"$src\" ] || fallo \"No existe $src\"");
  // The new bytes go into a copy of the old file (same mode and owner) beside it, which
  // is then renamed over it: the old executable is never left half written.
  l("if [ -e \"$dest\" ]; then");
  l("  err=$(cp -p \"$dest\" \"$tmp\" 2>&1) || fallo \"$err\"");
  l("else");
  l("  err=$( (: > \"$tmp\" && chmod 755 \"$tmp\") 2>&1) || fallo \"$err\"");
  l("fi");
  // The order of the redirections matters: errors go to the captured text and the bytes to the
  // temporary file. Reversed, error messages would end up inside the new executable.
  l("err=$(cat \"$src\" 2>&1 > \"$tmp\") || fallo \"$err\"");
  l("err=$(mv -f \"$tmp\" \"$dest\" 2>&1) || fallo \"$err\"");
  l("log_linea \"Copia completada\"");
  // Each call of fallo above runs in the script's own shell, so its exit ends the script. These
  // removals are reached only after the rename; after an error the download and the script stay.
  l("rm -f \"$src\"");
  l("rm -f \"$script\"");
  l("exit 0");
  return s;
}

std::optional<fs::path> _crear_script_reemplazo_update(const fs::path& descargado, const fs::path& ejecutable,
                                                       long pid) {
  std::string error;
  auto carpeta = _carpeta_updates(&error);
  fs::path base = carpeta ? *carpeta : util::carpeta_temporal() / CARPETA_UPDATES;
  fs::path script = base / ("kelo_update_" + std::to_string(pid) + (kWindows ? ".ps1" : ".sh"));
  fs::path log = base / "update.log";
  _update_log("script_create_start path=" + script.string() + " src=" + descargado.string() +
              " dest=" + ejecutable.string() + " pid=" + std::to_string(pid));
  if (!carpeta) {
    util::log("⚠️ No se pudo crear el script de actualizacion: " + error);
    _update_log("script_create_error path=" + script.string());
    return std::nullopt;
  }
  std::string texto = kWindows ? _texto_script_powershell(descargado, ejecutable, pid, log)
                               : _texto_script_sh(descargado, ejecutable, pid, log, script);
  if (!escribir_archivo(script, texto, 0700, &error)) {
    util::log("⚠️ No se pudo crear el script de actualizacion: " + error);
    _update_log("script_create_error path=" + script.string());
    return std::nullopt;
  }
  _update_log("script_create_ok path=" + script.string());
  return script;
}

std::vector<std::string> _argv_script_reemplazo(const fs::path& script) {
  if (kWindows) return {"powershell", "-NoProfile", "-ExecutionPolicy", "Bypass", "-File", script.string()};
  return {"/bin/sh", script.string()};
}

std::string _lanzar_reemplazo(const fs::path& descargado) {
  std::string error;
  fs::path ejecutable = ejecutable_propio();
  auto script = _crear_script_reemplazo_update(descargado, ejecutable, static_cast<long>(::getpid()));
  std::vector<std::string> argv;
  if (script) {
    _update_log("script_launch path=" + script->string());
    argv = _argv_script_reemplazo(*script);
  } else if (kWindows) {
    argv = {descargado.string()};  // the download is then an installer of its own
  } else {
    // Running the download from the temporary folder would start a program with an
    // empty BASE_DIR of its own: without the script there is no safe hand-over.
    error = "no se pudo crear el script de reemplazo";
  }
  if (error.empty() && util::lanzar_desacoplado(argv, &error) > 0) return "";
  // An empty return means success to the caller, so a launch that failed without a text gets a
  // general one.
  if (error.empty()) error = "no se pudo iniciar el proceso";
  _update_log("install_start_error err=" + error);
  return error;
}

}  // namespace kelo::update
