#pragma once
// A multipart/form-data body read as it comes, and the temporary files of its parts.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.hpp"
#include "quarnet/app/server/app.hpp"

namespace quarnet::app::server::transporte {

// A multipart/form-data body read piece by piece: file parts go to temporary files (through
// `escrita`, empty: write(2)), text parts to memory, each of their bytes first taken from `cota`
// (false: no room). `boundary` as the Content-Type names it.
class Multipartes {
 public:
  Multipartes(std::string boundary, std::vector<Parte>& partes, platform::WriteFn escrita,
              std::function<bool(std::size_t)> cota);
  ~Multipartes() { fechar(); }
  // False when the body is not a well-formed form or a part cannot be stored.
  bool receber(std::string_view dados);
  bool completo() const { return estado_ == Estado::fim && !falhou_; }
  // A file part's write failed (a full disk, the file-size limit): the part carries the errno.
  bool arquivo_recusado() const { return falhou_ && !partes_.empty() && partes_.back().erro_de_escrita != 0; }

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
  platform::WriteFn escrita_;
  int fd_ = -1;
  bool falhou_ = false;
};

// The boundary of a multipart/form-data Content-Type; absent for any other type.
std::optional<std::string> fronteira(std::string_view tipo);

// Removes the temporary files of uploaded parts.
void limpar_partes(std::vector<Parte>& partes);

}  // namespace quarnet::app::server::transporte
