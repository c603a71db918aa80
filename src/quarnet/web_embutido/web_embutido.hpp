#pragma once
// The front-end files the server answers at "/" and "/web/...": the table packed into the program,
// or nothing when a build runs from its source checkout (the front-end folder is then served from
// disk, so edits show without a rebuild). QUARNET_WEB_EMBUTIDO=1 forces the table.
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "quarnet/web_embutido/tabela.hpp"
#include "quarnet/web_embutido/tipos.hpp"

namespace quarnet::web_embutido {

inline constexpr const char* FORCAR_ENV = "QUARNET_WEB_EMBUTIDO";

// URL path -> (bytes, content type).
using Arquivos = std::map<std::string, std::pair<std::string, std::string>, std::less<>>;

// The table to serve, or null for the folder on disk. Decided once per process (until esquecer).
std::shared_ptr<const Arquivos> arquivos();
// Forgets the decision: the next arquivos() reads the checkout and the environment again.
void esquecer();

// "\"" + the first 20 hexadecimal digits of SHA-256(corpo) + "\"".
std::string etag(std::string_view corpo);

// True when the program runs from a build inside a source checkout: the source root recorded at
// configure time holds a ".git" entry and the executable lies under that root.
bool de_fonte();

// Decompresses entries of a packed table; throws std::runtime_error on a damaged entry.
Arquivos descompactar(std::span<const tabela::Entrada> entradas);

}  // namespace quarnet::web_embutido
