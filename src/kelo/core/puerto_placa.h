#pragma once
// The button board's open port as the core hands it on: a handle the core neither opens,
// reads nor writes itself. The board capability (capacidades/placa.h) opens, reads and
// writes it, and the features that drive the board use it through serial_utils.
#include <memory>

namespace kelo::serial_utils {
class PuertoSerie;
}  // namespace kelo::serial_utils

namespace kelo::core {

using PuertoPlaca = std::shared_ptr<serial_utils::PuertoSerie>;

}  // namespace kelo::core
