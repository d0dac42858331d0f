/*
 * Opens a Windows COM port for blocking, line-wise reading and raw writing. Reads, writes and
 * buffer resets first take a Uso, which refuses a closed port and counts the call, so the handle
 * stays valid until the last call leaves. Received bytes gather in pendiente_ and are handed out
 * line by line; that buffer, the closed flag and the count are guarded by m_, which is not held
 * during the driver's reads and writes so that cerrar() can interrupt them.
 */
#include "serial_utils/win/puerto_win.h"

#include <chrono>

#include "serial_utils/termios_puerto.h"
#include "util/win/texto_win.h"

namespace kelo::serial_utils {

// A call in progress on the handle: the handle is closed only when none is left.
class PuertoWin::Uso {
 public:
  explicit Uso(PuertoWin& p) : p_(p) {
    std::lock_guard<std::mutex> lk(p_.m_);
    // Throwing before the increment keeps the count right: a constructor that throws gets no
    // matching destructor call.
    if (p_.cerrado_) throw ErrorSerie("el puerto " + p_.nombre_ + " está cerrado");
    ++p_.en_uso_;
  }
  ~Uso() {
    std::lock_guard<std::mutex> lk(p_.m_);
    --p_.en_uso_;
    p_.soltar_si_libre();
  }
  Uso(const Uso&) = delete;
  Uso& operator=(const Uso&) = delete;

 private:
  PuertoWin& p_;
};

// A name that already has the prefix is returned unchanged, so it is never doubled.
std::wstring PuertoWin::ruta_dispositivo(const std::string& nombre) {
  std::wstring n = util::utf8_a_utf16(nombre);
  if (n.rfind(L"\\\\.\\", 0) == 0) return n;
  return L"\\\\.\\" + n;
}

PuertoWin::PuertoWin(const std::string& nombre, int baudrate) : nombre_(nombre) {
  // Share mode 0 makes the opening exclusive; without the overlapped flag, ReadFile and WriteFile
  // block the calling thread.
  h_ = CreateFileW(ruta_dispositivo(nombre).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                   nullptr);
  if (h_ == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
      throw ErrorSerie("no existe el puerto " + nombre + " (" + util::mensaje_error_windows(err) + ")");
    }
    if (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION) {
      throw ErrorSerie("el puerto " + nombre + " está en uso por otro programa (" + util::mensaje_error_windows(err) +
                       ")");
    }
    fallo("CreateFile", err);
  }
  // A child process that inherited the handle would keep the port occupied after it is closed
  // here.
  SetHandleInformation(h_, HANDLE_FLAG_INHERIT, 0);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  // Starts from the driver's current settings, so the fields not assigned below keep valid values.
  if (!GetCommState(h_, &dcb)) fallo("GetCommState", GetLastError());
  dcb.BaudRate = static_cast<DWORD>(baudrate);
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  if (!SetCommState(h_, &dcb)) fallo("SetCommState", GetLastError());
  // A read returns as soon as any byte is there, or after one slice with nothing.
  COMMTIMEOUTS to{};
  to.ReadIntervalTimeout = MAXDWORD;
  to.ReadTotalTimeoutMultiplier = MAXDWORD;
  to.ReadTotalTimeoutConstant = kRebanadaLecturaMs;
  to.WriteTotalTimeoutConstant = kTiempoEscrituraMs;
  if (!SetCommTimeouts(h_, &to)) fallo("SetCommTimeouts", GetLastError());
  PurgeComm(h_, PURGE_RXCLEAR | PURGE_TXCLEAR);
}

// Does not look at en_uso_: no other thread may still be inside a call when the object is
// destroyed.
PuertoWin::~PuertoWin() {
  std::lock_guard<std::mutex> lk(m_);
  cerrado_ = true;
  if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  h_ = INVALID_HANDLE_VALUE;
}

// When a counted call fails here, en_uso_ is above zero, so the handle stays open for the other
// calls.
void PuertoWin::fallo(const std::string& que, DWORD err) const {
  if (h_ != INVALID_HANDLE_VALUE && !cerrado_ && en_uso_ == 0) {
    // Only during construction (no other user yet): the destructor will not run.
    CloseHandle(h_);
    const_cast<PuertoWin*>(this)->h_ = INVALID_HANDLE_VALUE;
  }
  throw ErrorSerie(nombre_ + ": " + que + ": " + util::mensaje_error_windows(err));
}

// Called by both cerrar() and ~Uso; whichever comes last closes the handle, and the reset value
// prevents a second close.
void PuertoWin::soltar_si_libre() {
  if (cerrado_ && en_uso_ == 0 && h_ != INVALID_HANDLE_VALUE) {
    CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }
}

