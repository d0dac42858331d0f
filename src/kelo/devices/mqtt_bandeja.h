#pragma once
// What the bridge has to publish and the broker has not had yet: kept while there is no
// connection and sent, in the order it was published, when one comes up. Bounded: of the
// status only the newest is kept (and it is sent again on every new connection, so a
// dashboard that lost the connection sees the current state), of each other topic the
// last MAX_POR_TEMA messages.
//
// Not thread-safe: the bridge uses it under its lock.
#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace kelo::devices {

struct MensajeMqtt {
  std::string sufijo;  // the topic below the base: "status", "response", ...
  std::string payload;
  bool retain = false;
};

class BandejaMqtt {
 public:
  static constexpr size_t MAX_POR_TEMA = 50;
  static constexpr const char* kEstado = "status";

  void agregar(MensajeMqtt m) {
    if (m.sufijo == kEstado) {
      std::erase_if(q_, [](const Entrada& e) { return e.m.sufijo == kEstado; });
    } else if (std::count_if(q_.begin(), q_.end(), [&](const Entrada& e) { return e.m.sufijo == m.sufijo; }) >=
               static_cast<std::ptrdiff_t>(MAX_POR_TEMA)) {
      q_.erase(std::find_if(q_.begin(), q_.end(), [&](const Entrada& e) { return e.m.sufijo == m.sufijo; }));
    }
    q_.push_back(Entrada{std::move(m), std::nullopt, false});
  }

  // What a publish did: handed over (with its message id in `mid`), not now (that message
  // and the ones after it wait for the next call), or never (the message is dropped).
  enum class Envio { hecho, esperar, descartar };
  // Hands every message not yet handed on this connection to `enviar`, in order.
  void enviar_pendientes(const std::function<Envio(const MensajeMqtt&, int& mid)>& enviar) {
    for (auto it = q_.begin(); it != q_.end();) {
      if (it->mid || it->entregado) {
        ++it;
        continue;
      }
      int mid = 0;
      const Envio r = enviar(it->m, mid);
      if (r == Envio::esperar) return;
      if (r == Envio::descartar) {
        it = q_.erase(it);
        continue;
      }
      it->mid = mid;
      ++it;
    }
  }

  // The message with this id has been written to the connection: it leaves (the status
  // stays, to be sent again on the next connection).
  void entregado(int mid) {
    auto it = std::find_if(q_.begin(), q_.end(), [&](const Entrada& e) { return e.mid == mid; });
    if (it == q_.end()) return;
    if (it->m.sufijo == kEstado) {
      it->mid.reset();
      it->entregado = true;
    } else {
      q_.erase(it);
    }
  }

  // A new connection: what was handed to the previous one and never written goes again,
  // and so does the status.
  void nueva_conexion() {
    for (Entrada& e : q_) {
      e.mid.reset();
      e.entregado = false;
    }
  }

  void vaciar() { q_.clear(); }
  // Messages still held (handed or not), oldest first.
  std::deque<MensajeMqtt> mensajes() const {
    std::deque<MensajeMqtt> out;
    for (const Entrada& e : q_)
      if (!e.entregado) out.push_back(e.m);
    return out;
  }

 private:
  struct Entrada {
    MensajeMqtt m;
    std::optional<int> mid;  // handed to the current connection, not yet written
    bool entregado = false;  // written (the kept status only)
  };
  std::deque<Entrada> q_;
};

}  // namespace kelo::devices
