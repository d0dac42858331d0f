// Windows: child processes (util/proceso.h) through CreateProcessW, with pipes read by
// threads of their own and a job object, so that a time-out ends the child together with
// whatever it started.
#include "util/win/proceso_win.h"

#include <chrono>
#include <future>
#include <memory>

#include "util/argumentos_windows.h"
#include "util/proceso.h"
#include "util/win/texto_win.h"

namespace kelo::util {
namespace {

// Sole owner of a handle, closed on destruction. Copying is forbidden because two owners would
// close the same handle twice. cerrar() sets it to null, so closing early and then destroying is
// fine.
struct Manija {
  HANDLE h = nullptr;
  Manija() = default;
  explicit Manija(HANDLE x) : h(x == INVALID_HANDLE_VALUE ? nullptr : x) {}
  Manija(const Manija&) = delete;
  Manija& operator=(const Manija&) = delete;
  ~Manija() { cerrar(); }
  void cerrar() {
    if (h) CloseHandle(h);
    h = nullptr;
  }
};

// Opens the null device as an inheritable handle, to stand in for a standard stream the caller did
// not give.
HANDLE abrir_nulo(bool escritura) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(L"NUL", escritura ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                     OPEN_EXISTING, 0, nullptr);
}

// A pipe whose child end is inheritable and whose parent end is not.
bool tubo(Manija& lectura, Manija& escritura, bool hijo_lee) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, &sa, 0)) return false;
  lectura.h = r;
  escritura.h = w;
  // CreatePipe made both ends inheritable, so ours is taken back: `w` when the child reads, `r`
  // when it writes. A child holding the write end of its own input would never see that input end.
  SetHandleInformation(hijo_lee ? w : r, HANDLE_FLAG_INHERIT, 0);
  return true;
}

// Reads until every write end of the pipe is closed, when ReadFile fails. That includes our own
// copy, so the caller must close it or this never returns.
std::string leer_todo(HANDLE h) {
  std::string out;
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  return out;
}

void escribir_todo(HANDLE h, const std::string& datos) {
  size_t hecho = 0;
  while (hecho < datos.size()) {
    DWORD n = 0;
    // WriteFile takes a DWORD length, so the data goes in pieces of at most 1 MiB: 2.5 MiB takes
    // pieces of 1, 1 and 0.5. The position advances by what was really written.
    DWORD trozo = static_cast<DWORD>(std::min<size_t>(datos.size() - hecho, 1 << 20));
    if (!WriteFile(h, datos.data() + hecho, trozo, &n, nullptr)) return;  // the child closed its input
    hecho += n;
  }
}

// Our environment with `extra` ("NAME=value") put in, names compared without case as
// Windows does.
std::wstring bloque_entorno(const std::vector<std::string>& extra) {
  std::vector<std::wstring> vars;
  if (wchar_t* base = GetEnvironmentStringsW()) {
    for (const wchar_t* p = base; *p; p += wcslen(p) + 1) vars.emplace_back(p);
    FreeEnvironmentStringsW(base);
  }
  auto nombre = [](const std::wstring& v) {
    // Variables of the drive's folders ("=C:=C:\\x") start with "=".
    size_t i = v.find(L'=', 1);
    return v.substr(0, i);
  };
  for (const auto& x : extra) {
    std::wstring nx = utf8_a_utf16(x);
    std::wstring n = nombre(nx);
    // Drops each entry of the same name before adding the new one, so "PATH=x" replaces "Path=y",
    // and of two extras with one name the last wins.
    for (auto it = vars.begin(); it != vars.end();) {
      it = CompareStringOrdinal(nombre(*it).c_str(), -1, n.c_str(), -1, TRUE) == CSTR_EQUAL ? vars.erase(it) : it + 1;
    }
    vars.push_back(std::move(nx));
  }
  std::wstring bloque;
  for (const auto& v : vars) {
    bloque += v;
    bloque.push_back(L'\0');
  }
  // The block ends with an extra NUL after the last entry's own: "A=1", NUL, "B=2", NUL, NUL.
  bloque.push_back(L'\0');
  return bloque;
}

}  // namespace

