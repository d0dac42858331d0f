#include "serial_utils/puertos.h"

#include <libserialport.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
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

// Board chips whose USB strings do not name them, by vendor and product id. The Windows
// driver of the WCH chips describes every one of them as "USB-SERIAL CH340".
struct ChipConocido {
  int vid, pid;
  const char* nombre;
};
constexpr ChipConocido kChips[] = {
    {0x1a86, 0x7523, "CH340"},  {0x1a86, 0x7522, "CH340"},  {0x1a86, 0x5523, "CH340"}, {0x10c4, 0xea60, "CP210x"},
    {0x10c4, 0xea70, "CP210x"}, {0x10c4, 0xea71, "CP210x"}, {0x303a, 0x1001, "ESP32"},  // the USB serial unit built
                                                                                        // into ESP32-S3 and -C3 chips
};

const char* chip_conocido(const std::optional<int>& vid, const std::optional<int>& pid) {
  if (!vid || !pid) return nullptr;
  for (const auto& c : kChips)
    if (c.vid == *vid && c.pid == *pid) return c.nombre;
  return nullptr;
}

std::optional<std::string> no_vacio(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  std::string v = util::trim(util::utf8_valido(*s));
  if (v.empty()) return std::nullopt;
  return v;
}

std::optional<std::string> texto_sp(const char* s) {
  if (!s) return std::nullopt;
  return no_vacio(std::string(s));
}

std::string hex4(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v & 0xffff);
  return buf;
}

// libserialport's listing, with the USB interface names from sysfs.
std::vector<DatosPuertoSistema> listado_libserialport() {
  std::vector<DatosPuertoSistema> out;
  sp_port** lista = nullptr;
  if (sp_list_ports(&lista) != SP_OK || !lista) return out;
  for (sp_port** p = lista; *p; ++p) {
    DatosPuertoSistema d;
    d.nombre = sp_get_port_name(*p);
    d.descripcion = texto_sp(sp_get_port_description(*p));
    switch (sp_get_port_transport(*p)) {
      case SP_TRANSPORT_USB: {
        d.transporte = "usb";
        int vid = 0, pid = 0;
        if (sp_get_port_usb_vid_pid(*p, &vid, &pid) == SP_OK) {
          d.vid = vid;
          d.pid = pid;
        }
        d.fabricante = texto_sp(sp_get_port_usb_manufacturer(*p));
        d.producto = texto_sp(sp_get_port_usb_product(*p));
        d.serie = texto_sp(sp_get_port_usb_serial(*p));
        d.interfaz = _interfaz_usb(fs::path(d.nombre).filename().string());
        break;
      }
      case SP_TRANSPORT_BLUETOOTH:
        d.transporte = "bluetooth";
        d.bluetooth = texto_sp(sp_get_port_bluetooth_address(*p));
        break;
      default:
        d.transporte = "nativo";
    }
    out.push_back(std::move(d));
  }
  sp_free_port_list(lista);
  return out;
}

std::vector<DescriptorPuerto> fuente_por_defecto() {
  std::vector<DescriptorPuerto> out = puertos_del_sistema();
  for (auto& e : puertos_extra(util::serial_extra_ports())) out.push_back(std::move(e));
  return out;
}

std::string baja(const std::optional<std::string>& s) { return util::minusculas(s.value_or("")); }

}  // namespace

DescriptorPuerto _descriptor_de(const DatosPuertoSistema& d) {
  DescriptorPuerto out;
  out.device = d.nombre;
  if (d.transporte != "usb") {
    out.description = no_vacio(d.descripcion);
    if (auto bt = no_vacio(d.bluetooth)) out.hwid = "BLUETOOTH ADDR=" + *bt;
    return out;
  }
  const auto producto = no_vacio(d.producto);
  const auto interfaz = no_vacio(d.interfaz);
  out.manufacturer = no_vacio(d.fabricante);
  std::string desc = producto.value_or("");
  if (interfaz && interfaz != producto) desc = desc.empty() ? *interfaz : desc + " - " + *interfaz;
  if (const char* chip = chip_conocido(d.vid, d.pid)) {
    const std::string texto = util::minusculas(desc + " " + out.manufacturer.value_or(""));
    bool nombrado = false;
    for (const auto& palabra : PALABRAS_PLACA) nombrado = nombrado || util::contiene(texto, palabra);
    if (!nombrado) desc = desc.empty() ? chip : desc + " - " + chip;
  }
  if (!desc.empty()) out.description = desc;
  if (d.vid && d.pid) {
    std::string hw = "USB VID:PID=" + hex4(*d.vid) + ":" + hex4(*d.pid);
    if (auto serie = no_vacio(d.serie)) hw += " SER=" + *serie;
    out.hwid = hw;
  }
  return out;
}

bool _es_consola_del_kernel(const std::string& nombre_tty, const fs::path& sys_class_tty) {
  if (atributo(sys_class_tty / nombre_tty / "console") == std::optional<std::string>("Y")) return true;
  const auto consolas = consolas_activas(sys_class_tty);
  return std::find(consolas.begin(), consolas.end(), nombre_tty) != consolas.end();
}

std::optional<std::string> _interfaz_usb(const std::string& nombre_tty, const fs::path& sys_class_tty) {
  std::error_code ec;
  fs::path p = fs::canonical(sys_class_tty / nombre_tty / "device", ec);
  if (ec) return std::nullopt;
  // A CDC ACM tty's device is the interface itself; a USB-serial driver's sits below it.
  for (int nivel = 0; nivel < 3 && !p.empty() && p != p.root_path(); ++nivel, p = p.parent_path()) {
    if (existe(p / "bInterfaceNumber")) return atributo(p / "interface");
    if (existe(p / "idVendor")) break;
  }
  return std::nullopt;
}

std::vector<DescriptorPuerto> puertos_del_sistema() {
  std::vector<std::pair<std::pair<std::string, long>, DescriptorPuerto>> encontrados;
  for (const auto& d : listado_libserialport()) {
    const std::string nombre = fs::path(d.nombre).filename().string();
    // A port that the kernel writes its console to is not a board.
    if (_es_consola_del_kernel(nombre)) continue;
    if (!existe(d.nombre)) continue;
    encontrados.push_back({clave_orden(nombre), _descriptor_de(d)});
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
