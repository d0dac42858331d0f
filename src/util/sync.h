#pragma once
// Queues, events and one-slot locks shared between threads.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <semaphore>
#include <stop_token>

namespace kelo::util {

// What a queue or an event calls after each change, for a thread that waits on several of
// them at once. Set it before other threads use the object; it must not block.
using AvisoCambio = std::function<void()>;

// Multi-producer queue, unbounded or bounded at each put; takers never block.
template <typename T>
class ColaSegura {
 public:
  void put(T v) {
    {
      std::lock_guard<std::mutex> lk(m_);
      q_.push_back(std::move(v));
    }
    if (aviso_) aviso_();
  }
  // The same, bounded: puts only while the queue holds fewer than `maximo` items (the
  // check and the put are one step); false, with nothing put, when it is full.
  bool put_si_cabe(T v, size_t maximo) {
    {
      std::lock_guard<std::mutex> lk(m_);
      if (q_.size() >= maximo) return false;
      q_.push_back(std::move(v));
    }
    if (aviso_) aviso_();
    return true;
  }
  // Called after every put.
  void al_cambiar(AvisoCambio aviso) { aviso_ = std::move(aviso); }
  std::optional<T> get_nowait() {
    std::lock_guard<std::mutex> lk(m_);
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    return v;
  }
  bool empty() const {
    std::lock_guard<std::mutex> lk(m_);
    return q_.empty();
  }
  size_t size() const {
    std::lock_guard<std::mutex> lk(m_);
    return q_.size();
  }
  void clear() {
    std::lock_guard<std::mutex> lk(m_);
    q_.clear();
  }

 private:
  mutable std::mutex m_;
  std::deque<T> q_;
  AvisoCambio aviso_;
};

// Python's threading.Event.
class Evento {
 public:
  void set() {
    {
      std::lock_guard<std::mutex> lk(m_);
      flag_ = true;
    }
    cv_.notify_all();
    if (aviso_) aviso_();
  }
  void clear() {
    {
      std::lock_guard<std::mutex> lk(m_);
      flag_ = false;
    }
    if (aviso_) aviso_();
  }
  // Called after every set and clear.
  void al_cambiar(AvisoCambio aviso) { aviso_ = std::move(aviso); }
  bool is_set() const {
    std::lock_guard<std::mutex> lk(m_);
    return flag_;
  }
  // Waits until set; returns the flag (false on time-out).
  bool wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
    std::unique_lock<std::mutex> lk(m_);
    if (!timeout) {
      cv_.wait(lk, [&] { return flag_; });
      return true;
    }
    return cv_.wait_for(lk, *timeout, [&] { return flag_; });
  }
  bool wait_s(double segundos) { return wait(std::chrono::milliseconds(static_cast<long long>(segundos * 1000))); }
  // The same, also ending once `parar` is requested (the flag as it is then).
  bool wait(std::stop_token parar, std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
    std::unique_lock<std::mutex> lk(m_);
    if (!timeout) return cv_.wait(lk, parar, [&] { return flag_; });
    return cv_.wait_for(lk, parar, *timeout, [&] { return flag_; });
  }
  bool wait_s(double segundos, std::stop_token parar) {
    return wait(std::move(parar), std::chrono::milliseconds(static_cast<long long>(segundos * 1000)));
  }

 private:
  mutable std::mutex m_;
  std::condition_variable_any cv_;
  bool flag_ = false;
  AvisoCambio aviso_;
};

// A lock that any thread may release (Python's threading.Lock), with a timed acquire.
class Cerrojo {
 public:
  void lock() { sem_.acquire(); }
  bool try_lock() { return sem_.try_acquire(); }
  bool try_lock_for(std::chrono::milliseconds t) { return sem_.try_acquire_for(t); }
  void unlock() { sem_.release(); }

 private:
  std::binary_semaphore sem_{1};
};

// Sleeps in seconds (fractions allowed).
void dormir(double segundos);

}  // namespace kelo::util
