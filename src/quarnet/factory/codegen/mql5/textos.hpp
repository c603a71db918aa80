#pragma once
// Comments, log messages and header notes of exported expert advisors. Every text comes from a
// "mq5." translation key rendered in the language current at export time; a {name} placeholder of
// a message becomes an MQL5 expression evaluated in the terminal.
#include <array>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarnet/factory/genome/exec_modes.hpp"
#include "quarnet/factory/genome/nodes.hpp"

namespace quarnet::factory::codegen::mql5 {

// Placeholder name -> MQL5 expression.
using Exprs = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// The blocks computed from bar volume (the block list's `volume` input), in the list's order,
// which is the order the header note lists them in.
const std::vector<std::string_view>& BLOCOS_DE_VOLUME();
// Names n of the template placeholders c_n: input comments ("mq5.input." n) and code comments
// ("mq5.corpo." n).
extern const std::array<std::string_view, 24> COMENTARIOS_DO_MIOLO;
extern const std::array<std::string_view, 57> COMENTARIOS_DO_CORPO;

// An MQL5 string literal whose value is `s` (backslash, double quote and line feed escaped).
std::string literal_mql(std::string_view s);
// The literal pieces and expressions that make up the text of `chave`, in order; py::KeyError
// for a placeholder without an expression.
std::vector<std::string> partes_da_frase(std::string_view chave, Exprs exprs);
// MetaTrader's predefined variable `nome` ("Symbol", "Point", "Digits") as the advisor spells it,
// with its leading underscore: our C++ never writes that spelling itself, since C++ reserves it.
inline std::string predefinida(std::string_view nome) { return "_" + std::string(nome); }
// Print(...) statement writing the text of `chave` (no indentation, no line end).
std::string print(std::string_view chave, Exprs exprs = {});
// The same message as a parenthesised MQL5 string expression.
std::string texto(std::string_view chave, Exprs exprs = {});
// The text of `chave` as "// " comment lines; `recuo` before every line after the first.
std::string comentario(std::string_view chave, std::string_view recuo = "");
// c_<name> -> comment text for all 63 comment placeholders of the template.
std::map<std::string, std::string> comentarios_do_template();

// Header notes.
std::string origem_note(std::optional<std::string_view> symbol, std::optional<std::string_view> timeframe,
                        std::optional<std::string_view> de, std::optional<std::string_view> ate);
std::string nota_de_volume(const genome::Genome& genome);
std::string nota_de_paridade(std::string_view shift);
std::string nota_de_conta(bool netting);
// The two "//| " lines of the rule in Portuguese and English, the interface language first.
std::string bloco_de_regra(const genome::Genome& genome, const genome::StopModeText& sl_mode,
                           const genome::TargetModeText& tp_mode);

// Generated blocks: the lines joined by line feeds, with a line feed after the last.
std::string bloco_de_linhas(const std::vector<std::string>& lines);

// Text stored by the user (a peer name, a base idea, a symbol, a date) made safe for one comment
// line or literal: control characters (line feeds included) are removed.
std::string sem_controles(std::string_view s);

}  // namespace quarnet::factory::codegen::mql5
