/*
 * Turns the raw texts of Windows devices into port descriptors. _puertos_com_ordenados passes each
 * device to _descriptor_de_windows, which rejects names other than COM and a number, then drops
 * repeated numbers and sorts by number. Nothing is shared between calls, and missing or blank
 * texts end up as absent fields.
 */
#include "serial_utils/descriptor_com.h"

#include <algorithm>
#include <cctype>

namespace kelo::serial_utils {
namespace {

std::string recortado(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

std::optional<std::string> no_vacio(const std::string& s) {
  std::string v = recortado(s);
  if (v.empty()) return std::nullopt;
  return v;
}

// Works byte by byte, so the length stays the same; the suffix cut below relies on that.
std::string mayusculas_ascii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The number of "COM12", or absent for any other name.
std::optional<long> numero_com(const std::string& nombre) {
  std::string n = mayusculas_ascii(nombre);
  // One to three digits are accepted, "COM1" to "COM999"; the bound also keeps stol from
  // overflowing.
  if (n.size() < 4 || n.compare(0, 3, "COM") != 0 || n.size() > 6) return std::nullopt;
  for (size_t i = 3; i < n.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(n[i]))) return std::nullopt;
  return std::stol(n.substr(3));
}

// The four hexadecimal digits after `clave` ("VID_") in a hardware id, upper case.
std::optional<std::string> campo_hex(const std::string& id, const std::string& clave) {
  size_t p = id.find(clave);
  // All four digits must be present before substr takes them.
  if (p == std::string::npos || p + clave.size() + 4 > id.size()) return std::nullopt;
  std::string v = mayusculas_ascii(id.substr(p + clave.size(), 4));
  for (char c : v)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  return v;
}

}  // namespace

std::optional<DescriptorPuerto> _descriptor_de_windows(const DatosPuertoWindows& d) {
  const std::string puerto = recortado(d.nombre_puerto);
  if (!numero_com(puerto)) return std::nullopt;
  DescriptorPuerto out;
  out.device = mayusculas_ascii(puerto);
  std::string desc = recortado(d.nombre_amigable);
  const std::string sufijo = " (" + out.device + ")";
  // Compared in upper case, so "(com3)" matches too, while the rest keeps its case: "USB-SERIAL
  // CH340 (COM3)" loses 7 of its 23 characters and leaves "USB-SERIAL CH340".
  if (desc.size() > sufijo.size() && mayusculas_ascii(desc.substr(desc.size() - sufijo.size())) == sufijo) {
    desc = recortado(desc.substr(0, desc.size() - sufijo.size()));
  }
  out.description = no_vacio(desc);
  out.manufacturer = no_vacio(d.fabricante);
  const std::string id = mayusculas_ascii(recortado(d.id_hardware));
  auto vid = campo_hex(id, "VID_");
  auto pid = campo_hex(id, "PID_");
  // Both ids and the USB prefix are required; any other device keeps its own hardware id, trimmed
  // and in its original case.
  if (id.rfind("USB\\", 0) == 0 && vid && pid) {
    out.hwid = "USB VID:PID=" + *vid + ":" + *pid;
  } else {
    out.hwid = no_vacio(d.id_hardware);
  }
  return out;
}

std::vector<DescriptorPuerto> _puertos_com_ordenados(const std::vector<DatosPuertoWindows>& lista) {
  std::vector<std::pair<long, DescriptorPuerto>> com;
  for (const auto& d : lista) {
    auto p = _descriptor_de_windows(d);
    if (!p) continue;
    // A descriptor exists only if numero_com accepted the same name, so the value is present.
    long n = *numero_com(p->device);
    // The first entry with a number wins; "COM03" and "COM3" count as the same port.
    bool repetido = std::any_of(com.begin(), com.end(), [n](const auto& e) { return e.first == n; });
    if (!repetido) com.emplace_back(n, std::move(*p));
  }
  std::stable_sort(com.begin(), com.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<DescriptorPuerto> out;
  for (auto& e : com) out.push_back(std::move(e.second));
  return out;
}

}  // namespace kelo::serial_utils
