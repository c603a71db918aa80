#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "platform/memory.hpp"
#include "platform/process_pool.hpp"
#include "quarnet/app/server/servidor.hpp"
#include "quarnet/factory/cli/cli.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/version.hpp"

int main(int argc, char** argv) {
  quarnet::platform::tune_allocator();
  // A worker of the mining pool serves its jobs and never returns from here.
  quarnet::platform::run_worker_if_requested(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "minerar") == 0) {
    try {
      return quarnet::factory::cli::main(std::vector<std::string>(argv + 2, argv + argc));
    } catch (const quarnet::i18n::ErroDeTela& e) {
      std::fprintf(stderr, "erro: %s\n", e.texto().c_str());
      return 1;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "erro: %s\n", e.what());
      return 1;
    }
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--servidor") == 0)
      return quarnet::app::server::servir_sem_janela(std::vector<std::string>(argv + 1, argv + argc));
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("Vorlith Factory %s (%s)\n", quarnet::kVersion, quarnet::kVersionDate);
      return 0;
    }
  }
  std::printf("Vorlith Factory %s\n", quarnet::kVersion);
  return 0;
}
