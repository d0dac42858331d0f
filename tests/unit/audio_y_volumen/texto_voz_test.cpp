// Numbers and codes in the text that is read aloud.
#include <gtest/gtest.h>

#include "audio_y_volumen/voz.h"

namespace kelo::audio_y_volumen {
namespace {

struct Caso {
  std::string entrada;
  std::string esperado;
};

class NormalizarTextoParaVoz : public ::testing::TestWithParam<Caso> {};

TEST_P(NormalizarTextoParaVoz, Tabla) {
  EXPECT_EQ(normalizar_texto_para_voz(GetParam().entrada), GetParam().esperado) << "entrada: " << GetParam().entrada;
}

INSTANTIATE_TEST_SUITE_P(
    Reglas, NormalizarTextoParaVoz,
    ::testing::Values(
        // empty stays empty
        Caso{"", ""},
        // a bare number: leading zero or 7+ digits read digit by digit, else unchanged
        Caso{"0456", "cero, cuatro, cinco, seis"}, Caso{"  0456 \n", "cero, cuatro, cinco, seis"}, Caso{"12", "12"},
        Caso{"123456", "123456"}, Caso{"  123456  ", "123456"},
        Caso{"1234567", "uno, dos, tres, cuatro, cinco, seis, siete"},
        Caso{"1234567890123", "1234567890123"},  // 13 digits: not a bare number
        Caso{"000", "cero, cero, cero"},
        // decimal points, left to right without overlapping
        Caso{"3.5", "3 punto 5"}, Caso{"versión 1.2.3", "versión 1 punto 2.3"},
        Caso{"cuesta 10.50 euros", "cuesta 10 punto 50 euros"},
        // a number after a code word: the word keeps its case, ":" "-" and blanks go
        Caso{"Tu Ticket: 0042 está listo", "Tu Ticket numero cero, cero, cuatro, dos está listo"},
        Caso{"el pedido 123456 llegó", "el pedido numero 123456 llegó"},
        Caso{"el folio es 0456", "el folio es 0456"},  // a word in between
        Caso{"PIN-1234", "PIN numero 1234"},
        Caso{"clave:98765432", "clave numero nueve, ocho, siete, seis, cinco, cuatro, tres, dos"},
        Caso{"la contraseña 0007", "la contraseña numero cero, cero, cero, siete"},
        Caso{"la contrasena 555", "la contrasena numero 555"},
        Caso{"CÓDIGO 0123", "CÓDIGO numero cero, uno, dos, tres"},
        Caso{"referencia 0001234567890123",
             "referencia numero cero, cero, cero, uno, dos, tres, cuatro, cinco, seis, siete, ocho, nueve0123"},
        // whole words only, and 3 digits at least
        Caso{"pinta 1234", "pinta 1234"}, Caso{"el id 12", "el id 12"},
        Caso{"ref 777 y ref 0777", "ref numero 777 y ref numero cero, siete, siete, siete"},
        // a bare decimal is first rewritten, so it is no longer digits only
        Caso{"123.456", "123 punto 456"}));

}  // namespace
}  // namespace kelo::audio_y_volumen
