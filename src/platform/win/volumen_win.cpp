// Windows: the master level of the default speakers through Core Audio: the default
// render endpoint of the console role, its IAudioEndpointVolume. The control is taken
// afresh for every call (the default device may change between calls).
#include <windows.h>
// after windows.h
#include <endpointvolume.h>
#include <mmdeviceapi.h>
#include <objbase.h>

#include <cstdio>

#include "platform/volumen.h"

namespace kelo::platform {
namespace {

std::string hr_texto(const char* que, HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
  return std::string(que) + " (" + buf + ")";
}

template <typename T>
struct Com {
  T* p = nullptr;
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p) p->Release();
  }
};

// COM for this thread, for the duration of one call (a thread that has it already, in
// any model, keeps it).
struct ApartamentoCom {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ApartamentoCom() = default;
  ApartamentoCom(const ApartamentoCom&) = delete;
  ApartamentoCom& operator=(const ApartamentoCom&) = delete;
  ~ApartamentoCom() {
    if (SUCCEEDED(hr)) CoUninitialize();
  }
};

template <typename F>
auto con_control(F&& f) {
  ApartamentoCom com;
  if (FAILED(com.hr) && com.hr != RPC_E_CHANGED_MODE) throw SinControlVolumen(hr_texto("CoInitializeEx", com.hr));
  Com<IMMDeviceEnumerator> enumerador;
  HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(&enumerador.p));
  if (FAILED(hr)) throw SinControlVolumen(hr_texto("MMDeviceEnumerator", hr));
  Com<IMMDevice> dispositivo;
  hr = enumerador.p->GetDefaultAudioEndpoint(eRender, eConsole, &dispositivo.p);
  if (FAILED(hr)) throw SinControlVolumen(hr_texto("sin altavoces predeterminados", hr));
  Com<IAudioEndpointVolume> volumen;
  hr = dispositivo.p->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_ALL, nullptr,
                               reinterpret_cast<void**>(&volumen.p));
  if (FAILED(hr)) throw SinControlVolumen(hr_texto("IAudioEndpointVolume", hr));
  return f(*volumen.p);
}

}  // namespace

double leer_volumen_maestro() {
  return con_control([](IAudioEndpointVolume& v) {
    float nivel = 0;
    HRESULT hr = v.GetMasterVolumeLevelScalar(&nivel);
    if (FAILED(hr)) throw std::runtime_error(hr_texto("GetMasterVolumeLevelScalar", hr));
    return static_cast<double>(nivel);
  });
}

void fijar_volumen_maestro(double nivel) {
  con_control([nivel](IAudioEndpointVolume& v) {
    HRESULT hr = v.SetMasterVolumeLevelScalar(static_cast<float>(nivel), nullptr);
    if (FAILED(hr)) throw std::runtime_error(hr_texto("SetMasterVolumeLevelScalar", hr));
    return 0;
  });
}

}  // namespace kelo::platform
