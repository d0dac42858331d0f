/*
 * Turns an exception into the sentence for the user and a short cause for the status. Both public
 * functions look the failure up through fila_de, which matches the error's class against kTabla. A
 * null row means the exception is not an ErrorOpenAI or its class has no row, so it has no
 * sentence of its own.
 */
#include "openai/fallos.h"

#include "openai/cliente.h"

namespace kelo::openai {
namespace {

struct Fila {
  ClaseErrorOpenAI clase;
  const char* frase;  // nullptr: the caller's own
  const char* detalle;
};

constexpr Fila kTabla[] = {
    {ClaseErrorOpenAI::clave_rechazada, FRASE_CLAVE_RECHAZADA, "clave de OpenAI rechazada"},
    {ClaseErrorOpenAI::saldo_agotado, FRASE_SALDO_AGOTADO, "saldo de OpenAI agotado"},
    {ClaseErrorOpenAI::limite_peticiones, FRASE_LIMITE_PETICIONES, "OpenAI limita las peticiones"},
    {ClaseErrorOpenAI::sin_conexion, FRASE_SIN_CONEXION, "sin conexión con OpenAI"},
    {ClaseErrorOpenAI::sin_respuesta, FRASE_SIN_RESPUESTA, "OpenAI no respondió a tiempo"},
    {ClaseErrorOpenAI::servicio_caido, nullptr, "OpenAI no disponible"},
    {ClaseErrorOpenAI::respuesta_vacia, FRASE_RESPUESTA_VACIA, "respuesta vacía del modelo"},
    {ClaseErrorOpenAI::otro, nullptr, "error de OpenAI"},
};

const Fila* fila_de(const std::exception& e) {
  const auto* error = dynamic_cast<const ErrorOpenAI*>(&e);
  if (!error) return nullptr;
  for (const auto& f : kTabla)
    if (f.clase == error->clase) return &f;
  return nullptr;
}

}  // namespace

AvisoFallo aviso_de_fallo(const std::exception& e, const std::string& generica) {
  const Fila* f = fila_de(e);
  if (!f) return {generica, "error interno"};
  std::string detalle = f->detalle;
  // A row was found, so the exception is an ErrorOpenAI and this reference cast cannot throw.
  const auto& error = dynamic_cast<const ErrorOpenAI&>(e);
  // A 503 classed as servicio_caido gives "OpenAI no disponible (HTTP 503)"; a status below 400
  // adds nothing.
  if (error.status >= 400) detalle += " (HTTP " + std::to_string(error.status) + ")";
  return {f->frase ? std::string(f->frase) : generica, detalle};
}

bool fallo_con_frase_propia(const std::exception& e) {
  const Fila* f = fila_de(e);
  return f && f->frase;
}

}  // namespace kelo::openai
