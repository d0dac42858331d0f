#pragma once
// Colours and fonts shared by the desktop windows.
#include <QColor>
#include <QFont>
#include <QString>
#include <map>
#include <string>

namespace kelo::window {

// Colour roles of the main window (also handed to the connections window and used by the
// MQTT window).
using Tema = std::map<std::string, std::string>;
const Tema& tema_principal();

// The colour of a role, or `defecto` when the theme lacks it.
QString color_de(const Tema& tema, const std::string& rol, const char* defecto);

// The windows are designed for "Segoe UI"; where it is missing a free humanist sans
// stands in for it (registered once as a font substitution).
QFont fuente(int puntos, bool negrita = false);
void registrar_sustitutos_fuente();

// A colour name as "#rrggbb", from the 16-bit channels the toolkit resolves for it
// divided by 256; "#f0f0f0" when the name is not a colour.
QString _color_a_hex(const QString& nombre);

// Style sheet of a push button in the given colours.
QString estilo_boton(const QString& fondo, const QString& texto, const QString& pulsado, bool plano = false,
                     const QString& relleno = QStringLiteral("4px 10px"));

// Style sheet of a text field: a visible border, in the accent colour while it has the
// focus, so that the field stands out from a background of nearly its own colour.
inline constexpr const char* kBordeEntrada = "#5b6170";
QString estilo_entrada(const QString& fondo, const QString& texto, const QString& foco, const QString& relleno);

}  // namespace kelo::window
