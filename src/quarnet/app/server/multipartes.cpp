/*
 * Splits a multipart/form-data body that arrives in chunks of any size into parts, as a state
 * machine over the bytes not yet used. Each chunk joins resto_, then the states take from it in
 * turn: a delimiter, the two bytes after it, a header block that opens a new part, and content
 * that belongs to partes_.back() until the next delimiter closes its file. One chunk may hold
 * several parts, or a fraction of one. The caller owns the part list, and the temporary files
 * outlive the reader until limpar_partes removes them.
 */
#include "quarnet/app/server/multipartes.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "quarnet/app/server/analisador.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::app::server::transporte {

namespace fs = std::filesystem;

namespace {

// A client's file name reduced to a base name: no folders, no "." or "..", no NUL.
std::string nome_base(std::string nome) {
  // NULs go first, so that a name which is ".." only without them still meets the check below.
  // Both slashes count as separators: "C:\docs\a.txt" gives "a.txt", and a name ending in a slash
  // gives "".
  std::erase(nome, '\0');
  const auto barra = nome.find_last_of("/\\");
  if (barra != std::string::npos) nome = nome.substr(barra + 1);
  if (nome == "." || nome == "..") return "";
  return nome;
}

}  // namespace

Multipartes::Multipartes(std::string boundary, std::vector<Parte>& partes, platform::WriteFn escrita,
                         std::function<bool(std::size_t)> cota)
    : delim_("\r\n--" + std::move(boundary)),
      partes_(partes),
      cota_(std::move(cota)),
      escrita_(std::move(escrita)) {
  resto_ = "\r\n";  // the first delimiter has no line break of its own before it
}

bool Multipartes::receber(std::string_view dados) {
  if (falhou_) return false;
  resto_.append(dados);
  for (;;) {
    if (estado_ == Estado::fim) {
      resto_.clear();
      return true;
    }
    if (estado_ == Estado::antes || estado_ == Estado::dados) {
      const auto pos = resto_.find(delim_);
      // Bytes that cannot belong to a delimiter. Without a match the last delim_.size() bytes stay
      // back, since the next chunk may complete a delimiter begun there: boundary "abc" makes a
      // 7-byte delimiter, so of 20 unmatched bytes 13 are released and 7 kept.
      const std::size_t seguro = pos == std::string::npos
                                     ? (resto_.size() > delim_.size() ? resto_.size() - delim_.size() : 0)
                                     : pos;
      // In state antes the same bytes are a preamble before the first delimiter and are dropped
      // unwritten.
      if (estado_ == Estado::dados && seguro > 0 && !gravar(std::string_view(resto_).substr(0, seguro)))
        return falhar();
      if (pos == std::string::npos) {
        resto_.erase(0, seguro);
        return true;
      }
      resto_.erase(0, pos + delim_.size());
      fechar();
      estado_ = Estado::depois;
    }
    if (estado_ == Estado::depois) {
      // Two bytes are needed to tell the closing "--" from the line break before another part's
      // headers, so a shorter rest waits for the next chunk.
      if (resto_.size() < 2) return true;
      if (resto_.compare(0, 2, "--") == 0) {
        estado_ = Estado::fim;
        continue;
      }
      if (resto_.compare(0, 2, "\r\n") != 0) return falhar();
      resto_.erase(0, 2);
      estado_ = Estado::cabeca;
    }
    if (estado_ == Estado::cabeca) {
      const auto fim = resto_.find("\r\n\r\n");
      if (fim == std::string::npos) return resto_.size() > MAX_CABECA ? falhar() : true;
      if (!abrir(resto_.substr(0, fim))) return falhar();
      resto_.erase(0, fim + 4);
      estado_ = Estado::dados;
    }
  }
}

bool Multipartes::falhar() {
  // The failure is permanent: receber refuses every later chunk and completo() stays false. The
  // part keeps its path, so limpar_partes can still remove its file.
  falhou_ = true;
  fechar();
  return false;
}

// Resetting fd_ lets a delimiter, a failure and the destructor all call this while the descriptor
// is closed once. It also makes gravar treat the next part as text unless abrir opens a file.
void Multipartes::fechar() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool Multipartes::gravar(std::string_view d) {
  if (partes_.empty()) return false;
  // Each piece goes to the file as it comes, unbuffered: a write the disk or the file-size limit
  // refuses is known at once, never later at a close whose failure would pass a short file on.
  if (fd_ >= 0) return (partes_.back().erro_de_escrita = platform::write_all(fd_, d, escrita_)) == 0;
  if (!cota_(d.size())) return false;
  partes_.back().texto.append(d);
  return true;
}

