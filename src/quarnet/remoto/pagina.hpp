#pragma once
// The login and pairing pages that a device without a session sees: one self-contained document
// each (style and script inline, the font the only other resource), in the current language.
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "quarnet/py/json.hpp"

namespace quarnet::remoto::pagina {

// The translation keys whose texts the page script receives as the constant T, in this order.
inline constexpr std::array<std::string_view, 9> CHAVES{
    "remoto.entrar.titulo", "remoto.entrar.lede",     "remoto.entrar.senha",
    "remoto.entrar.codigo", "remoto.entrar.botao",    "remoto.entrar.entrando",
    "remoto.entrar.par",    "remoto.entrar.par_falhou", "remoto.erro.senha"};
// Sent with both pages.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> CABECALHOS{{
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-store"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Content-Security-Policy", "frame-ancestors 'none'"},
}};

py::Json _textos();
std::string _pagina(std::string_view corpo, std::string_view script);
std::string entrar();
std::string par();

}  // namespace quarnet::remoto::pagina
