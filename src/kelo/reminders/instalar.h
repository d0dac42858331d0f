#pragma once
namespace kelo::reminders {

// Fills the reminder slots of the core registry: the date, administration, confirmation
// and creation handlers, and the start-up step that loads the file and starts the
// scheduler.
void instalar();

}  // namespace kelo::reminders
