#pragma once
// A multipart/form-data body read as it comes, and the temporary files of its parts.
#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarnet/app/server/app.hpp"

namespace quarnet::app::server::transporte {

// A multipart/form-data body read piece by piece: file parts go to temporary files, text parts
// to memory, each of their bytes first taken from `cota` (false: no room). `boundary` as the
// Content-Type names it.
class Multipartes {
 public:
  Multipartes(std::string boundary, std::vector<Parte>& partes, std::function<bool(std::size_t)> cota);
  ~Multipartes() { fechar(); }
  // False when the body is not a well-formed form or a part cannot be stored.
  bool receber(std::string_view dados);
  bool completo() const { return estado_ == Estado::fim && !falhou_; }

 private:
  enum class Estado { antes, depois, cabeca, dados, fim };

  bool falhar();
  void fechar();
  bool gravar(std::string_view d);
  // A parameter of a Content-Disposition value ("name", "filename"), quotes removed.
  static std::string parametro(const std::string& valor, std::string_view nome);
  bool abrir(const std::string& cabeca);

  std::string delim_;
  std::vector<Parte>& partes_;
  std::function<bool(std::size_t)> cota_;
  std::string resto_;
  Estado estado_ = Estado::antes;
  std::FILE* f_ = nullptr;
  bool falhou_ = false;
};

// The boundary of a multipart/form-data Content-Type; absent for any other type.
std::optional<std::string> fronteira(std::string_view tipo);

// Removes the temporary files of uploaded parts.
void limpar_partes(std::vector<Parte>& partes);

}  // namespace quarnet::app::server::transporte
