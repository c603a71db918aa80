#pragma once
// What the files of the remote-access store share besides cofre.hpp: its log, the reading of a
// file about to be rewritten, and the lookups of a stored object's members.
#include <string_view>

#include "platform/logging.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/remoto/cofre.hpp"

namespace quarnet::remoto::cofre::internos {

platform::log::Logger& log();

// The file read for a change: a file that exists but holds no usable object is first kept aside
// (name + ".ilegivel-" + time), so that the write that follows loses nothing.
py::Json ler_para_gravar(std::string_view nome, const platform::Clock& relogio);

// Whether member `k` of `d` is the flag true.
inline bool verdadeiro(const py::Json& d, const char* k) {
  auto it = d.find(k);
  return it != d.end() && it->is_boolean() && it->get<bool>();
}

inline const py::Json& vazio() {
  static const py::Json v = py::Json::object();
  return v;
}

// Member `k` of `d`; null when absent.
inline const py::Json& campo(const py::Json& d, const char* k) {
  static const py::Json nulo;
  auto it = d.find(k);
  return it == d.end() ? nulo : *it;
}

}  // namespace quarnet::remoto::cofre::internos
