/*
 * Turns command listings into records by cutting the text into lines, then into words or a label
 * and its value. leer_ipconfig carries the adapter heading and whether the last label was an
 * address from line to line, leer_arp_windows carries the address of the current block, and
 * leer_ping_windows judges each line by itself. Lines that do not fit are skipped without an
 * error, so an unrecognised text gives an empty result. The pieces are views into the caller's
 * text; what goes into the records is copied.
 */
#include "platform/salidas_windows.h"

#include <cctype>

namespace kelo::platform {
namespace {

bool es_blanco(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view recortar(std::string_view s) {
  while (!s.empty() && es_blanco(s.front())) s.remove_prefix(1);
  while (!s.empty() && es_blanco(s.back())) s.remove_suffix(1);
  return s;
}

// Empty lines are kept, but a final line break adds none: "a\n" gives just "a".
std::vector<std::string_view> lineas(std::string_view texto) {
  std::vector<std::string_view> out;
  while (!texto.empty()) {
    size_t fin = texto.find('\n');
    std::string_view l = texto.substr(0, fin);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    out.push_back(l);
    if (fin == std::string_view::npos) break;
    texto.remove_prefix(fin + 1);
  }
  return out;
}

std::vector<std::string_view> palabras(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && es_blanco(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !es_blanco(s[j])) ++j;
    // Trailing blanks leave an empty stretch here, which must not count as a word because the
    // callers check the number of words.
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

char minuscula(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool contiene_sin_mayusculas(std::string_view texto, std::string_view parte) {
  if (parte.size() > texto.size()) return false;
  for (size_t i = 0; i + parte.size() <= texto.size(); ++i) {
    size_t k = 0;
    while (k < parte.size() && minuscula(texto[i + k]) == minuscula(parte[k])) ++k;
    if (k == parte.size()) return true;
  }
  return false;
}

bool empieza_sin_mayusculas(std::string_view texto, std::string_view prefijo) {
  // The text is cut to the prefix's length first, so the search can match only at its start.
  return texto.size() >= prefijo.size() && contiene_sin_mayusculas(texto.substr(0, prefijo.size()), prefijo);
}

// The leading dotted address of a value ("192.168.1.23(Preferred)" -> "192.168.1.23").
std::string ipv4_al_principio(std::string_view valor) {
  size_t n = 0;
  while (n < valor.size() && (std::isdigit(static_cast<unsigned char>(valor[n])) || valor[n] == '.')) ++n;
  std::string_view ip = valor.substr(0, n);
  // The run of digits and dots must still be a full address: "10.0.0" gives an empty string.
  return es_ipv4(ip) ? std::string(ip) : std::string();
}

// Leading decimal digits as a number, or absent.
std::optional<int> numero_al_principio(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && n < 9 && std::isdigit(static_cast<unsigned char>(s[n]))) ++n;
  if (n == 0) return std::nullopt;
  // At most nine digits were taken, so the value stays within 999999999 and stoi cannot overflow a
  // 32-bit int.
  return std::stoi(std::string(s.substr(0, n)));
}

// "00-1a-2b-3c-4d-5e" (or with colons) -> "00:1a:2b:3c:4d:5e"; empty when it is not a MAC.
std::string mac_normalizada(std::string_view s) {
  if (s.size() != 17) return {};
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Positions 2, 5, 8, 11 and 14 hold the separators; the other twelve must be hexadecimal
    // digits.
    if (i % 3 == 2) {
      if (c != '-' && c != ':') return {};
      out.push_back(':');
    } else {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
      out.push_back(minuscula(c));
    }
  }
  return out;
}

// An "ipconfig" line "   Label . . . . : value" split at the separator after the dot
// leader. A label may hold a colon of its own ("Vínculo: dirección IPv6 local"), the
// separator is the one with blanks on both sides.
bool etiqueta_y_valor(std::string_view linea, std::string_view& etiqueta, std::string_view& valor) {
  size_t p = linea.find(" : ");
  size_t largo = 3;
  if (p == std::string_view::npos) {
    // "Label. . . . :" with nothing after it.
    std::string_view r = recortar(linea);
    if (r.size() < 2 || r.back() != ':' || r[r.size() - 2] != ' ') return false;
    // The search runs on the untrimmed line because p is used below as a position in it. The value
    // then comes out empty.
    p = linea.rfind(" :");
    largo = 2;
  }
  etiqueta = linea.substr(0, p);
  while (!etiqueta.empty() && (etiqueta.back() == '.' || es_blanco(etiqueta.back()))) etiqueta.remove_suffix(1);
  etiqueta = recortar(etiqueta);
  valor = recortar(linea.substr(p + largo));
  return true;
}

bool es_etiqueta_ipv4(std::string_view etiqueta) {
  if (contiene_sin_mayusculas(etiqueta, "IPv4")) return true;
  // Older editions: "IP Address" / "Dirección IP".
  std::string_view e = recortar(etiqueta);
  // Only the last ten characters are compared, so "IPv6 Address", which ends in "v6 Address", is
  // not taken for an IPv4 label.
  return (e.size() >= 10 && contiene_sin_mayusculas(e.substr(e.size() - 10), "IP Address")) ||
         (e.size() >= 3 && e.substr(e.size() - 3) == " IP");
}

bool es_etiqueta_mascara(std::string_view etiqueta) {
  return contiene_sin_mayusculas(etiqueta, "Subnet Mask") || contiene_sin_mayusculas(etiqueta, "de subred");
}

}  // namespace

bool es_ipv4(std::string_view texto) {
  int partes = 0;
  size_t i = 0;
  while (true) {
    size_t j = i;
    while (j < texto.size() && std::isdigit(static_cast<unsigned char>(texto[j]))) ++j;
    // A part needs one to three digits, which also keeps stoi in range. Leading zeros pass: "010"
    // counts as 10.
    if (j == i || j - i > 3) return false;
    if (std::stoi(std::string(texto.substr(i, j - i))) > 255) return false;
    ++partes;
    if (j == texto.size()) return partes == 4;
    // "1.2.3.4." fails here on its last dot, while "1.2.3." fails on the next turn, where the part
    // is empty.
    if (texto[j] != '.' || partes == 4) return false;
    i = j + 1;
  }
}

std::vector<DireccionIpconfig> leer_ipconfig(std::string_view texto) {
  std::vector<DireccionIpconfig> out;
  std::string adaptador;
  bool ultima_es_direccion = false;  // the previous label was an address (a mask may follow)
  for (std::string_view linea : lineas(texto)) {
    if (recortar(linea).empty()) continue;
    if (!es_blanco(linea.front())) {
      // A heading: "Ethernet adapter Ethernet:" / "Adaptador de Ethernet Ethernet:".
      std::string_view h = recortar(linea);
      if (h.back() == ':') h.remove_suffix(1);
      adaptador = std::string(recortar(h));
      ultima_es_direccion = false;
      continue;
    }
    std::string_view etiqueta, valor;
    if (!etiqueta_y_valor(linea, etiqueta, valor)) continue;  // a continuation of the previous value
    if (es_etiqueta_ipv4(etiqueta)) {
      std::string ip = ipv4_al_principio(valor);
      // An unreadable address clears the flag, so that a mask below it is not given to an earlier
      // entry.
      ultima_es_direccion = !ip.empty();
      if (!ip.empty()) out.push_back({adaptador, ip, ""});
      continue;
    }
    // The flag is set only when an entry has been added, so out.back() exists here.
    if (es_etiqueta_mascara(etiqueta) && ultima_es_direccion) {
      std::string m = ipv4_al_principio(valor);
      if (es_ipv4(m)) out.back().mascara = m;
    }
    // Any other label ends the pairing, and so does the mask itself: one address takes at most one
    // mask line.
    ultima_es_direccion = false;
  }
  return out;
}

std::vector<EntradaArp> leer_arp_windows(std::string_view texto) {
  std::vector<EntradaArp> out;
  std::string interfaz;
  for (std::string_view linea : lineas(texto)) {
    auto ps = palabras(linea);
    // "Interface: 192.168.1.23 --- 0xb" / "Interfaz: 192.168.1.23 --- 0xb".
    if (ps.size() >= 3 && !ps[0].empty() && ps[0].back() == ':' && ps[2] == "---") {
      // A heading without a valid address clears the field, so the rows below do not inherit the
      // previous block's interface.
      interfaz = es_ipv4(ps[1]) ? std::string(ps[1]) : std::string();
      continue;
    }
    if (ps.size() != 3 || !es_ipv4(ps[0])) continue;
    std::string mac = mac_normalizada(ps[1]);
    if (mac.empty()) continue;
    // The prefixes stop before the accented letter of "dinámico", so its encoding does not matter.
    bool dinamica = empieza_sin_mayusculas(ps[2], "dyn") || empieza_sin_mayusculas(ps[2], "din");
    bool estatica = empieza_sin_mayusculas(ps[2], "stat") || empieza_sin_mayusculas(ps[2], "est");
    if (!dinamica && !estatica) continue;
    out.push_back({interfaz, std::string(ps[0]), mac, dinamica});
  }
  return out;
}

ResultadoPing leer_ping_windows(std::string_view texto) {
  ResultadoPing r;
  for (std::string_view linea : lineas(texto)) {
    auto ps = palabras(linea);
    std::optional<int> ttl, tiempo;
    std::string desde;
    for (std::string_view p : ps) {
      if (empieza_sin_mayusculas(p, "TTL=")) ttl = numero_al_principio(p.substr(4));
      for (std::string_view clave : {std::string_view("time"), std::string_view("tiempo")}) {
        // The length check keeps the next index inside the word. "tiempo=12ms" has '=' at index 6
        // and gives 12; "time<1ms" has '<' at index 4 and gives 0.
        if (!empieza_sin_mayusculas(p, clave) || p.size() <= clave.size()) continue;
        char op = p[clave.size()];
        if (op == '=') tiempo = numero_al_principio(p.substr(clave.size() + 1));
        if (op == '<') tiempo = 0;
      }
      if (desde.empty() && p.size() > 1 && p.back() == ':' && es_ipv4(p.substr(0, p.size() - 1))) {
        desde = std::string(p.substr(0, p.size() - 1));
      }
    }
    if (!ttl) continue;  // not an echo reply
    // The first reply fills in the details; later ones only raise the count.
    if (++r.respuestas == 1) {
      r.desde = desde;
      r.ttl = ttl;
      r.tiempo_ms = tiempo;
    }
  }
  return r;
}

}  // namespace kelo::platform
