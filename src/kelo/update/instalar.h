#pragma once
// Installs the self-update check into the core.
namespace kelo::update {

void instalar();

}  // namespace kelo::update
