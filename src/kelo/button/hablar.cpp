#include "kelo/button/hablar.h"

#include <stdexcept>
#include <thread>

#include "audio_y_volumen/grabacion.h"
#include "audio_y_volumen/musica_volumen.h"
#include "kelo/conversation/openai_cliente.h"
#include "kelo/core/capacidades/alarmas.h"
#include "kelo/core/estado.h"
#include "kelo/core/ganchos.h"
#include "util/log.h"

namespace kelo::button {

namespace av = audio_y_volumen;

void _silenciar_habla(const serial_utils::SerialPtr& ser) {
  av::detener_audio_si_hablando();
  if (ser) serial_utils::enviar_comando(ser, "STOP");
  av::reanudar_musica_externa();
}

void monitorear_boton_mientras_habla(serial_utils::SerialPtr ser, std::shared_ptr<util::Evento> stop_event,
                                     double timeout_s, std::shared_ptr<util::Evento> cancel_event) {
  if (!ser) return;
  while (!(stop_event && stop_event->is_set())) {
    std::string linea;
    try {
      linea = serial_utils::leer_linea(*ser, timeout_s);
    } catch (const std::exception& e) {
      util::log(std::string("⚠️ Error de serial en monitor de voz: ") + e.what());
      return;
    }
    if (linea.empty()) continue;
    util::log("📨 [monitor voz] Recibido: " + linea);
    av::beep_boton();
    if (core::aviso_local_waiting_event.is_set()) {
      core::aviso_local_trigger_event.set();
      return;
    }
    core::alarmas()->detener_alarmas_sonando();  // a press during speech also stops a ringing alarm
    // Whether it speaks is noted before the cancel signal is set: once set, the speech
    // wait may stop and clear the playback at any moment.
    bool hablando = av::audio_reproduciendo();
    if (cancel_event) cancel_event->set();
    if (hablando) {
      _silenciar_habla(ser);
      util::log("🛑 KELO se calló. Vuelve a presionar el botón para hacer una nueva pregunta.");
      return;
    }
    util::log("🛑 KELO canceló la respuesta en preparación.");
    return;
  }
}

void _esperar_audio_o_cancelar(const std::shared_ptr<av::HiloVoz>& tts_thread,
                               const std::shared_ptr<util::Evento>& cancel_event, double check_interval) {
  while (true) {
    if (cancel_event && cancel_event->is_set()) {
      av::detener_audio_si_hablando();
      return;
    }
    bool hilo_vivo = tts_thread && tts_thread->vivo();
    av::ReproduccionPtr h = av::playback_object.load();
    if (h) {
      bool sonando = false;
      try {
        sonando = h->reproduciendo();
      } catch (...) {
      }
      if (!sonando) {
        // Cleared once it has ended, so that the next speech is waited for from its own
        // start. A handle left over from an earlier speech is no reason to stop waiting
        // for this one while it is still being prepared.
        av::_limpiar_playback(h);
        if (!hilo_vivo) return;
      }
    } else if (!hilo_vivo) {
      return;  // generation failed or was cancelled before playback
    }
    util::dormir(check_interval);
  }
}

void hablar_con_boton(const std::string& texto, std::shared_ptr<const conversation::ClienteOpenAI> client,
                      const serial_utils::SerialPtr& ser, bool local_si_rechaza) {
  core::actualizar_estado_kelo("hablando");
  std::shared_ptr<util::Evento> cancel = ser ? std::make_shared<util::Evento>() : nullptr;
  core::fijar_tts_cancel_event(cancel);

  std::shared_ptr<util::Evento> parar;
  std::shared_ptr<util::Evento> monitor_fin;
  std::thread monitor;
  if (ser) {
    parar = std::make_shared<util::Evento>();
    monitor_fin = std::make_shared<util::Evento>();
    monitor = std::thread([ser, parar, cancel, monitor_fin] {
      monitorear_boton_mientras_habla(ser, parar, 0.1, cancel);
      monitor_fin->set();
    });
  }

  auto al_terminar = [&] {
    if (parar) parar->set();
    if (monitor.joinable()) {
      if (monitor_fin->wait_s(0.5)) {
        monitor.join();
      } else {
        monitor.detach();  // it holds its own references and ends at its next read
      }
    }
    // A later call may have put its own signal there meanwhile; that one stays.
    if (core::tts_cancel_event() == cancel) core::fijar_tts_cancel_event(nullptr);
    core::actualizar_estado_kelo("inactivo");
  };

  try {
    if (cancel) {
      auto hilo = av::hablar_async(texto, client, cancel, local_si_rechaza);
      _esperar_audio_o_cancelar(hilo, cancel);
    } else {
      if (!client) throw std::runtime_error("cliente de OpenAI no disponible");
      av::hablar(texto, *client, local_si_rechaza);
      av::esperar_fin_audio();
    }
  } catch (...) {
    al_terminar();
    throw;
  }
  al_terminar();
}

HablaConBoton::HablaConBoton(std::shared_ptr<const conversation::ClienteOpenAI> client, serial_utils::SerialPtr ser)
    : ser_(std::move(ser)) {
  core::actualizar_estado_kelo("hablando");
  if (ser_) cancel_ = std::make_shared<util::Evento>();
  core::fijar_tts_cancel_event(cancel_);
  if (ser_) {
    parar_ = std::make_shared<util::Evento>();
    monitor_fin_ = std::make_shared<util::Evento>();
    monitor_ = std::thread([ser = ser_, parar = parar_, cancel = cancel_, fin = monitor_fin_] {
      monitorear_boton_mientras_habla(ser, parar, 0.1, cancel);
      fin->set();
    });
  }
  voz_ = std::make_unique<av::VozEnFrases>(std::move(client), cancel_);
}

HablaConBoton::~HablaConBoton() {
  if (!cerrado_) {
    voz_->detener();
    voz_->esperar();
    cerrar_turno();
  }
}

void HablaConBoton::decir(const std::string& frase) { voz_->decir(frase); }
bool HablaConBoton::detenida() const { return voz_->detenida(); }
void HablaConBoton::detener() { voz_->detener(); }

void HablaConBoton::cerrar_turno() {
  cerrado_ = true;
  if (parar_) parar_->set();
  if (monitor_.joinable()) {
    if (monitor_fin_->wait_s(0.5)) {
      monitor_.join();
    } else {
      monitor_.detach();  // it holds its own references and ends at its next read
    }
  }
  if (core::tts_cancel_event() == cancel_) core::fijar_tts_cancel_event(nullptr);
  core::actualizar_estado_kelo("inactivo");
}

void HablaConBoton::terminar() {
  if (cerrado_) return;
  voz_->cerrar();
  while (voz_->vivo()) {
    if (cancel_ && cancel_->is_set()) {
      voz_->detener();
      break;
    }
    util::dormir(0.05);
  }
  voz_->esperar();
  cerrar_turno();
  if (auto f = voz_->fallo()) {
    if (!ser_) std::rethrow_exception(f);
    try {
      std::rethrow_exception(f);
    } catch (const std::exception& e) {
      util::log(
          std::string(voz_->fallo_de_reproduccion() ? "❌ Error al reproducir audio: " : "❌ Error al generar audio: ") +
          e.what());
    }
  }
}

}  // namespace kelo::button
