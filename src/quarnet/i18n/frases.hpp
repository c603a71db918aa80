#pragma once
// The screen error and frozen phrases: two language-neutral ways to carry a message for the user.
// A frozen phrase is the JSON text {"k": key, "v": {named values}}, rendered only when shown.
#include <string>
#include <string_view>

#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"

namespace quarnet::i18n {

// The one error for failures the user must see: a key, named values and an HTTP status. what() is
// the key; texto() is the translated text in the language current when it is asked for.
class ErroDeTela : public py::ValueError {
 public:
  // A status of 0 means the default, 400.
  explicit ErroDeTela(std::string chave, Valores valores = Valores::object(), int status = 0);

  const std::string& chave() const { return chave_; }
  const Valores& valores() const { return valores_; }
  int status() const { return status_; }
  std::string texto() const;
  std::string congelar() const;
  // A record attached by the code that raised the error (the terminal link's failure record);
  // null when none.
  const py::Json& falha() const { return falha_; }
  void anexar_falha(py::Json falha) { falha_ = std::move(falha); }
  // The member of a request the refusal judged, as the keys and indexes that lead to it (a JSON
  // array), for a screen to mark the field it shows it in; null when the refusal names none.
  const py::Json& campo() const { return campo_; }
  void apontar_campo(py::Json caminho) { campo_ = std::move(caminho); }

 private:
  std::string chave_;
  Valores valores_;
  int status_;
  py::Json falha_;
  py::Json campo_;
};

// {"k": chave, "v": valores} on one line, ", " and ": " separators, non-ASCII written as itself.
std::string congelar_frase(std::string_view chave, const Valores& valores = Valores::object());
// The stored text for the screen: frozen phrases rendered with numbers formatted (whole numbers with
// 0 decimals, others with 2, names ending in "_d" as money); other texts unchanged.
std::string frase_de_tela(std::string_view guardado);
// The stored text of an error: frozen phrases rendered with their values as they are.
std::string texto_do_erro(std::string_view guardado);
// The same structure with every frozen phrase inside it rendered by frase_de_tela.
py::Json traduzir_frases(const py::Json& dado);

}  // namespace quarnet::i18n
