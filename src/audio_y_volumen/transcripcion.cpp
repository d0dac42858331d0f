/*
 * Turns the recorded audio into text and makes the numbers in it usable as digits. The recording
 * goes to the speech service once; an answer that echoes the prompt is emptied, and an empty or
 * suspicious one triggers a single second request with another prompt. The text that remains then
 * has its spaced digits joined after a code word, and only if it still holds no digit are its
 * number words parsed and their values appended. The checks and the parser work on a lower-case,
 * accent-free copy, so the word tables are written that way too.
 */
#include "audio_y_volumen/transcripcion.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "audio_y_volumen/codigos.h"
#include "audio_y_volumen/grabacion.h"
#include "util/log.h"
#include "util/regex.h"
#include "util/texto.h"

namespace kelo::audio_y_volumen {

namespace {

// Matched as substrings, so "codigo" also accepts "codigos".
const std::vector<std::string> kPalabrasBusqueda = {"busca",    "buscar", "clave",      "codigo",
                                                    "producto", "precio", "existencia", "stock"};

enum class Tipo { valor, mil, y, veinti };

// `valor` counts only for Tipo::valor; the other kinds store 0 and act through their type.
struct Palabra {
  Tipo tipo;
  int64_t valor;
};

// Built once, on the first call. The keys are views of string literals, which outlive the map; a
// key taken from a temporary string would dangle.
const std::unordered_map<std::string_view, Palabra>& palabras_numero() {
  static const std::unordered_map<std::string_view, Palabra> m = [] {
    std::unordered_map<std::string_view, Palabra> t;
    const std::pair<const char*, int> valores[] = {
        {"cero", 0},          {"un", 1},
        {"uno", 1},           {"una", 1},
        {"dos", 2},           {"tres", 3},
        {"cuatro", 4},        {"cinco", 5},
        {"seis", 6},          {"siete", 7},
        {"ocho", 8},          {"nueve", 9},
        {"diez", 10},         {"once", 11},
        {"doce", 12},         {"trece", 13},
        {"catorce", 14},      {"quince", 15},
        {"dieciseis", 16},    {"diecisiete", 17},
        {"dieciocho", 18},    {"diecinueve", 19},
        {"veinte", 20},       {"treinta", 30},
        {"cuarenta", 40},     {"cincuenta", 50},
        {"sesenta", 60},      {"setenta", 70},
        {"ochenta", 80},      {"noventa", 90},
        {"veintiuno", 21},    {"veintidos", 22},
        {"veintitres", 23},   {"veinticuatro", 24},
        {"veinticinco", 25},  {"veintiseis", 26},
        {"veintisiete", 27},  {"veintiocho", 28},
        {"veintinueve", 29},  {"cien", 100},
        {"ciento", 100},      {"doscientos", 200},
        {"trescientos", 300}, {"cuatrocientos", 400},
        {"quinientos", 500},  {"seiscientos", 600},
        {"setecientos", 700}, {"ochocientos", 800},
        {"novecientos", 900},
    };
    for (const auto& [w, v] : valores) t.emplace(w, Palabra{Tipo::valor, v});
    t.emplace("mil", Palabra{Tipo::mil, 0});
    t.emplace("y", Palabra{Tipo::y, 0});
    t.emplace("veinti", Palabra{Tipo::veinti, 0});
    return t;
  }();
  return m;
}

// The units (0 to 9), which "veinti" takes as its last digit.
bool es_unidad(const std::string& token, int64_t* valor) {
  // On false `*valor` is left untouched.
  const auto& m = palabras_numero();
  auto it = m.find(token);
  if (it == m.end() || it->second.tipo != Tipo::valor || it->second.valor > 9) return false;
  *valor = it->second.valor;
  return true;
}

// Group 1 is the code word with its separator, group 2 at least two runs of digits.
// PALABRAS_CODIGO must add no capturing group, or group 2 would no longer be the digits.
const util::Regex& re_codigos_espaciados() {
  static const util::Regex re(std::string(R"((\b(?:)") + PALABRAS_CODIGO + R"()\b\s*[:\-]?\s*)(\d+(?:\s+\d+)+))",
                              util::Regex::IGNORECASE);
  return re;
}

std::string transcribir(const conversation::ClienteOpenAI& client, const char* prompt) {
  return util::trim(client.transcribir(AUDIO_ENTRADA, STT_MODELO, STT_IDIOMA, STT_TEMPERATURA, prompt));
}

}  // namespace

std::string _normalizar_texto_numeros(const std::string& texto) {
  if (texto.empty()) return "";
  return util::_normalizar_texto(util::minusculas(texto));
}

bool _parece_prompt_transcripcion(const std::string& texto) {
  if (texto.empty()) return false;
  std::string f = _normalizar_texto_numeros(texto);
  // The first two marks are sought in the normalised copy, so "Transcribe en español" is caught as
  // well.
  return util::contiene(f, "transcribe en espanol") || util::contiene(f, "context:") || util::contiene(texto, "###");
}

bool _es_transcripcion_sospechosa(const std::string& texto) {
  if (texto.empty()) return true;
  std::string f = _normalizar_texto_numeros(texto);
  // Short commands pass without a search word: "pon musica" is accepted, while "pon musica de los
  // ochenta", five words with none of them, is suspicious.
  if (util::dividir_espacios(f).size() < 5) return false;
  return std::none_of(kPalabrasBusqueda.begin(), kPalabrasBusqueda.end(),
                      [&](const std::string& p) { return util::contiene(f, p); });
}

std::string _normalizar_codigos_espaciados(const std::string& texto) {
  return re_codigos_espaciados().sub(
      [](const util::Match& m) { return m.group(1) + util::reemplazar_todo(m.group(2), " ", ""); }, texto);
}

std::vector<std::string> _extraer_numeros_por_palabras(const std::string& texto) {
  std::string f = _normalizar_texto_numeros(texto);
  std::vector<std::string> tokens;
  std::string actual;
  // Anything outside a-z ends a token and is dropped, so punctuation does not end a number: "mil,
  // doscientos" still gives 1200.
  for (char c : f) {
    if (c >= 'a' && c <= 'z') {
      actual += c;
    } else if (!actual.empty()) {
      tokens.push_back(std::move(actual));
      // A moved-from string has an unspecified value; clearing it makes it reusable.
      actual.clear();
    }
  }
  if (!actual.empty()) tokens.push_back(std::move(actual));

  const auto& palabras = palabras_numero();
  std::vector<int64_t> valores;
  size_t i = 0;
  while (i < tokens.size()) {
    if (!palabras.count(tokens[i])) {
      ++i;
      continue;
    }
    // `total` holds the closed thousands, `parte` the group being added up. "dos mil veintidos":
    // parte 2, then total 2000 and parte 0, then parte 22, which gives 2022.
    int64_t total = 0, parte = 0;
    int usadas = 0;
    size_t j = i;
    while (j < tokens.size()) {
      auto it = palabras.find(tokens[j]);
      if (it == palabras.end()) break;
      const Palabra& p = it->second;
      // Skipped without counting in `usadas`: "treinta y cinco" adds up to 35, and a lone "y" does
      // not become a 0.
      if (p.tipo == Tipo::y) {
        ++j;
        continue;
      }
      if (p.tipo == Tipo::valor) {
        parte += p.valor;
        ++j;
      } else if (p.tipo == Tipo::veinti) {
        int64_t u = 0;
        // Handles the word split in two: "veinti dos" gives 22, and "veinti" with no unit after it
        // gives 20.
        if (j + 1 < tokens.size() && es_unidad(tokens[j + 1], &u)) {
          parte += 20 + u;
          j += 2;
          ++usadas;  // the unit is consumed as a number word as well
        } else {
          parte += 20;
          ++j;
        }
      } else {  // mil
        // A bare "mil" means 1000.
        if (parte == 0) parte = 1;
        total += parte * 1000;
        parte = 0;
        ++j;
      }
      ++usadas;
    }
    if (usadas > 0) {
      int64_t v = total + parte;
      // Repeated values are kept once, in order of first appearance.
      if (std::find(valores.begin(), valores.end(), v) == valores.end()) valores.push_back(v);
      i = j;
    } else {
      ++i;
    }
  }
  std::vector<std::string> out;
  out.reserve(valores.size());
  for (int64_t v : valores) out.push_back(std::to_string(v));
  return out;
}

std::string normalizar_transcripcion_numeros(const std::string& texto) {
  if (texto.empty()) return texto;
  std::string t = _normalizar_codigos_espaciados(texto);
  // One digit anywhere is enough to leave number words alone: "busca 2 y tres" stays as it is.
  if (util::re::search(R"(\d)", t)) return t;
  std::vector<std::string> numeros = _extraer_numeros_por_palabras(t);
  if (numeros.empty()) return t;
  t += " " + util::unir(numeros, " ");
  util::log("🔢 Normalizado numeros: " + t);
  return t;
}

std::string transcribir_audio(const conversation::ClienteOpenAI& client) {
  util::log("🧠 KELO transcribiendo lo que escuchó...");
  std::string texto = transcribir(client, PROMPT_TRANSCRIPCION);
  // Emptying the text also makes the next check true, so an echoed prompt leads to the second
  // request.
  if (_parece_prompt_transcripcion(texto)) texto.clear();
  if (_es_transcripcion_sospechosa(texto)) {
    try {
      std::string segundo = transcribir(client, PROMPT_TRANSCRIPCION_REINTENTO);
      if (_parece_prompt_transcripcion(segundo)) segundo.clear();
      // An empty second answer does not replace the first text, even a suspicious one.
      if (!segundo.empty()) {
        texto = segundo;
        util::log("🔁 Reintento transcripcion: " + texto);
      }
    } catch (const std::exception& e) {
      util::log(std::string("⚠️ Error en reintento de transcripcion: ") + e.what());
    }
  }
  texto = normalizar_transcripcion_numeros(texto);
  if (!texto.empty()) {
    util::log("📘 KELO entendió: " + texto);
  } else {
    util::log("⚠️ No se entendió nada (texto vacío).");
  }
  return texto;
}

}  // namespace kelo::audio_y_volumen
