#pragma once
// Plugs the music library and player into the core's slots.
namespace kelo::musica_kelo {

// Fills es_comando_musica, buscar_carpeta_por_texto, reproducir_carpeta,
// buscar_cancion_por_texto, reproducir_cancion, siguiente_musica, vlc_activo,
// pausar_musica_vlc, continuar_musica_vlc and cargar_musica.
void instalar();

}  // namespace kelo::musica_kelo
