#pragma once
// Text helpers for Spanish UTF-8 text.
#include <string>
#include <string_view>
#include <vector>

namespace kelo::util {

// Shared folding: Unicode NFD, every nonspacing mark (category Mn) dropped, then
// lower case. Empty gives empty.
std::string _normalizar_texto(std::string_view texto);

// Unicode lower / upper case, code point by code point.
std::string minusculas(std::string_view texto);
std::string mayusculas(std::string_view texto);

// Unicode white space at both ends removed (as Python's str.strip()).
std::string trim(std::string_view texto);
std::string trim_izq(std::string_view texto);
std::string trim_der(std::string_view texto);
// Removes every character of `chars` (UTF-8, each code point counts) at both ends.
std::string strip_chars(std::string_view texto, std::string_view chars);

// Drops every byte sequence that is not valid UTF-8.
std::string utf8_valido(std::string_view bytes);
// Code points of a UTF-8 text (invalid bytes are dropped) and back.
std::u32string a_u32(std::string_view texto);
std::string a_utf8(std::u32string_view texto);
std::string a_utf8(char32_t cp);
// Number of code points.
size_t longitud_u8(std::string_view texto);
bool es_espacio(char32_t cp);

bool contiene(std::string_view texto, std::string_view parte);
bool empieza_con(std::string_view texto, std::string_view prefijo);
bool termina_con(std::string_view texto, std::string_view sufijo);
std::string reemplazar_todo(std::string texto, std::string_view de, std::string_view a);
// Splits on runs of white space, as Python's str.split() without arguments.
std::vector<std::string> dividir_espacios(std::string_view texto);
// Splits on every occurrence of `sep` (not empty), as Python's str.split(sep).
std::vector<std::string> dividir(std::string_view texto, std::string_view sep);
std::string unir(const std::vector<std::string>& partes, std::string_view sep);

}  // namespace kelo::util