void PuertoWin::escribir(const std::string& bytes) {
  Uso uso(*this);
  // Keeps the pieces of one command together when WriteFile takes it in several parts.
  std::lock_guard<std::mutex> lk(escritura_m_);
  size_t hecho = 0;
  while (hecho < bytes.size()) {
    DWORD n = 0;
    if (!WriteFile(h_, bytes.data() + hecho, static_cast<DWORD>(bytes.size() - hecho), &n, nullptr)) {
      throw ErrorSerie(nombre_ + ": el puerto se perdió al escribir (" + util::mensaje_error_windows(GetLastError()) +
                       ")");
    }
    // An expired write time-out is reported as success with zero bytes; after partial progress the
    // next WriteFile gets a fresh 2000 ms.
    if (n == 0) throw ErrorSerie(nombre_ + ": tiempo de escritura agotado");
    hecho += n;
  }
}

std::string PuertoWin::leer_linea_cruda(double timeout_s) {
  Uso uso(*this);
  const ULONGLONG inicio = GetTickCount64();
  // 1.5 s gives 1500 ms; zero or less puts the limit at now, so only what is already in pendiente_
  // is considered.
  const ULONGLONG limite = inicio + static_cast<ULONGLONG>(timeout_s > 0 ? timeout_s * 1000 : 0);
  char buf[256];
  while (true) {
    {
      std::lock_guard<std::mutex> lk(m_);
      if (cerrado_) throw ErrorSerie("el puerto " + nombre_ + " está cerrado");
      size_t fin = pendiente_.find('\n');
      if (fin != std::string::npos) {
        std::string linea = pendiente_.substr(0, fin + 1);
        pendiente_.erase(0, fin + 1);
        // With "A\nB" buffered, "A\n" is returned and the wait of "B" is counted from now.
        pendiente_desde_ = pendiente_.empty() ? 0 : GetTickCount64();
        return linea;
      }
    }
    ULONGLONG ahora = GetTickCount64();
    // Checked only between slices, so a 120 ms time-out on a silent line ends after about 150 ms.
    if (ahora >= limite) {
      std::lock_guard<std::mutex> lk(m_);
      // A part that began 300 ms ago stays buffered for the next call; from 1000 ms on it is
      // handed over unfinished.
      if (!pendiente_.empty() && ahora - pendiente_desde_ >= static_cast<ULONGLONG>(kEsperaLineaIncompleta * 1000)) {
        std::string parte;
        parte.swap(pendiente_);
        pendiente_desde_ = 0;
        return parte;
      }
      return "";
    }
    DWORD n = 0;
    if (!ReadFile(h_, buf, sizeof buf, &n, nullptr)) {
      DWORD err = GetLastError();
      std::lock_guard<std::mutex> lk(m_);
      // A read cancelled by cerrar() also fails; the flag tells that apart from a lost device.
      if (cerrado_) throw ErrorSerie("el puerto " + nombre_ + " está cerrado");
      throw ErrorSerie(nombre_ + ": el puerto se perdió (" + util::mensaje_error_windows(err) + ")");
    }
    if (n > 0) {
      std::lock_guard<std::mutex> lk(m_);
      if (pendiente_.empty()) pendiente_desde_ = GetTickCount64();
      pendiente_.append(buf, n);
    }
  }
}

void PuertoWin::reset_input_buffer() {
  Uso uso(*this);
  if (!PurgeComm(h_, PURGE_RXCLEAR)) fallo("PurgeComm", GetLastError());
  // Bytes already taken from the driver must go too, or the next read would return an old line.
  std::lock_guard<std::mutex> lk(m_);
  pendiente_.clear();
  pendiente_desde_ = 0;
}

// What was written is a command for the board: it is let out, never purged.
void PuertoWin::reset_output_buffer() {
  Uso uso(*this);
  if (!FlushFileBuffers(h_)) fallo("FlushFileBuffers", GetLastError());
}

void PuertoWin::cerrar() {
  std::lock_guard<std::mutex> lk(m_);
  if (cerrado_) return;
  // Set before the cancel, so that a woken read finds the port closed and no new call can start.
  cerrado_ = true;
  // Reads in progress come back at the end of their slice (or at once, cancelled).
  if (h_ != INVALID_HANDLE_VALUE) CancelIoEx(h_, nullptr);
  soltar_si_libre();
}

SerialPtr abrir_puerto_serie(const std::string& dispositivo, int baudrate) {
  return std::make_shared<PuertoWin>(dispositivo, baudrate);
}

}  // namespace kelo::serial_utils