// Settles the three standard handles, limits inheritance to them, then creates the process. On
// success the caller owns both `hijo.proceso` and `hijo.hilo` and must close them; on failure
// `hijo` is left untouched.
bool crear_hijo_windows(const std::vector<std::string>& argv, const OpcionesHijoWindows& op, HijoWindows& hijo,
                        std::string* error) {
  if (argv.empty()) {
    if (error) *error = "orden vacía";
    return false;
  }
  // These keep the NUL handles open until the function returns, by which time the child has its
  // own copies.
  Manija nulo_in, nulo_out;
  HANDLE std_in = op.entrada, std_out = op.salida, std_err = op.errores;
  if (!std_in) std_in = nulo_in.h = abrir_nulo(false);
  if (!std_out || !std_err) {
    nulo_out.h = abrir_nulo(true);
    if (!std_out) std_out = nulo_out.h;
    if (!std_err) std_err = nulo_out.h;
  }
  // Only these handles are inherited.
  HANDLE heredadas[3] = {std_in, std_out, std_err};
  DWORD n_heredadas = 0;
  // Windows refuses a handle list with duplicates, and output and errors often share one NUL
  // handle. {in, nul, nul} becomes {in, nul} with a count of 2. Writing into the same array works
  // because the loop runs over its own copy of the values.
  for (HANDLE h : {std_in, std_out, std_err}) {
    bool ya = false;
    for (DWORD i = 0; i < n_heredadas; ++i) ya = ya || heredadas[i] == h;
    if (!ya && h) heredadas[n_heredadas++] = h;
  }
  SIZE_T tam = 0;
  // This first call is expected to fail: it only reports in `tam` how much memory the list needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &tam);
  std::unique_ptr<char[]> memoria(new char[tam]);
  auto lista = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(memoria.get());
  bool con_lista = InitializeProcThreadAttributeList(lista, 1, 0, &tam) &&
                   UpdateProcThreadAttribute(lista, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, heredadas,
                                             n_heredadas * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = std_in;
  si.StartupInfo.hStdOutput = std_out;
  si.StartupInfo.hStdError = std_err;
  if (op.ventana_oculta) {
    si.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
  }
  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  // The flag tells Windows that the larger STARTUPINFOEXW follows, so it goes together with the
  // list and only when that was built.
  if (con_lista) {
    flags |= EXTENDED_STARTUPINFO_PRESENT;
    si.lpAttributeList = lista;
  }
  if (op.ventana_oculta) flags |= CREATE_NO_WINDOW;
  if (op.suspendido) flags |= CREATE_SUSPENDED;
  if (op.fuera_del_trabajo) flags |= CREATE_NEW_PROCESS_GROUP;
  // Held in a variable of its own because CreateProcessW may write into the command line it is
  // given.
  std::wstring linea = utf8_a_utf16(linea_ordenes_windows(argv));
  void* entorno = op.entorno ? const_cast<wchar_t*>(op.entorno->c_str()) : nullptr;
  PROCESS_INFORMATION pi{};
  BOOL ok = FALSE;
  if (op.fuera_del_trabajo) {
    // Allowed only when our job permits it; else the child stays in the job.
    ok = CreateProcessW(nullptr, linea.data(), nullptr, nullptr, TRUE, flags | CREATE_BREAKAWAY_FROM_JOB, entorno,
                        nullptr, &si.StartupInfo, &pi);
  }
  // Runs when no breakaway was asked for or when that attempt failed, whatever the reason. The
  // error reported is the one from this last attempt.
  if (!ok) {
    ok = CreateProcessW(nullptr, linea.data(), nullptr, nullptr, TRUE, flags, entorno, nullptr, &si.StartupInfo, &pi);
  }
  // Read at once, before the clean-up below can change the thread's last error.
  DWORD err = ok ? 0 : GetLastError();
  if (con_lista) DeleteProcThreadAttributeList(lista);
  if (!ok) {
    if (error) *error = mensaje_error_windows(err) + ": '" + argv[0] + "'";
    return false;
  }
  hijo.proceso = pi.hProcess;
  hijo.hilo = pi.hThread;
  hijo.id = pi.dwProcessId;
  return true;
}

// Starts the child suspended, puts it in a job, lets it run, and moves its input and output in
// separate threads while this one waits. Pipes hold little, so doing these in turn could leave
// parent and child each waiting for the other. A failure before the start returns with `error` set
// and `inicio` not set here.
ResultadoProceso ejecutar_proceso(const std::vector<std::string>& argv, const OpcionesProceso& op) {
  ResultadoProceso r;
  Manija out_r, out_w, err_r, err_w, in_r, in_w;
  if (op.capturar && (!tubo(out_r, out_w, false) || !tubo(err_r, err_w, false))) {
    r.error = mensaje_error_windows(GetLastError());
    return r;
  }
  if (op.entrada && !tubo(in_r, in_w, true)) {
    r.error = mensaje_error_windows(GetLastError());
    return r;
  }
  std::wstring entorno;
  OpcionesHijoWindows oh;
  // Without capture or input these are null, and crear_hijo_windows puts NUL in their place.
  oh.entrada = in_r.h;
  oh.salida = out_w.h;
  oh.errores = err_w.h;
  oh.ventana_oculta = op.ventana_oculta;
  oh.suspendido = true;  // into the job before it can start anything
  if (!op.entorno_extra.empty()) {
    entorno = bloque_entorno(op.entorno_extra);
    oh.entorno = &entorno;
  }
  HijoWindows hijo;
  if (!crear_hijo_windows(argv, oh, hijo, &r.error)) return r;
  Manija proceso(hijo.proceso), hilo(hijo.hilo);
  Manija trabajo(CreateJobObjectW(nullptr, nullptr));
  // Without a job, a time-out can only end the child itself. The job has no kill-on-close limit,
  // so closing it after a normal end leaves alone whatever the child started.
  if (trabajo.h && !AssignProcessToJobObject(trabajo.h, proceso.h)) trabajo.cerrar();
  ResumeThread(hilo.h);
  r.inicio = true;
  // The child's ends belong to the child now: the readers see the end of the output
  // once the child (and whatever inherited them) is gone.
  out_w.cerrar();
  err_w.cerrar();
  // With our copy of the read end gone, a write fails once the child is, which lets escribir_todo
  // finish.
  in_r.cerrar();

  // Declared after the pipe handles and so destroyed before them: a std::async future waits for
  // its task on destruction, and the tasks use those handles.
  std::future<std::string> salida, errores;
  std::future<void> escritura;
  if (op.capturar) {
    salida = std::async(std::launch::async, leer_todo, out_r.h);
    errores = std::async(std::launch::async, leer_todo, err_r.h);
  }
  if (op.entrada) {
    // Closing the write end is what tells the child that its input is complete.
    escritura = std::async(std::launch::async, [&in_w, &op] {
      escribir_todo(in_w.h, *op.entrada);
      in_w.cerrar();
    });
  }
  auto limite = std::chrono::steady_clock::time_point::max();
  if (op.timeout_s) {
    limite = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                    std::chrono::duration<double>(*op.timeout_s));
  }
  auto esperar = [&](auto& futuro) {
    return !futuro.valid() || futuro.wait_until(limite) == std::future_status::ready;
  };
  bool a_tiempo = true;
  if (op.timeout_s) {
    // May be negative when the time is already used up. It is raised to 0 before the cast, since
    // -5 as a DWORD would be a wait of some 49 days.
    auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
    a_tiempo =
        WaitForSingleObject(proceso.h, static_cast<DWORD>(std::max<long long>(0, resta.count()))) == WAIT_OBJECT_0;
  } else {
    WaitForSingleObject(proceso.h, INFINITE);
  }
  // The child's exit is not enough: a process it started may still hold the output pipes. The
  // readers and the writer share the same deadline, so that case also counts as a time-out.
  a_tiempo = a_tiempo && esperar(salida) && esperar(errores) && esperar(escritura);
  if (!a_tiempo) {
    // Ending the whole job also closes the pipe ends its processes held, which lets the get()
    // calls below return.
    if (trabajo.h) TerminateJobObject(trabajo.h, 1);
    TerminateProcess(proceso.h, 1);
    r.agotado = true;
  }
  // After a time-out this still delivers what was read until then.
  if (salida.valid()) r.salida = salida.get();
  if (errores.valid()) r.errores = errores.get();
  if (escritura.valid()) escritura.get();
  DWORD codigo = 0;
  // TerminateProcess only begins the ending, so the process is waited for before going on.
  WaitForSingleObject(proceso.h, INFINITE);
  if (r.agotado || !GetExitCodeProcess(proceso.h, &codigo)) {
    r.codigo = -1;
  } else {
    // Codes above the int range turn negative: 0xC0000005 becomes -1073741819.
    r.codigo = static_cast<int>(codigo);
  }
  return r;
}

int lanzar_desacoplado(const std::vector<std::string>& argv, std::string* error) {
  OpcionesHijoWindows op;
  op.fuera_del_trabajo = true;
  HijoWindows hijo;
  if (!crear_hijo_windows(argv, op, hijo, error)) return -1;
  // Closing the handles does not end the child; it only gives up our hold on it. The standard
  // handles were left null, so it runs on NUL.
  CloseHandle(hijo.hilo);
  CloseHandle(hijo.proceso);
  return static_cast<int>(hijo.id);
}

}  // namespace kelo::util
