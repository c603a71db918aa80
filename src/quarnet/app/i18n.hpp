#pragma once
// The translation objects that the application layer uses, under its own namespace.
#include "quarnet/i18n/i18n.hpp"

namespace quarnet::app::i18n {

using quarnet::i18n::catalog;
using quarnet::i18n::catalogo;
using quarnet::i18n::chaves_faltando;
using quarnet::i18n::LANGS;
using quarnet::i18n::missing_keys;
using quarnet::i18n::t;
inline constexpr std::string_view DEFAULT = quarnet::i18n::PADRAO;

}  // namespace quarnet::app::i18n
