/*
 * Recognises a message that asks for a document, works out which file is meant and sends it over
 * Telegram. manejar_envio_archivo drives it: it looks for a sending verb, lists the documents,
 * cuts out the words after the verb and has _resolver_archivo_por_texto score the file names
 * against them. One best file is sent, a tie is returned as a question, and an absent reply means
 * that the message was not a file request. The word tables and patterns are lower case without
 * accents, so they must be applied to text from util::_normalizar_texto.
 */
#include "kelo/telegram/envio_archivo.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "kelo/core/config.h"
#include "kelo/core/estado.h"
#include "kelo/telegram/envio.h"
#include "rag_utils/documentos.h"
#include "util/log.h"
#include "util/regex.h"
#include "util/texto.h"

namespace fs = std::filesystem;

namespace kelo::telegram {

namespace {

// Consulted only after no file matched: one of these in the message brings a "not found" reply
// instead of treating it as no request.
const std::vector<std::string> ARCHIVO_HINTS = {"archivo", "archivos", "constancia", "documento", "documentos", "docx",
                                                "excel",   "exel",     "factura",    "pdf",       "recibo",     "texto",
                                                "txt",     "word",     "xls",        "xlsx"};
// Words that name a format. They are matched against the extension through ARCHIVO_EXT_KEYWORDS
// and kept out of the words sought in the file name.
const std::set<std::string> ARCHIVO_TIPO_TOKENS = {"docx", "excel", "exel", "pdf", "texto",
                                                   "txt",  "word",  "xls",  "xlsx"};
const std::set<std::string> ARCHIVO_STOPWORDS = {
    "adjunta",   "adjuntalo", "adjuntame",  "adjuntar", "archivo", "archivos",  "comparte",  "compartelo", "comparteme",
    "compartir", "documento", "documentos", "el",       "envia",   "enviame",   "enviamelo", "enviar",     "favor",
    "la",        "las",       "los",        "manda",    "mandame", "mandamelo", "pasa",      "pasame",     "pasamelo",
    "pasar",     "por",       "porfa",      "porfavor", "un",      "una"};
const std::map<std::string, std::set<std::string>> ARCHIVO_EXT_KEYWORDS = {
    {".pdf", {"pdf"}},           {".xlsx", {"xlsx", "exel", "excel"}}, {".xls", {"xls", "exel", "excel"}},
    {".docx", {"docx", "word"}}, {".txt", {"txt", "texto"}},
};
// The groups do not capture, which lets _extraer_objetivo_archivo append its own group and read it
// as number 1. The closing \b keeps "pasa" from matching inside "pasaporte".
constexpr const char* ARCHIVO_VERBOS_RE =
    R"(\b(?:manda(?:me|melo)?|envia(?:me|melo)?|pas(?:a|ame|amelo)?|compart(?:e|eme|elo|ir)?|adjunt(?:a|ame|arlo)?)\b)";

// Splits on every byte outside a-z and 0-9, so "factura_03.pdf" gives "factura", "03" and "pdf".
// Capitals and accented letters split words as well.
std::vector<std::string> runs_alnum(const std::string& texto) {
  std::vector<std::string> out;
  std::string actual;
  for (char c : texto) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      actual.push_back(c);
    } else if (!actual.empty()) {
      out.push_back(std::move(actual));
      // A moved-from string has no guaranteed contents, so it is emptied before the next run
      // starts.
      actual.clear();
    }
  }
  if (!actual.empty()) out.push_back(std::move(actual));
  return out;
}

// Only the last dot counts: "informe.v2.pdf" has the stem "informe.v2" and the extension ".pdf".
std::string stem_de(const std::string& nombre) { return fs::path(nombre).stem().string(); }
std::string ext_de(const std::string& nombre) { return fs::path(nombre).extension().string(); }

}  // namespace

std::vector<std::string> _listar_documentos_validos() {
  try {
    return rag_utils::obtener_archivos_validos();
  } catch (const std::exception& e) {
    util::log(std::string("⚠️ No pude leer la carpeta de documentos: ") + e.what());
    return {};
  }
}

// Returns what follows the first verb, less one leading article and then one leading type word:
// "mandame el pdf de la factura" becomes "pdf de la factura", then "de la factura". Empty when
// there is no verb or nothing follows it.
std::string _extraer_objetivo_archivo(const std::string& t_norm) {
  std::string patron = std::string(ARCHIVO_VERBOS_RE) + R"(\s*(.*))";
  // DOTALL lets the captured rest run past a line break; the whitespace is collapsed below.
  auto m = util::re::search(patron, t_norm, util::Regex::DOTALL);
  if (!m) return "";
  std::string resto = m->group(1);
  if (resto.empty()) return "";
  resto = util::re::sub(R"(\s+)", " ", resto);
  resto =
      util::re::sub(R"(^(?:el|la|los|las|un|una|por\s+favor|porfavor|porfa)\b\s*)", "", resto, util::Regex::NONE, 1);
  resto = util::re::sub(R"(^(?:archivo|documento|pdf|excel|exel|word|txt)\b\s*)", "", resto, util::Regex::NONE, 1);
  return util::trim(resto);
}

std::vector<std::string> _tokenizar_busqueda_archivo(const std::string& texto) {
  std::vector<std::string> out;
  for (auto& r : runs_alnum(texto)) {
    if (r.size() <= 1 || ARCHIVO_STOPWORDS.count(r)) continue;
    out.push_back(std::move(r));
  }
  return out;
}