// Splits at semicolons outside quotes: in form-data; name="a;b" the first item has no "=" and is
// skipped, and the second gives a;b. Names are compared in lower case, so `nome` must be lower
// case; an absent parameter and an empty one both give "".
std::string Multipartes::parametro(const std::string& valor, std::string_view nome) {
  std::size_t ini = 0;
  while (ini < valor.size()) {
    std::size_t fim = ini;
    bool aspas = false;
    while (fim < valor.size() && (aspas || valor[fim] != ';')) {
      if (valor[fim] == '"') aspas = !aspas;
      ++fim;
    }
    const std::string item = py::strip(valor.substr(ini, fim - ini));
    const auto igual = item.find('=');
    if (igual != std::string::npos && py::lower(py::strip(item.substr(0, igual))) == nome) {
      std::string v = py::strip(item.substr(igual + 1));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return v;
    }
    ini = fim + 1;
  }
  return "";
}

bool Multipartes::abrir(const std::string& cabeca) {
  Parte pt;
  std::string disposicao;
  bool tem_arquivo = false;
  std::size_t ini = 0;
  while (ini < cabeca.size()) {
    std::size_t fim = cabeca.find("\r\n", ini);
    if (fim == std::string::npos) fim = cabeca.size();
    const std::string linha = cabeca.substr(ini, fim - ini);
    const auto dois = linha.find(':');
    if (dois != std::string::npos) {
      const std::string nome = py::lower(py::strip(linha.substr(0, dois)));
      const std::string valor = py::strip(linha.substr(dois + 1));
      if (nome == "content-disposition") disposicao = valor;
      if (nome == "content-type") pt.tipo = valor;
    }
    ini = fim + 2;
  }
  // A part without a Content-Disposition has no field name to go by, and the whole body is
  // refused.
  if (disposicao.empty()) return false;
  pt.nome = parametro(disposicao, "name");
  const std::string arquivo = parametro(disposicao, "filename");
  tem_arquivo = disposicao.find("filename") != std::string::npos;
  // An empty filename alone leaves the part as text, but the octet-stream type makes it a file
  // even then, which is how browsers send a file field with nothing chosen.
  pt.e_arquivo = (tem_arquivo && !arquivo.empty()) || pt.tipo == "application/octet-stream";
  pt.arquivo = nome_base(arquivo);
  if (pt.e_arquivo) {
    std::string modelo = (fs::temp_directory_path() / "qn-upload-XXXXXX").string();
    // mkstemp writes the final name over the X's in `modelo`, so the path is taken only after the
    // call. On failure no part is added.
    fd_ = ::mkstemp(modelo.data());
    if (fd_ < 0) return false;
    pt.caminho = modelo;
  }
  partes_.push_back(std::move(pt));
  return true;
}

// The boundary of a multipart/form-data Content-Type; absent for any other type.
std::optional<std::string> fronteira(std::string_view tipo) {
  // The lower-case copy serves only the search; the value is cut from `tipo` itself because a
  // boundary is case-sensitive: boundary="AbC" gives AbC.
  const std::string t = py::lower(std::string(tipo));
  if (!t.starts_with("multipart/form-data")) return std::nullopt;
  const auto pos = t.find("boundary=");
  if (pos == std::string::npos) return std::nullopt;
  std::string b(tipo.substr(pos + 9));
  b = b.substr(0, b.find(';'));
  b = py::strip(b);
  if (b.size() >= 2 && b.front() == '"' && b.back() == '"') b = b.substr(1, b.size() - 2);
  if (b.empty() || b.size() > 200) return std::nullopt;
  return b;
}

// Removes the temporary files of uploaded parts.
void limpar_partes(std::vector<Parte>& partes) {
  for (const auto& pt : partes) {
    // With an error code, a file that cannot be removed does not throw and the remaining ones are
    // still tried. Text parts have no path.
    std::error_code ec;
    if (!pt.caminho.empty()) fs::remove(pt.caminho, ec);
  }
  partes.clear();
}

}  // namespace quarnet::app::server::transporte
