#include "kelo/telegram/relay.h"

#include <utf8proc.h>

#include <mutex>
#include <vector>

#include "kelo/core/config.h"
#include "kelo/telegram/envio.h"
#include "util/regex.h"
#include "util/texto.h"

namespace kelo::telegram {

namespace {

// The relay runs on the main loop; the lock only keeps a stray caller from tearing them.
std::mutex g_relay_m;
std::optional<std::string> pending_telegram_target_name;
std::optional<std::string> pending_telegram_message;

// Forms with both name and message. The name is matched lazily, so it ends at the first space that
// can be followed by a message: "dile a ana que ya voy" gives "ana" and "ya voy", the optional
// "que" being left out of the message.
const char* const kPatronesCompletos[] = {
    R"(\b(?:por favor\s+)?dile a\s+(?P<nombre>[a-z0-9_ ]+?)[,;:]?\s+(?:que\s+)?(?P<mensaje>.+))",
    R"(\b(?:por favor\s+)?avisa(?:le)? a\s+(?P<nombre>[a-z0-9_ ]+?)[,;:]?\s+(?:que\s+)?(?P<mensaje>.+))",
    R"(\b(?:por favor\s+)?comunicate con\s+(?P<nombre>[a-z0-9_ ]+?)[,;:]?\s+y\s+dile\s+(?:que\s+)?(?P<mensaje>.+))",
};
// Tried after the full forms. The name must reach the end of the text, so "dile a ana" gives "ana"
// and an empty message.
const char* const kPatronesNombre[] = {
    R"(\b(?:por favor\s+)?dile a\s+(?P<nombre>[a-z0-9_ ]+)[,;:]?$)",
    R"(\b(?:por favor\s+)?avisa(?:le)? a\s+(?P<nombre>[a-z0-9_ ]+)[,;:]?$)",
};
const char* const kPatronesMensaje[] = {
    R"(\b(?:por favor\s+)?dile\s+(?:que\s+)?(?P<mensaje>.+))",
    R"(\b(?:por favor\s+)?avisa(?:le)?\s+(?:que\s+)?(?P<mensaje>.+))",
};
const std::string kOwnerAliases[] = {"ramiro", "ramirin", "dueno", "owner", "principal"};

std::string colapsar(const std::string& s) { return util::trim(util::re::sub(R"(\s+)", " ", s)); }

std::string nombre_tts_o(const std::string& nombre, const std::string& defecto) {
  std::string n = _nombre_para_voz(nombre);
  return n.empty() ? defecto : n;
}

// The folded text and, for each of its bytes, where the character it came from starts in
// the original (UTF-8 cleaned) text: a span matched on the folded text can be taken from
// the original with its accents and capitals.
struct Plegado {
  std::string original;        // the request with invalid bytes dropped
  std::string plegado;         // _normalizar_texto of it
  std::vector<size_t> inicio;  // plegado.size() + 1 entries; npos inside a character
  bool alineado = false;       // folding character by character gave the same text
};

Plegado plegar(const std::string& texto_original) {
  Plegado p;
  p.original = util::utf8_valido(texto_original);
  p.plegado = util::_normalizar_texto(p.original);
  std::string junto;
  std::vector<size_t> inicio;
  size_t pos = 0;
  for (char32_t c : util::a_u32(p.original)) {
    const std::string cp = util::a_utf8(c);
    const std::string f = util::_normalizar_texto(cp);
    for (size_t i = 0; i < f.size(); ++i) inicio.push_back(i == 0 ? pos : std::string::npos);
    junto += f;
    pos += cp.size();
  }
  inicio.push_back(pos);
  p.alineado = junto == p.plegado;
  p.inicio = std::move(inicio);
  return p;
}

// The original text of a span of the folded one, trimmed; the folded span itself when
// the two texts cannot be lined up.
std::string tramo_original(const Plegado& p, std::ptrdiff_t ini, std::ptrdiff_t fin) {
  const std::string plegado = p.plegado.substr(static_cast<size_t>(ini), static_cast<size_t>(fin - ini));
  if (!p.alineado) return util::trim(plegado);
  size_t a = p.inicio[static_cast<size_t>(ini)], b = p.inicio[static_cast<size_t>(fin)];
  if (a == std::string::npos || b == std::string::npos || b < a) return util::trim(plegado);
  return util::trim(p.original.substr(a, b - a));
}

using Comando = std::optional<std::pair<std::optional<std::string>, std::string>>;

// The relay command of a request; the message is the folded text, or with `original`
// the same words as the user wrote or said them.
Comando extraer_comando(const std::string& texto_original, bool original) {
  const Plegado p = plegar(texto_original);
  const std::string& t = p.plegado;
  // The message is the last group of every pattern.
  auto mensaje = [&](const util::Match& m) {
    const size_t g = m.num_groups();
    return original ? tramo_original(p, m.start(g), m.end(g)) : util::trim(m.group("mensaje"));
  };
  for (const char* patron : kPatronesCompletos) {
    if (auto m = util::re::search(patron, t, util::Regex::DOTALL))
      return std::make_pair(std::optional<std::string>(colapsar(m->group("nombre"))), mensaje(*m));
  }
  for (const char* patron : kPatronesNombre) {
    if (auto m = util::re::search(patron, t))
      return std::make_pair(std::optional<std::string>(colapsar(m->group("nombre"))), std::string());
  }
  if (util::re::search(R"(\b(?:por favor\s+)?dile\s+a\s+)", t)) return std::nullopt;
  for (const char* patron : kPatronesMensaje) {
    if (auto m = util::re::search(patron, t, util::Regex::DOTALL))
      return std::make_pair(std::optional<std::string>(), mensaje(*m));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::pair<std::optional<std::string>, std::string>> _extraer_comando_mensaje_telegram(
    const std::string& texto_original) {
  return extraer_comando(texto_original, false);
}

std::optional<std::pair<std::optional<std::string>, std::string>> _extraer_comando_mensaje_telegram_original(
    const std::string& texto_original) {
  return extraer_comando(texto_original, true);
}

// Reads an answer to the question of whom to send to: outer punctuation and one leading "a" or
// "para" are dropped, so "a juan carlos." gives "juan carlos". More than four words are refused as
// not being a name.
std::optional<std::string> _extraer_nombre_simple(const std::string& texto_original) {
  std::string t = util::strip_chars(util::_normalizar_texto(texto_original), " ,.;:");
  if (t.empty()) return std::nullopt;
  auto palabras = util::dividir_espacios(t);
  if (!palabras.empty() && (palabras.front() == "a" || palabras.front() == "para")) palabras.erase(palabras.begin());
  if (palabras.empty() || palabras.size() > 4) return std::nullopt;
  return util::unir(palabras, " ");
}

// Works on code points, not bytes, so accented letters change case as well: "ANA  lópez" becomes
// "Ana López". Blank input gives an empty string, which nombre_tts_o replaces with its default.
std::string _nombre_para_voz(const std::string& nombre) {
  std::string n = colapsar(nombre);
  if (n.empty()) return n;
  // Title case: a word starts after anything that is not a letter ("3Pac", "Juan_Carlos");
  // a combining accent stays with its letter.
  std::u32string u = util::a_u32(n);
  std::string out;
  bool inicio = true;
  for (char32_t c : u) {
    std::string s = util::a_utf8(c);
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
      case UTF8PROC_CATEGORY_LU:
      case UTF8PROC_CATEGORY_LL:
      case UTF8PROC_CATEGORY_LT:
      case UTF8PROC_CATEGORY_LM:
      case UTF8PROC_CATEGORY_LO:
        out += inicio ? util::mayusculas(s) : util::minusculas(s);
        inicio = false;
        break;
      case UTF8PROC_CATEGORY_MN:
      case UTF8PROC_CATEGORY_MC:
      case UTF8PROC_CATEGORY_ME:
        out += s;
        break;
      default:
        out += s;
        inicio = true;
        break;
    }
  }
  return out;
}

// The configured names are looked up first and so win over the owner aliases. The lookup uses the
// normalized name, so a key of the map is found only if it is written in that form.
std::optional<std::string> _resolver_chat_id_por_nombre(const std::string& nombre) {
  std::string n = util::_normalizar_texto(nombre);
  auto aj = core::ajustes_telegram();
  auto it = aj.telegram_name_map.find(n);
  if (it != aj.telegram_name_map.end()) return it->second;
  for (const auto& alias : kOwnerAliases)
    if (n == alias) return aj.telegram_chat_id;
  return std::nullopt;
}

// Returns the sentence to speak for success and for refusal alike. The checks run before the send:
// empty message, missing token, then a name without a chat.
std::string _enviar_mensaje_telegram_local(const std::string& nombre, const std::string& mensaje) {
  std::string n = util::trim(nombre);
  std::string m = util::trim(mensaje);
  if (m.empty()) return "¿Qué mensaje le envío?";
  if (!core::ajustes_telegram().telegram_token) return "Telegram no está configurado.";
  std::string nombre_tts = nombre_tts_o(n, "esa persona");
  auto chat = _resolver_chat_id_por_nombre(n);
  if (!chat) return "No tengo el chat_id para " + nombre_tts + ".";
  enviar_telegram_texto(m, chat);
  return "Listo. Le envié el mensaje a " + nombre_tts + ".";
}

std::optional<std::string> manejar_mensaje_telegram_local(const std::string& texto_original) {
  std::unique_lock<std::mutex> lk(g_relay_m);
  if (pending_telegram_message && !pending_telegram_target_name) {
    auto cmd = _extraer_comando_mensaje_telegram_original(texto_original);
    if (cmd) {
      auto& [nombre, mensaje] = *cmd;
      if (nombre && !mensaje.empty()) {
        pending_telegram_message.reset();
        lk.unlock();
        return _enviar_mensaje_telegram_local(*nombre, mensaje);
      }
      if (nombre) {
        std::string pendiente = *pending_telegram_message;
        pending_telegram_message.reset();
        lk.unlock();
        return _enviar_mensaje_telegram_local(*nombre, pendiente);
      }
      pending_telegram_message = mensaje;
      return std::string("Ok, ¿a quién envío el mensaje?");
    }
    auto nombre = _extraer_nombre_simple(texto_original);
    if (!nombre) return std::string("Ok, ¿a quién envío el mensaje?");
    std::string pendiente = *pending_telegram_message;
    pending_telegram_message.reset();
    lk.unlock();
    return _enviar_mensaje_telegram_local(*nombre, pendiente);
  }
  if (pending_telegram_target_name && !pending_telegram_message) {
    std::string mensaje = util::trim(texto_original);
    if (mensaje.empty())
      return "¿Qué mensaje le envío a " + nombre_tts_o(*pending_telegram_target_name, "esa persona") + "?";
    std::string nombre = *pending_telegram_target_name;
    pending_telegram_target_name.reset();
    lk.unlock();
    return _enviar_mensaje_telegram_local(nombre, mensaje);
  }
  auto cmd = _extraer_comando_mensaje_telegram_original(texto_original);
  if (!cmd) return std::nullopt;
  auto& [nombre, mensaje] = *cmd;
  if (nombre && !mensaje.empty()) {
    lk.unlock();
    return _enviar_mensaje_telegram_local(*nombre, mensaje);
  }
  if (nombre) {
    pending_telegram_target_name = *nombre;
    pending_telegram_message.reset();
    return "¿Qué mensaje le envío a " + nombre_tts_o(*nombre, "esa persona") + "?";
  }
  pending_telegram_message = mensaje;
  pending_telegram_target_name.reset();
  return std::string("Ok, ¿a quién envío el mensaje?");
}

void _reiniciar_relay() {
  std::lock_guard<std::mutex> lk(g_relay_m);
  pending_telegram_target_name.reset();
  pending_telegram_message.reset();
}

}  // namespace kelo::telegram
