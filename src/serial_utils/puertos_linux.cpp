/*
 * Builds the port list of a Linux machine from libserialport and sysfs. puertos_del_sistema takes
 * the raw listing, leaves out kernel consoles and ports without a device node, turns the rest into
 * descriptors with _descriptor_de and sorts them by name and number. The listing asks
 * _interfaz_usb for the interface name of each USB port. _descriptor_de itself reads no files, so
 * it gives the same result for the same data. Failed reads and missing attributes become absent
 * values instead of errors.
 */
#include "serial_utils/puertos.h"

// The serial ports of a Linux machine: libserialport's listing, with the USB interface
// names and the kernel's console from sysfs.
#include <libserialport.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>

#include "util/texto.h"

namespace kelo::serial_utils {

namespace fs = std::filesystem;

namespace {

// First line of a sysfs attribute, trimmed; absent when missing or empty.
std::optional<std::string> atributo(const fs::path& p) {
  // An attribute that opens but cannot be read leaves linea empty and so counts as missing.
  std::ifstream f(p);
  if (!f) return std::nullopt;
  std::string linea;
  std::getline(f, linea);
  linea = util::trim(util::utf8_valido(linea));
  if (linea.empty()) return std::nullopt;
  return linea;
}

bool existe(const fs::path& p) {
  // The error_code form does not throw on a failed lookup such as a denied folder; the result is
  // then false.
  std::error_code ec;
  return fs::exists(p, ec);
}

// "ttyUSB10" -> ("ttyUSB", 10), so that ttyUSB2 comes before ttyUSB10.
std::pair<std::string, long> clave_orden(const std::string& nombre) {
  size_t i = nombre.size();
  while (i > 0 && std::isdigit(static_cast<unsigned char>(nombre[i - 1]))) --i;
  // A name without a final number keeps -1 and sorts before the same name with 0. Digits too many
  // for a long make stol throw, which also leaves -1.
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
  // The file can name several consoles on one line, such as "tty0 ttyS0".
  if (auto a = atributo(sys_class_tty / "console" / "active")) out = util::dividir_espacios(*a);
  return out;
}

// Board chips whose USB strings do not name them, by vendor and product id. The Windows
// driver of the WCH chips describes every one of them as "USB-SERIAL CH340".
struct ChipConocido {
  int vid, pid;
  const char* nombre;
};
// Each name, once lower-cased, must contain a word of PALABRAS_PLACA, or adding it would not help
// detection: "CP210x" becomes "cp210x", which contains "cp210".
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
  // libserialport gives null for a text it does not have, and a std::string must not be built from
  // null.
  if (!s) return std::nullopt;
  return no_vacio(std::string(s));
}

std::string hex4(int v) {
  char buf[8];
  // The mask keeps the result at four digits, which fit in buf: 0x1a86 gives "1A86" and 0x43 gives
  // "0043".
  std::snprintf(buf, sizeof buf, "%04X", v & 0xffff);
  return buf;
}

// libserialport's listing, with the USB interface names from sysfs.
std::vector<DatosPuertoSistema> listado_libserialport() {
  std::vector<DatosPuertoSistema> out;
  sp_port** lista = nullptr;
  // A failed listing looks the same to the caller as a machine without ports.
  if (sp_list_ports(&lista) != SP_OK || !lista) return out;
  // The array ends with a null pointer. Its texts belong to the list, so they are copied into d
  // before sp_free_port_list releases them.
  for (sp_port** p = lista; *p; ++p) {
    DatosPuertoSistema d;
    d.nombre = sp_get_port_name(*p);
    d.descripcion = texto_sp(sp_get_port_description(*p));
    switch (sp_get_port_transport(*p)) {
      case SP_TRANSPORT_USB: {
        d.transporte = "usb";
        int vid = 0, pid = 0;
        // When the ids cannot be read they stay absent rather than 0, so no chip is looked up and
        // no hardware id is built.
        if (sp_get_port_usb_vid_pid(*p, &vid, &pid) == SP_OK) {
          d.vid = vid;
          d.pid = pid;
        }
        d.fabricante = texto_sp(sp_get_port_usb_manufacturer(*p));
        d.producto = texto_sp(sp_get_port_usb_product(*p));
        d.serie = texto_sp(sp_get_port_usb_serial(*p));
        // sysfs knows the tty by its bare name: "/dev/ttyUSB0" becomes "ttyUSB0".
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

}  // namespace

// Ports other than USB keep the listing's own description. For USB, product "USB Serial" with ids
// 1a86:7523 and no manufacturer gives the description "USB Serial - CH340" and the hardware id
// "USB VID:PID=1A86:7523".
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
  // An interface named like the product is not repeated; without a product, the interface name
  // stands alone.
  if (interfaz && interfaz != producto) desc = desc.empty() ? *interfaz : desc + " - " + *interfaz;
  if (const char* chip = chip_conocido(d.vid, d.pid)) {
    // The manufacturer is searched as well, since detection reads it too: a board whose maker is
    // "Arduino" gets no chip name added.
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
  // A missing attribute compares unequal to "Y", and the list of active consoles then decides.
  if (atributo(sys_class_tty / nombre_tty / "console") == std::optional<std::string>("Y")) return true;
  const auto consolas = consolas_activas(sys_class_tty);
  return std::find(consolas.begin(), consolas.end(), nombre_tty) != consolas.end();
}

std::optional<std::string> _interfaz_usb(const std::string& nombre_tty, const fs::path& sys_class_tty) {
  std::error_code ec;
  // The entry is a symbolic link; resolving it gives the real place in the device tree, so that
  // parent_path climbs from device to interface. A tty without a device fails here and has no
  // interface.
  fs::path p = fs::canonical(sys_class_tty / nombre_tty / "device", ec);
  if (ec) return std::nullopt;
  // A CDC ACM tty's device is the interface itself; a USB-serial driver's sits below it.
  for (int nivel = 0; nivel < 3 && !p.empty() && p != p.root_path(); ++nivel, p = p.parent_path()) {
    // This file marks a USB interface folder. The search ends here even when the interface has no
    // name.
    if (existe(p / "bInterfaceNumber")) return atributo(p / "interface");
    // idVendor marks the whole USB device, which lies above its interfaces, so climbing further
    // cannot find one.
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
    // Without a node under its path the port could not be opened.
    if (!existe(d.nombre)) continue;
    encontrados.push_back({clave_orden(nombre), _descriptor_de(d)});
  }
  // Compares the text before the number first, then the number. The order matters beyond display,
  // because detection falls back to the first port.
  std::sort(encontrados.begin(), encontrados.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<DescriptorPuerto> out;
  for (auto& e : encontrados) out.push_back(std::move(e.second));
  return out;
}

}  // namespace kelo::serial_utils
