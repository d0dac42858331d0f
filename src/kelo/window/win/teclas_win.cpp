/*
 * Listens for F8 and F9 across the whole Windows desktop and passes each press to a callback. A
 * dedicated thread owns a message-only window and first tries to register the keys as hot keys; if
 * neither is obtained, or registration is not wanted, it installs a low-level keyboard hook. Both
 * routes end as messages to that window, whose procedure runs the callback on the same thread.
 * Starting waits for the thread's report, and stopping posts a message to the window and waits for
 * the thread to end. The mutex in the shared state guards the window handle and the registrations,
 * which other threads read.
 */
#include "kelo/window/win/teclas_win.h"

#include <windows.h>

#include <chrono>
#include <future>
#include <mutex>

#include "util/win/texto_win.h"

namespace kelo::window {

namespace {
constexpr UINT kMsgTeclaGancho = WM_APP + 1;  // wParam: the virtual key seen by the hook
constexpr UINT kMsgParar = WM_APP + 2;
constexpr const wchar_t* kClase = L"KeloTeclasGlobales";
}  // namespace

// Shared by the object and its thread, which holds its own reference. The held-down flags need no
// lock, because the hook procedure runs on the thread that installed the hook.
struct TeclasGlobalesWin::Estado {
  AlPulsar al_pulsar;
  HWND ventana = nullptr;
  HHOOK gancho = nullptr;
  bool f8 = false, f9 = false;              // registered
  bool f8_abajo = false, f9_abajo = false;  // held down (the hook sees auto-repeat)
  mutable std::mutex m;
};

namespace {

// The hook procedure has no context argument: the one hook of the process finds its
// state here.
std::atomic<TeclasGlobalesWin::Estado*> g_estado_gancho{nullptr};

// Called without the mutex held, so a callback may ask for teclas_activas() without blocking
// itself.
void pulsar(TeclasGlobalesWin::Estado& e, const char* tecla) {
  if (e.al_pulsar) e.al_pulsar(tecla);
}

// Gives back the keys or the hook (on the keys' thread; again does nothing).
void soltar(TeclasGlobalesWin::Estado& e) {
  std::lock_guard<std::mutex> lk(e.m);
  if (e.f8) UnregisterHotKey(e.ventana, TeclasGlobalesWin::kIdF8);
  if (e.f9) UnregisterHotKey(e.ventana, TeclasGlobalesWin::kIdF9);
  e.f8 = e.f9 = false;
  if (e.gancho) {
    UnhookWindowsHookEx(e.gancho);
    e.gancho = nullptr;
    g_estado_gancho.store(nullptr);
  }
}

LRESULT CALLBACK proc_ventana(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Null for the messages that arrive while the window is being created, before the pointer is
  // stored; hence the test of `e` in the cases below.
  auto* e = reinterpret_cast<TeclasGlobalesWin::Estado*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_HOTKEY:
      if (e && wp == TeclasGlobalesWin::kIdF8) pulsar(*e, "F8");
      if (e && wp == TeclasGlobalesWin::kIdF9) pulsar(*e, "F9");
      return 0;
    case kMsgTeclaGancho:
      if (e && wp == VK_F8) pulsar(*e, "F8");
      if (e && wp == VK_F9) pulsar(*e, "F9");
      return 0;
    // Hot keys, hook and window belong to this thread, so a stop request comes as a message and is
    // carried out here. DestroyWindow sends WM_DESTROY, whose quit message ends the loop.
    case kMsgParar:
      if (e) soltar(*e);
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

// Runs on the keys' thread (the hook's messages come through its message loop). It only
// notes the press and posts it: the work is done outside the hook, which the system
// abandons when it takes too long.
LRESULT CALLBACK proc_gancho(int codigo, WPARAM wp, LPARAM lp) {
  TeclasGlobalesWin::Estado* e = g_estado_gancho.load();
  if (codigo == HC_ACTION && e) {
    const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lp);
    // Points to the held-down flag of the key, or is null for other keys, which are just passed
    // on.
    bool* abajo = k->vkCode == VK_F8 ? &e->f8_abajo : k->vkCode == VK_F9 ? &e->f9_abajo : nullptr;
    if (abajo) {
      bool baja = wp == WM_KEYDOWN || wp == WM_SYSKEYDOWN;
      // Holding F8 sends several key-down events: the first finds the flag false and posts, the
      // repeats find it true and post nothing, and the release clears it for the next press.
      if (baja && !*abajo) PostMessageW(e->ventana, kMsgTeclaGancho, k->vkCode, 0);
      *abajo = baja;
    }
  }
  // Passed on in each case, so the other hooks and the focused application still get the key.
  return CallNextHookEx(nullptr, codigo, wp, lp);
}

// The class is registered once per process, and later starts reuse the stored result. A class that
// already exists counts as success.
bool registrar_clase() {
  static const bool ok = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc_ventana;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClase;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return ok;
}

void hilo_teclas(std::shared_ptr<TeclasGlobalesWin::Estado> e, bool registrar, std::promise<std::string> informe,
                 std::atomic<TeclasGlobalesWin::Via>* via, std::promise<void> fin) {
  // Set up first so that each return below signals the end; detener() waits for this before it
  // joins.
  fin.set_value_at_thread_exit();
  if (!registrar_clase()) {
    informe.set_value("RegisterClassEx: " + util::mensaje_error_windows(GetLastError()));
    return;
  }
  HWND hwnd = CreateWindowExW(0, kClase, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!hwnd) {
    informe.set_value("CreateWindowEx: " + util::mensaje_error_windows(GetLastError()));
    return;
  }
  // The window keeps a plain pointer; the reference held by this thread keeps the state alive as
  // long as the window exists.
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(e.get()));
  std::string error;
  {
    std::lock_guard<std::mutex> lk(e->m);
    e->ventana = hwnd;
    if (registrar) {
      // MOD_NOREPEAT gives one message per press, which the hook route achieves with its flags.
      e->f8 = RegisterHotKey(hwnd, TeclasGlobalesWin::kIdF8, MOD_NOREPEAT, VK_F8);
      DWORD err8 = e->f8 ? 0 : GetLastError();
      e->f9 = RegisterHotKey(hwnd, TeclasGlobalesWin::kIdF9, MOD_NOREPEAT, VK_F9);
      if (!e->f8 && !e->f9) error = "RegisterHotKey: " + util::mensaje_error_windows(err8);
    }
    // One key is enough for this route: if F8 is taken and F9 is free, F9 alone is served and no
    // hook is installed.
    if (e->f8 || e->f9) {
      via->store(TeclasGlobalesWin::Via::registro);
    } else {
      TeclasGlobalesWin::Estado* nadie = nullptr;
      // The slot is claimed before the hook is installed, since the procedure looks there for its
      // state. It accepts one owner, so a second hook in the process is refused with an error
      // text.
      if (!g_estado_gancho.compare_exchange_strong(nadie, e.get())) {
        error += (error.empty() ? "" : "; ") + std::string("otro gancho de teclado ya está activo");
      } else {
        e->gancho = SetWindowsHookExW(WH_KEYBOARD_LL, proc_gancho, GetModuleHandleW(nullptr), 0);
        if (e->gancho) {
          via->store(TeclasGlobalesWin::Via::gancho);
        } else {
          g_estado_gancho.store(nullptr);
          error += (error.empty() ? "" : "; ") + ("SetWindowsHookEx: " + util::mensaje_error_windows(GetLastError()));
        }
      }
    }
  }
  if (via->load() == TeclasGlobalesWin::Via::ninguna) {
    DestroyWindow(hwnd);
    informe.set_value(error);
    return;
  }
  // The route is stored before this report, so it is already set when iniciar() returns.
  informe.set_value("");
  MSG msg;
  // 0 is WM_QUIT, -1 an error: either ends the loop.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // Does nothing after a normal stop; it matters when the loop ended through an error and the keys
  // are still held.
  soltar(*e);
  if (IsWindow(hwnd)) DestroyWindow(hwnd);
  std::lock_guard<std::mutex> lk(e->m);
  e->ventana = nullptr;
  via->store(TeclasGlobalesWin::Via::ninguna);
}

}  // namespace

