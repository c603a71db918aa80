#pragma once
// What the browser view may do: which addresses it loads itself, which go to the system's browser
// or mail program and which are refused; which permissions it grants; which context-menu entries
// stay. Everything rests on an address's origin (scheme and network location, lower case).
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnet::app::janela {

inline constexpr std::string_view DEVTOOLS_ENV = "QUARNET_JANELA_DEVTOOLS";

// (scheme, network location) in lower case; two empty texts for a malformed address.
std::pair<std::string, std::string> origem(std::string_view url);
// "dentro", "fora" or "recusa" for `url` seen from the pages of `base`.
std::string rota_do_link(std::string_view url, std::string_view base);
// Hands an http(s) address with a host, or a mailto address, to `abrir` (default: xdg-open, no
// shell); true when the opener reported success. An opener's failure is logged.
using Abridor = std::function<bool(const std::string& url)>;
bool abrir_fora(const std::string& url, const Abridor& abrir = {});
// Positions (ascending) of the context-menu entries to remove; entries are (name, kind) with the
// kind "Separator" for separators.
std::vector<int> itens_a_tirar(const std::vector<std::pair<std::string, std::string>>& itens);
// Only repeated downloads from a page of the base's own origin are allowed.
bool decidir_permissao(std::string_view tipo, std::string_view url, std::string_view base);
// Development build and QUARNET_JANELA_DEVTOOLS exactly "1".
bool devtools_de_desenvolvimento();
bool devtools_de(bool fonte, const char* valor);

}  // namespace quarnet::app::janela
