#pragma once
// The error a request handler raises to answer with an HTTP status and a `detail` payload (a text,
// or any JSON value). Code that runs a handler's work elsewhere (the batch re-measure) tells it
// apart from every other failure.
#include <stdexcept>
#include <utility>

#include "quarnet/py/json.hpp"

namespace quarnet::app {

class ErroHttp : public std::runtime_error {
 public:
  ErroHttp(int status, py::Json detail)
      : std::runtime_error(detail.is_string() ? detail.get<std::string>() : py::dumps(detail)),
        status_(status),
        detail_(std::move(detail)) {}
  int status() const { return status_; }
  const py::Json& detail() const { return detail_; }

 private:
  int status_;
  py::Json detail_;
};

}  // namespace quarnet::app
