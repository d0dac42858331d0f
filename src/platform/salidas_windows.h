#pragma once
// Reading what the Windows network commands print: "ipconfig", "arp -a" and "ping", in
// the English and the Spanish editions of Windows. The readers look only at the parts
// that are the same in every edition (the dotted label leaders, "IPv4", "TTL=", the
// address columns), so that the labels' accents, whatever code page turned them into
// bytes, never decide anything. Lines may end in "\r\n". Pure text: usable and testable
// on any system.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::platform {

// True for a dotted IPv4 address of four decimal parts from 0 to 255.
bool es_ipv4(std::string_view texto);

// One IPv4 address of an adapter in an "ipconfig" listing.
struct DireccionIpconfig {
  std::string adaptador;  // the adapter's heading without its final colon
  std::string ipv4;       // without the "(Preferred)" / "(Preferido)" note
  std::string mascara;    // the subnet mask given below it, or empty
  bool operator==(const DireccionIpconfig&) const = default;
};
std::vector<DireccionIpconfig> leer_ipconfig(std::string_view texto);

// One row of an "arp -a" listing.
struct EntradaArp {
  std::string interfaz;  // the address of the "Interface:" / "Interfaz:" block it is in
  std::string ip;
  std::string mac;       // lower case, colon-separated: "00:1a:2b:3c:4d:5e"
  bool dinamica = true;  // "dynamic" / "dinámico" (else "static" / "estático")
  bool operator==(const EntradaArp&) const = default;
};
std::vector<EntradaArp> leer_arp_windows(std::string_view texto);

// What one "ping" run reported. Only an echo reply counts as an answer: "Destination host
// unreachable" also comes as a "Reply from" line (and the statistics then count it as
// received), but it carries no TTL.
struct ResultadoPing {
  int respuestas = 0;            // echo replies
  std::string desde;             // the address of the first reply
  std::optional<int> tiempo_ms;  // its round trip ("time<1ms" counts as 0)
  std::optional<int> ttl;        // its TTL
  bool respondio() const { return respuestas > 0; }
};
ResultadoPing leer_ping_windows(std::string_view texto);

}  // namespace kelo::platform