TeclasGlobalesWin::~TeclasGlobalesWin() { detener(); }

std::string TeclasGlobalesWin::iniciar(AlPulsar al_pulsar, double espera_s, bool registrar) {
  // A running listener is stopped first, so each start has a fresh state and a single thread.
  detener();
  estado_ = std::make_shared<Estado>();
  estado_->al_pulsar = std::move(al_pulsar);
  std::promise<std::string> informe;
  auto resultado = informe.get_future();
  std::promise<void> fin;
  fin_ = fin.get_future();
  // `via_` is passed as a plain pointer, so the thread must end before this object does; the
  // destructor sees to that through detener().
  hilo_ = std::thread(hilo_teclas, estado_, registrar, std::move(informe), &via_, std::move(fin));
  if (resultado.wait_for(std::chrono::duration<double>(espera_s)) != std::future_status::ready) {
    // The thread may still be starting, so it is stopped and joined before the timeout is
    // reported. This can take longer than `espera_s`.
    detener();
    return "sin respuesta del hilo de teclas en " + std::to_string(espera_s) + " s";
  }
  std::string error = resultado.get();
  if (!error.empty()) detener();
  return error;
}

// Must be called from another thread than the listener's, so not from the callback, because it
// waits for that thread to end. Without a running thread it returns at once.
void TeclasGlobalesWin::detener() {
  if (!hilo_.joinable()) return;
  // The window may not exist yet (a slow start): ask until the thread has gone.
  while (true) {
    HWND hwnd = nullptr;
    {
      std::lock_guard<std::mutex> lk(estado_->m);
      hwnd = estado_->ventana;
    }
    // Repeated every 50 ms until the thread has gone, so a window created after the first pass
    // still gets the request.
    if (hwnd) PostMessageW(hwnd, kMsgParar, 0, 0);
    if (fin_.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready) break;
  }
  hilo_.join();
}

std::string TeclasGlobalesWin::teclas_activas() const {
  if (!estado_ || !activo()) return "";
  std::lock_guard<std::mutex> lk(estado_->m);
  // The hook sees both keys, while f8 and f9 are set only by registration.
  if (via_.load() == Via::gancho) return "F8 F9";
  std::string out;
  if (estado_->f8) out = "F8";
  if (estado_->f9) out += out.empty() ? "F9" : " F9";
  return out;
}

// Null before the first start and again after a normal stop.
void* TeclasGlobalesWin::ventana() const {
  if (!estado_) return nullptr;
  std::lock_guard<std::mutex> lk(estado_->m);
  return estado_->ventana;
}

}  // namespace kelo::window
