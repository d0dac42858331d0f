#pragma once
// The fixture of the speech-output tests: virtual ALSA output devices, the OpenAI fake
// and a client of it, the console lines, and no voice playing before or after a test.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "audio_y_volumen/voz.h"
#include "fakes/fake_openai.h"
#include "integration/audio_y_volumen/alsa_virtual.h"
#include "openai/cliente.h"
#include "unit/audio_y_volumen/comun.h"

namespace kelo::audio_y_volumen {

class PruebaVoz : public ::testing::Test {
 protected:
  // tiempo_real: the devices play at the pace of a sound card (see AlsaVirtual).
  explicit PruebaVoz(bool tiempo_real = false) : alsa(dir.ruta() / "alsa", std::string(), tiempo_real) {}
  void SetUp() override {
    alsa.activar();
    ai.start();
    cliente = std::make_shared<openai::ClienteOpenAI>(ai.api_key(), ai.base_url());
    playback_object.store(nullptr);
  }
  void TearDown() override {
    if (auto h = playback_object.load()) h->detener();
    playback_object.store(nullptr);
  }
  test::CarpetaDeTrabajo dir{"kelo-audio"};
  test::AlsaVirtual alsa;
  test::Consola consola;
  fakes::FakeOpenAI ai;
  std::shared_ptr<openai::ClienteOpenAI> cliente;
};

}  // namespace kelo::audio_y_volumen
