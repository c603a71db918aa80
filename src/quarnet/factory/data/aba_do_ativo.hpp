#pragma once
// The catalogue tab and the icon of an installed asset, for the screens that let a user pick one:
// from the asset's market name through small fixed tables (metals, energies, indices, crypto
// currencies, currency pairs), else the tab from the terminal's symbol folder and a monogram.
#include <array>
#include <string>
#include <string_view>

#include "quarnet/py/json.hpp"

namespace quarnet::factory::data {

// Tab keys in display order.
inline constexpr std::array<std::string_view, 6> ABAS = {"metais", "indices", "forex", "cripto", "energia", "outros"};
// Currencies the screens draw as a flag.
inline constexpr std::array<std::string_view, 14> MOEDAS_COM_BANDEIRA = {
    "USD", "EUR", "GBP", "JPY", "AUD", "CAD", "CHF", "NZD", "SEK", "NOK", "MXN", "ZAR", "SGD", "HKD"};

// {"aba": tab key, "icone": {"tipo": "par"|"indice"|"arte"|"monograma", ...}} of a symbol as stored
// and its path in the terminal's symbol tree ("Forex\\Majors\\EURUSD"; empty when not from a terminal).
py::Json aba_e_icone(std::string_view simbolo, std::string_view mt5_path = {});
// The tab of the terminal's top-level symbol folder; "outros" when no key matches or no path.
std::string aba_do_caminho(std::string_view mt5_path);
// {"tipo": "monograma", "letras": the first three letters or digits of `nome`, upper case}.
py::Json monograma(std::string_view nome);

}  // namespace quarnet::factory::data
