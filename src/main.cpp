#include <iostream>

#include "app/app.h"
#include "app/instancia.h"
#include "app/linea_de_ordenes.h"
#include "util/log.h"

int main(int argc, char** argv) {
  if (auto salida = kelo::app::atender_argumentos(argc, argv, std::cout, std::cerr)) return *salida;
  // First of all, before anything is written or published: one Kelo per data folder.
  const auto carpeta = kelo::app::carpeta_de_datos_prevista();
  if (auto ocupada = kelo::app::tomar_carpeta_de_datos(carpeta)) {
    kelo::util::log(kelo::app::linea_ya_en_marcha(carpeta, ocupada->pid));
    return kelo::app::ESTADO_YA_EN_MARCHA;
  }
  // Started from the desktop menu nobody sees the console: its lines also go to a file in
  // the data folder (or the journal keeps them, under systemd).
  kelo::util::iniciar_registro(carpeta);
  kelo::app::entrar_en_carpeta_de_datos();
  return kelo::app::ejecutar();
}
