/*
 * Runs the application from its data folder unless the command line already yields an exit code.
 */
#include <iostream>

#include "app/app.h"
#include "app/linea_de_ordenes.h"

int main(int argc, char** argv) {
  if (auto salida = kelo::app::atender_argumentos(argc, argv, std::cout, std::cerr)) return *salida;
  kelo::app::entrar_en_carpeta_de_datos();
  return kelo::app::ejecutar();
}
