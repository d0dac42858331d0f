// Clean-up of numbers in transcriptions: spaced codes joined, numbers said in words
// appended as digits; the prompt-echo and suspicion rules.
#include <gtest/gtest.h>

#include "audio_y_volumen/transcripcion.h"

namespace kelo::audio_y_volumen {
namespace {

struct Caso {
  std::string entrada;
  std::string esperado;
};

class NormalizarTranscripcion : public ::testing::TestWithParam<Caso> {};

TEST_P(NormalizarTranscripcion, Tabla) {
  EXPECT_EQ(normalizar_transcripcion_numeros(GetParam().entrada), GetParam().esperado)
      << "entrada: " << GetParam().entrada;
}

INSTANTIATE_TEST_SUITE_P(
    Reglas, NormalizarTranscripcion,
    ::testing::Values(
        Caso{"", ""},
        // spaced codes after a code word are joined
        Caso{"clave 4 5 6 7", "clave 4567"}, Caso{"pedido: 12 34 56", "pedido: 123456"}, Caso{"4 5 6 7", "4 5 6 7"},
        Caso{"clave 4567", "clave 4567"},
        Caso{"Mi PIN es 1 2 3", "Mi PIN es 1 2 3"},  // a word between keyword and digits
        Caso{"el Folio - 9 8 7", "el Folio - 987"}, Caso{"clave 4\t5 6", "clave 4\t56"},  // only blanks are removed
        // numbers in words appended as digits
        Caso{"el codigo es dos mil veintidos", "el codigo es dos mil veintidos 2022"},
        Caso{"quiero ciento veinte y tres mil", "quiero ciento veinte y tres mil 123000"},
        Caso{"pon un poco de rock y pop", "pon un poco de rock y pop 1"}, Caso{"cuatro y cuatro", "cuatro y cuatro 8"},
        Caso{"cinco o cinco", "cinco o cinco 5"}, Caso{"dos mil veinticuatro", "dos mil veinticuatro 2024"},
        Caso{"mil novecientos noventa y nueve", "mil novecientos noventa y nueve 1999"},
        Caso{"tres cuatro cinco", "tres cuatro cinco 12"}, Caso{"dieciséis y veintidós", "dieciséis y veintidós 38"},
        // punctuation separates words but does not end a run
        Caso{"Dieciséis, veintidós", "Dieciséis, veintidós 38"}, Caso{"veinti tres", "veinti tres 23"},
        Caso{"veinti gatos", "veinti gatos 20"}, Caso{"mil", "mil 1000"}, Caso{"dos mil", "dos mil 2000"},
        // a digit anywhere: nothing appended
        Caso{"tengo 2 gatos y tres perros", "tengo 2 gatos y tres perros"},
        // no number words, or only the connector
        Caso{"hola que tal", "hola que tal"}, Caso{"rock y pop", "rock y pop"}));

TEST(ExtraerNumerosPorPalabras, OrdenDeAparicionSinRepetidos) {
  EXPECT_EQ(_extraer_numeros_por_palabras("cinco gatos, dos perros y cinco peces"),
            (std::vector<std::string>{"5", "2"}));
  // punctuation and digits separate tokens; letters glued to digits still count
  EXPECT_EQ(_extraer_numeros_por_palabras("uno-dos;tres"), (std::vector<std::string>{"6"}));
  EXPECT_EQ(_extraer_numeros_por_palabras("x9dos"), (std::vector<std::string>{"2"}));
  EXPECT_TRUE(_extraer_numeros_por_palabras("").empty());
  EXPECT_TRUE(_extraer_numeros_por_palabras("y y y").empty());
  // y before a number word joins the run
  EXPECT_EQ(_extraer_numeros_por_palabras("y cinco"), (std::vector<std::string>{"5"}));
}

TEST(ReglasDeTranscripcion, EcoDelPrompt) {
  EXPECT_FALSE(_parece_prompt_transcripcion(""));
  EXPECT_TRUE(_parece_prompt_transcripcion("Transcribe en español. Si escuchas numeros"));
  EXPECT_TRUE(_parece_prompt_transcripcion("CONTEXT: algo"));
  EXPECT_TRUE(_parece_prompt_transcripcion("### hola"));
  EXPECT_FALSE(_parece_prompt_transcripcion("## hola"));
  EXPECT_FALSE(_parece_prompt_transcripcion("apaga la luz"));
}

TEST(ReglasDeTranscripcion, Sospechosa) {
  EXPECT_TRUE(_es_transcripcion_sospechosa(""));
  EXPECT_FALSE(_es_transcripcion_sospechosa("uno dos tres cuatro"));  // four words
  EXPECT_TRUE(_es_transcripcion_sospechosa("uno dos tres cuatro cinco"));
  EXPECT_FALSE(_es_transcripcion_sospechosa("busca el taladro en el almacen"));
  EXPECT_FALSE(_es_transcripcion_sospechosa("estoy buscando algo en la tienda"));  // substring
  EXPECT_FALSE(_es_transcripcion_sospechosa("cuales son los PRECIOS de hoy"));
  EXPECT_FALSE(_es_transcripcion_sospechosa("dime el Código del producto ahora"));
}

TEST(ReglasDeTranscripcion, Plegado) {
  EXPECT_EQ(_normalizar_texto_numeros("Código Dieciséis"), "codigo dieciseis");
  EXPECT_EQ(_normalizar_texto_numeros(""), "");
}

}  // namespace
}  // namespace kelo::audio_y_volumen
