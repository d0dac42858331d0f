#include "serial_utils/puertos.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <sstream>

#include "serial_utils/termios_puerto.h"
#include "util/ajustes.h"
#include "util/log.h"
#include "util/parada.h"
#include "util/sync.h"
#include "util/texto.h"

namespace kelo::serial_utils {

namespace fs = std::filesystem;

const std::vector<std::string> PALABRAS_PLACA = {"arduino", "ch340", "usb-serial", "cp210", "esp32"};

namespace {

std::mutex g_fuente_m;
FuentePuertos g_fuente;

// First line of a sysfs attribute, trimmed; absent when missing or empty.
std::optional<std::string> atributo(const fs::path& p) {
  std::ifstream f(p);
  if (!f) return std::nullopt;
  std::string linea;
  std::getline(f, linea);
  linea = util::trim(util::utf8_valido(linea));
  if (linea.empty()) return std::nullopt;
  return linea;
}

bool existe(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// "ttyUSB10" -> ("ttyUSB", 10), so that ttyUSB2 comes before ttyUSB10.
std::pair<std::string, long> clave_orden(const std::string& nombre) {
  size_t i = nombre.size();
  while (i > 0 && std::isdigit(static_cast<unsigned char>(nombre[i - 1]))) --i;
  long n = -1;
  if (i < nombre.size()) {
    try {
      n = std::stol(nombre.substr(i));
    } catch (...) {
    }
  }
  return {nombre.substr(0, i), n};
}

std::vector<std::string> consolas_activas(const fs::path& sys_class_tty) {
  std::vector<std::string> out;
  if (auto a = atributo(sys_class_tty / "console" / "active")) out = util::dividir_espacios(*a);
  return out;
}

std::string mayusculas_ascii(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Description, manufacturer and hardware id of a USB serial adapter, from the USB
// device above the tty in the device tree.
bool datos_usb(const fs::path& dispositivo, DescriptorPuerto& d) {
  std::optional<std::string> interfaz;
  std::string ubicacion;
  fs::path p = dispositivo;
  for (int nivel = 0; nivel < 8 && !p.empty() && p != p.root_path(); ++nivel, p = p.parent_path()) {
    if (!ubicacion.size() && existe(p / "bInterfaceNumber")) {
      ubicacion = p.filename().string();
      interfaz = atributo(p / "interface");
    }
    if (existe(p / "idVendor")) {
      auto producto = atributo(p / "product");
      if (producto && interfaz && *interfaz != *producto)
        d.description = *producto + " - " + *interfaz;
      else if (producto)
        d.description = producto;
      else
        d.description = interfaz;
      d.manufacturer = atributo(p / "manufacturer");
      std::string hw = "USB VID:PID=" + mayusculas_ascii(atributo(p / "idVendor").value_or("")) + ":" +
                       mayusculas_ascii(atributo(p / "idProduct").value_or(""));
      if (auto serie = atributo(p / "serial")) hw += " SER=" + *serie;
      hw += " LOCATION=" + (ubicacion.empty() ? p.filename().string() : ubicacion);
      d.hwid = hw;
      return true;
    }
  }
  return false;
}

std::vector<DescriptorPuerto> fuente_por_defecto() {
  std::vector<DescriptorPuerto> out = puertos_del_sistema();
  for (auto& e : puertos_extra(util::serial_extra_ports())) out.push_back(std::move(e));
  return out;
}

std::string baja(const std::optional<std::string>& s) { return util::minusculas(s.value_or("")); }

}  // namespace

std::vector<DescriptorPuerto> puertos_del_sistema(const fs::path& sys_class_tty, const fs::path& dev) {
  std::vector<std::pair<std::pair<std::string, long>, DescriptorPuerto>> encontrados;
  std::error_code ec;
  fs::directory_iterator it(sys_class_tty, ec);
  if (ec) return {};
  const auto consolas = consolas_activas(sys_class_tty);
  for (const auto& entrada : it) {
    const std::string nombre = entrada.path().filename().string();
    const fs::path clase = entrada.path();
    // Virtual terminals, pseudo-terminals and the like have no device behind them.
    if (!existe(clase / "device")) continue;
    if (!existe(dev / nombre)) continue;
    // A port that the kernel writes its console to is not a board.
    if (atributo(clase / "console") == std::optional<std::string>("Y")) continue;
    if (std::find(consolas.begin(), consolas.end(), nombre) != consolas.end()) continue;
    // UART slots without a UART behind them (type 0, "unknown") are not ports.
    if (auto tipo = atributo(clase / "type"); tipo && *tipo == "0") continue;

    DescriptorPuerto d;
    d.device = (dev / nombre).string();
    fs::path real = fs::canonical(clase / "device", ec);
    if (ec) {
      ec.clear();
      real = clase / "device";
    }
    if (!datos_usb(real, d)) {
      fs::path firmware = fs::canonical(real / "firmware_node", ec);
      if (!ec) {
        std::string id = firmware.filename().string();
        d.hwid = id.substr(0, id.find(':'));
      }
      ec.clear();
    }
    encontrados.push_back({clave_orden(nombre), std::move(d)});
  }
  std::sort(encontrados.begin(), encontrados.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<DescriptorPuerto> out;
  for (auto& e : encontrados) out.push_back(std::move(e.second));
  return out;
}

std::vector<DescriptorPuerto> puertos_extra(const std::string& ajuste) {
  std::vector<DescriptorPuerto> out;
  for (const std::string& entrada : util::dividir(ajuste, ";")) {
    std::vector<std::string> campos = util::dividir(entrada, "|");
    auto campo = [&](size_t i) -> std::optional<std::string> {
      if (i >= campos.size()) return std::nullopt;
      std::string v = util::trim(campos[i]);
      if (v.empty()) return std::nullopt;
      return v;
    };
    auto device = campo(0);
    if (!device) continue;
    DescriptorPuerto d;
    d.device = *device;
    d.description = campo(1);
    d.manufacturer = campo(2);
    out.push_back(std::move(d));
  }
  return out;
}

void fijar_fuente_puertos(FuentePuertos fuente) {
  std::lock_guard<std::mutex> lk(g_fuente_m);
  g_fuente = std::move(fuente);
}

std::vector<DescriptorPuerto> puertos_presentes() {
  FuentePuertos f;
  {
    std::lock_guard<std::mutex> lk(g_fuente_m);
    f = g_fuente;
  }
  return f ? f() : fuente_por_defecto();
}

std::string _descripcion_puerto(const DescriptorPuerto& p) {
  std::string desc = util::trim(p.description.value_or(""));
  std::string fab = util::trim(p.manufacturer.value_or(""));
  std::string hwid = util::trim(p.hwid.value_or(""));
  if (!desc.empty() && !fab.empty() && !util::contiene(desc, fab)) return desc + " (" + fab + ")";
  for (const std::string* s : {&desc, &fab, &hwid})
    if (!s->empty()) return *s;
  return "Sin descripcion";
}

std::vector<std::pair<std::string, std::string>> listar_puertos_disponibles() {
  std::vector<std::pair<std::string, std::string>> pares;
  for (const auto& p : puertos_presentes()) pares.emplace_back(p.device, _descripcion_puerto(p));
  if (pares.empty()) {
    util::log("⚠️ No se detectaron puertos serie.");
  } else {
    util::log("📋 Puertos disponibles:");
    for (const auto& [device, desc] : pares) util::log("  - " + device + " - " + desc);
  }
  return pares;
}

std::optional<std::string> detectar_puerto_arduino_esp32(const std::optional<std::string>& puerto_preferido) {
  const std::vector<DescriptorPuerto> puertos = puertos_presentes();
  if (puerto_preferido) {
    for (const auto& p : puertos) {
      if (p.device == *puerto_preferido) {
        util::log("👉 Usando puerto_forzado desde config: " + *puerto_preferido);
        return p.device;
      }
    }
    util::log("⚠️ Puerto_forzado no disponible: " + *puerto_preferido);
  }
  if (puertos.empty()) {
    util::log("⚠️ No se detectó ningún puerto serie en el sistema.");
    return std::nullopt;
  }
  for (const auto& p : puertos) {
    const std::string texto = baja(p.description) + " " + baja(p.manufacturer);
    for (const auto& palabra : PALABRAS_PLACA) {
      if (util::contiene(texto, palabra)) {
        util::log("✔ Puerto detectado como Arduino/ESP32: " + p.device + " - " + _descripcion_puerto(p));
        return p.device;
      }
    }
  }
  const auto& primero = puertos.front();
  util::log("⚠️ No se identificó Arduino/ESP32 por descripción.");
  util::log("   Usando el primer puerto disponible: " + primero.device + " - " + _descripcion_puerto(primero));
  return primero.device;
}

SerialPtr conectar_arduino(const std::string& puerto, int baudrate) {
  while (!util::parada_pedida()) {
    util::log("🔌 Intentando conectar con Arduino/ESP32 en " + puerto + "...");
    try {
      SerialPtr ser = abrir_puerto_serie(puerto, baudrate);
      // Many boards restart when the port opens; give the sketch time to come up.
      if (util::dormir_o_parar(2.0)) break;
      util::log("✔️ Conectado a Arduino/ESP32.");
      return ser;
    } catch (const ErrorSerie& e) {
      util::log("⚠️ No se pudo abrir el puerto " + puerto + ": " + e.what());
      util::log("   Reintentando en 5 segundos...");
      if (util::dormir_o_parar(5.0)) break;
    }
  }
  return nullptr;  // the program is stopping
}

}  // namespace kelo::serial_utils
