#pragma once
// The error a request handler raises to answer with an HTTP status, a `detail` payload (a text, or
// any JSON value) and, when needed, headers of its own. The server answers it; code that runs a
// handler's work elsewhere (the batch re-measure) tells it apart from every other failure. It is
// not a std::runtime_error, so handlers that turn runtime errors into answers of their own let it
// pass.
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "quarnet/py/json.hpp"

namespace quarnet::app {

class ErroHttp : public std::exception {
 public:
  ErroHttp(int status, py::Json detail, std::vector<std::pair<std::string, std::string>> cabecalhos = {})
      : status_(status),
        detail_(std::move(detail)),
        texto_(detail_.is_string() ? detail_.get<std::string>() : py::dumps(detail_)),
        cabecalhos_(std::move(cabecalhos)) {}
  const char* what() const noexcept override { return texto_.c_str(); }
  int status() const { return status_; }
  const py::Json& detail() const { return detail_; }
  const std::vector<std::pair<std::string, std::string>>& cabecalhos() const { return cabecalhos_; }

 private:
  int status_;
  py::Json detail_;
  std::string texto_;
  std::vector<std::pair<std::string, std::string>> cabecalhos_;
};

}  // namespace quarnet::app
