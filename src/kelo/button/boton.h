#pragma once
// What a press of the board's buttons means while the assistant waits for a question and
// while it records one.
#include <memory>
#include <optional>
#include <string>

#include "serial_utils/puerto.h"
#include "util/sync.h"

namespace kelo::button {

// Waits for a button line. Returns "normal" (BTN_N), "docs_only" (BTN_D), "aviso_local"
// (the press went to a waiting local announcement), or absent when nothing arrived
// within `timeout_s` (absent: wait without end). A press while the assistant speaks
// silences it and the wait goes on. Other lines are printed and ignored. A read failure
// is printed and thrown as serial_utils::ErrorSerie.
std::optional<std::string> esperar_boton_arduino(const serial_utils::SerialPtr& ser,
                                                 std::optional<double> timeout_s = std::nullopt,
                                                 bool show_prompt = true);

// Watches the buttons during a recording until `stop_event` is set: a press later than
// `ignore_window_s` after the start ends the recording; an earlier one (the bounce of the
// press that started the turn) is ignored. Returns at once without a port; a read
// failure ends it.
void monitorear_boton_mientras_graba(serial_utils::SerialPtr ser, std::shared_ptr<util::Evento> stop_event = nullptr,
                                     double timeout_s = 0.1, double ignore_window_s = 0.4);

}  // namespace kelo::button
