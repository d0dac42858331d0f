// Windows: the serial ports of the machine from SetupAPI: the present devices of the
// "Ports (COM & LPT)" class, with their friendly name, manufacturer, first hardware id
// and the "PortName" value of their device key.
#include <windows.h>
// after windows.h
#include <devguid.h>
#include <setupapi.h>

#include <vector>

#include "serial_utils/descriptor_com.h"
#include "serial_utils/puertos.h"
#include "util/win/texto_win.h"

namespace kelo::serial_utils {
namespace {

// A string (or the first string of a multi-string) property of the device.
std::string propiedad(HDEVINFO lista, SP_DEVINFO_DATA& dev, DWORD prop) {
  DWORD tipo = 0, tam = 0;
  SetupDiGetDeviceRegistryPropertyW(lista, &dev, prop, &tipo, nullptr, 0, &tam);
  if (tam == 0) return {};
  std::vector<wchar_t> buf(tam / sizeof(wchar_t) + 2, L'\0');
  if (!SetupDiGetDeviceRegistryPropertyW(lista, &dev, prop, &tipo, reinterpret_cast<BYTE*>(buf.data()), tam, nullptr)) {
    return {};
  }
  if (tipo != REG_SZ && tipo != REG_MULTI_SZ && tipo != REG_EXPAND_SZ) return {};
  return util::utf16_a_utf8(buf.data());  // up to the first terminator
}

std::string nombre_puerto(HDEVINFO lista, SP_DEVINFO_DATA& dev) {
  HKEY clave = SetupDiOpenDevRegKey(lista, &dev, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (clave == INVALID_HANDLE_VALUE) return {};
  wchar_t buf[64] = {};
  DWORD tam = sizeof buf - sizeof(wchar_t), tipo = 0;
  std::string out;
  if (RegQueryValueExW(clave, L"PortName", nullptr, &tipo, reinterpret_cast<BYTE*>(buf), &tam) == ERROR_SUCCESS &&
      tipo == REG_SZ) {
    out = util::utf16_a_utf8(buf);
  }
  RegCloseKey(clave);
  return out;
}

}  // namespace

std::vector<DescriptorPuerto> puertos_del_sistema() {
  std::vector<DatosPuertoWindows> datos;
  HDEVINFO lista = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (lista == INVALID_HANDLE_VALUE) return {};
  SP_DEVINFO_DATA dev{};
  dev.cbSize = sizeof dev;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(lista, i, &dev); ++i) {
    DatosPuertoWindows d;
    d.nombre_puerto = nombre_puerto(lista, dev);
    d.nombre_amigable = propiedad(lista, dev, SPDRP_FRIENDLYNAME);
    d.fabricante = propiedad(lista, dev, SPDRP_MFG);
    d.id_hardware = propiedad(lista, dev, SPDRP_HARDWAREID);
    datos.push_back(std::move(d));
  }
  SetupDiDestroyDeviceInfoList(lista);
  return _puertos_com_ordenados(datos);
}

}  // namespace kelo::serial_utils