std::pair<std::optional<std::string>, std::vector<std::string>> _resolver_archivo_por_texto(
    const std::string& texto_busqueda, const std::vector<std::string>& archivos) {
  if (texto_busqueda.empty()) return {std::nullopt, {}};
  std::string t = util::_normalizar_texto(texto_busqueda);
  if (t.empty()) return {std::nullopt, {}};

  // A full file name inside the text wins at once, without scoring; if several occur, the first in
  // listing order is taken.
  for (const auto& a : archivos) {
    if (util::contiene(t, util::_normalizar_texto(a))) return {a, {}};
  }

  std::set<std::string> tipos;
  for (const auto& r : runs_alnum(t))
    if (ARCHIVO_TIPO_TOKENS.count(r)) tipos.insert(r);
  std::vector<std::string> palabras;
  for (auto& p : _tokenizar_busqueda_archivo(t))
    if (!tipos.count(p)) palabras.push_back(std::move(p));
  // A format alone, such as "pdf", does not single out a file, so it yields neither a choice nor
  // options.
  if (palabras.empty()) return {std::nullopt, {}};

  std::vector<std::pair<int, std::string>> candidatos;
  for (const auto& a : archivos) {
    std::string stem = util::_normalizar_texto(stem_de(a));
    int score = 0;
    // One point for each word found anywhere in the stem. For "marzo factura pdf",
    // factura_marzo.pdf gets 2 here plus 1 for its extension, and factura_abril.pdf gets 1 plus 1,
    // so the first wins by 3 to 2.
    for (const auto& p : palabras)
      if (util::contiene(stem, p)) ++score;
    if (!tipos.empty()) {
      auto it = ARCHIVO_EXT_KEYWORDS.find(util::minusculas(ext_de(a)));
      if (it != ARCHIVO_EXT_KEYWORDS.end()) {
        for (const auto& k : it->second) {
          if (tipos.count(k)) {
            ++score;
            // The extension adds one point at most, however many of its keywords were used.
            break;
          }
        }
      }
    }
    if (score > 0) candidatos.emplace_back(score, a);
  }
  if (candidatos.empty()) return {std::nullopt, {}};
  // Best score first, then by name regardless of case, which also fixes the order in which tied
  // options are offered.
  std::stable_sort(candidatos.begin(), candidatos.end(), [](const auto& x, const auto& y) {
    if (x.first != y.first) return x.first > y.first;
    return util::minusculas(x.second) < util::minusculas(y.second);
  });
  // With three or more words a single hit may be chance, so at least two points are needed.
  int minimo = palabras.size() >= 3 ? 2 : 1;
  int mejor = candidatos.front().first;
  if (mejor < minimo) return {std::nullopt, {}};
  std::vector<std::string> empatados;
  for (const auto& [s, a] : candidatos)
    if (s == mejor) empatados.push_back(a);
  if (empatados.size() == 1) return {empatados.front(), {}};
  // Keeps the question to the user short: further tied files are not mentioned.
  if (empatados.size() > 5) empatados.resize(5);
  return {std::nullopt, empatados};
}

std::optional<std::string> manejar_envio_archivo(const std::string& texto_original,
                                                 const std::optional<std::string>& chat_id) {
  std::string t_norm = util::_normalizar_texto(texto_original);
  // "¿qué pasa si apago el router?" asks what happens: that "pasa" sends nothing.
  const std::string verbos =
      util::contiene(t_norm, "?") ? util::re::sub(R"(\bque\s+pasa\s+(?=\w))", " ", t_norm) : t_norm;
  // The text with "que pasa" removed serves this test alone; the target is still cut from t_norm.
  if (!util::re::search(ARCHIVO_VERBOS_RE, verbos)) return std::nullopt;

  auto archivos = _listar_documentos_validos();
  if (archivos.empty()) return std::string("No tengo archivos en la carpeta de documentos.");

  std::string objetivo = _extraer_objetivo_archivo(t_norm);
  // When the verb ends the message the target is empty, so the whole text is searched; the verb
  // forms listed as stop words then drop out.
  auto [elegido, opciones] = _resolver_archivo_por_texto(objetivo.empty() ? t_norm : objetivo, archivos);
  if (!elegido) {
    if (!opciones.empty()) {
      std::vector<std::string> citados;
      for (const auto& o : opciones) citados.push_back("'" + o + "'");
      return "Encontré varios archivos posibles: " + util::unir(citados, ", ") + ". Dime el nombre exacto.";
    }
    for (const auto& h : ARCHIVO_HINTS)
      if (util::contiene(t_norm, h))
        return std::string("No encontré ese archivo. Dime el nombre exacto o la extensión.");
    return std::nullopt;
  }

  // Checked before sending because enviar_telegram_archivo returns the same false for missing
  // settings and for a failed upload.
  if (!_destino(chat_id)) return std::string("No tengo Telegram configurado para enviarlo.");
  bool ok = enviar_telegram_archivo(fs::path(core::RUTA_DOCS()) / *elegido, "Archivo: " + *elegido, chat_id);
  if (ok) return "Listo. Te envié el archivo '" + *elegido + "'.";
  return std::string("Intenté enviarlo por Telegram, pero hubo un problema.");
}

}  // namespace kelo::telegram
