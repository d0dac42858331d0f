#pragma once
// Words after which a number is a code (a PIN, an order, a ticket...), shared by the
// speech text adjustment and the transcription clean-up. Matched case-insensitively and
// as whole words.
namespace kelo::audio_y_volumen {

inline constexpr const char* PALABRAS_CODIGO =
    "codigo|código|clave|contrase(?:na|ña)|pin|folio|serial|serie|ticket|referencia|ref|orden|pedido|id|"
    "identificador";

}  // namespace kelo::audio_y_volumen
