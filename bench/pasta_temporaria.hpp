#pragma once
// A folder of its own under the system's temporary folder for a benchmark program, removed at exit.
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace quarnet::bench {

// The folder for `prefixo` (made on first use, one per prefix and program).
template <const char* prefixo>
const std::filesystem::path& pasta_temporaria() {
  namespace fs = std::filesystem;
  static const fs::path p = [] {
    std::string tmpl = (fs::temp_directory_path() / (std::string(prefixo) + "-XXXXXX")).string();
    const char* d = ::mkdtemp(tmpl.data());
    return fs::path(d ? d : tmpl);
  }();
  static const struct Limpa {
    ~Limpa() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } limpa;
  return p;
}

}  // namespace quarnet::bench
