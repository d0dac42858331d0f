#pragma once
// How timers and alarms are asked for in Spanish: lengths of time, alarm times, a timer's
// name, and what a request wants. Pure functions over the text and "now".
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "kelo/reminders/fechas.h"

namespace kelo::temporizadores {

using reminders::Momento;

// The first length of time in the text (the reminders' reading, then a few more forms): "10 minutos", "una hora y
// media", "media hora", "un cuarto de hora", "90 segundos", "2 horas y 15 minutos", "un minuto y medio".
std::optional<std::chrono::seconds> leer_duracion(std::string_view texto);

// When an alarm asked at `now` rings: "a las 6:30", "a las 7 y media de la tarde",
// "mañana a las 7", "el lunes a las 8 menos cuarto", "a mediodía". A clock time with no
// day is today while it is ahead, else tomorrow (a bare hour is read as said: "a las 5"
// is 05:00). Absent when the text holds no clock time, or names a date that has passed
// (then `error`, when given, says so).
std::optional<Momento> leer_hora_alarma(std::string_view texto, Momento now, std::string* error = nullptr);

// A clock time named in the text ("la alarma de las 7", "de las 6:30 de la tarde"):
// hour 0-23 and minute, or only the hour (minute absent) when none was said.
struct HoraDicha {
  int hora = 0;
  std::optional<int> minuto;
  bool franja = false;  // am/pm or a part of the day was said
};
std::optional<HoraDicha> leer_hora_dicha(std::string_view texto);

// A timer's name as said, lower-cased with its accents: "para la pasta" -> "la pasta",
// "el temporizador del arroz" -> "el arroz". Empty when it has none.
std::string nombre_temporizador(std::string_view texto);

enum class Intencion {
  ninguna,
  crear_temporizador,
  consultar_temporizador,  // how long is left / which timers there are
  cancelar_temporizador,
  crear_alarma,
  listar_alarmas,
  quitar_alarma,
};
// What a request asks of timers and alarms; ninguna for anything else (a question
// about timers in general, a recipe, a song).
Intencion leer_intencion(std::string_view texto);

// "todos los temporizadores", "todas las alarmas".
bool pide_todos(std::string_view texto);

// A short reply that stops what rings: "para", "ya", "vale", "gracias", "ok", "basta",
// "apágala", "ya está, gracias" (at most 4 words once "Kelo" and "por favor" are taken
// off, beginning with such a word); never a question.
bool es_respuesta_para_parar(std::string_view texto);

// "6:30", "7:00": the hour without a leading zero.
std::string hora_texto(Momento m);
// Speaks a length: "10 minutos", "1 hora y 30 minutos", "45 segundos".
std::string duracion_texto(std::chrono::seconds s);

}  // namespace kelo::temporizadores
