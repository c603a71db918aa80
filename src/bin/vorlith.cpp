#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "platform/memory.hpp"
#include "platform/process_pool.hpp"
#include "platform/sockets.hpp"
#include "platform/terminal/simulador.hpp"
#include "quarnet/app/janela/abertura.hpp"
#include "quarnet/app/janela/inicio.hpp"
#include "quarnet/factory/cli/cli.hpp"
#include "quarnet/factory/generate/parallel.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/version.hpp"

namespace {

// What `vorlith --help` prints: every way the program is started.
constexpr const char* kHelp =
    "uso: vorlith [--servidor [--porta N]] [--version] [-h]\n"
    "     vorlith minerar CSV [-n N] [-s SEED] [-o OUT] [-w WORKERS]\n"
    "     vorlith simulador gerar PASTA\n"
    "\n"
    "Vorlith Factory: sem argumentos, abre a janela do programa.\n"
    "\n"
    "comandos:\n"
    "  minerar             minera estrategias num CSV de precos e grava as sobreviventes num JSON\n"
    "                      (vorlith minerar -h mostra as opcoes)\n"
    "  simulador gerar P   grava na pasta P um terminal simulado (QUARNET_MT5_SIMULADO=P)\n"
    "\n"
    "opcoes:\n"
    "  -h, --help          mostra esta ajuda e sai\n"
    "  --servidor          sem janela: serve as telas em 127.0.0.1 ate ser interrompido\n"
    "  --porta N           a porta do servidor (8770 por padrao; de 1024 a 65535)\n"
    "  --version           mostra a versao e sai\n";

}  // namespace

int main(int argc, char** argv) {
  // A write past the file-size limit the program was started with (ulimit -f) fails with EFBIG,
  // instead of the signal ending the program: the command-line miner's memory files, which count
  // against that limit, are then refused and its workers compute alone, and what this process and
  // its workers (which keep the ignored signal) cannot write is said in words.
  ::signal(SIGXFSZ, SIG_IGN);
  // The command-line miner's heap on huge pages where its call pays for them (it may start again).
  if (argc > 1 && std::string(argv[1]) == "minerar")
    quarnet::factory::cli::heap_pages_for(std::vector<std::string>(argv + 2, argv + argc));
  quarnet::platform::tune_allocator();
  quarnet::platform::fit_allocator_to_address_space();
  // What unwinds from the first failed allocation finds room, wherever it happens.
  quarnet::platform::keep_memory_reserve();
  // A worker of the mining pool serves its jobs and never returns from here.
  quarnet::platform::run_worker_if_requested(argc, argv);
  // The server's connections, the bank and the logs share one descriptor budget: the system's own.
  quarnet::platform::raise_descriptor_limit();
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "minerar") {
    try {
      const int status = quarnet::factory::cli::main(std::vector<std::string>(args.begin() + 1, args.end()));
      // The survivors are on disk and the summary printed: this process ends once the memo's files
      // it began freeing when the call returned are freed and its workers have ended, so that the
      // whole call is its own.
      if (status == 0) quarnet::factory::generate::exit_once_workers_end(status);
      return status;
    } catch (const quarnet::i18n::ErroDeTela& e) {
      std::fprintf(stderr, "erro: %s\n", e.texto().c_str());
      return 1;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "erro: %s\n", e.what());
      return 1;
    }
  }
  if (!args.empty() && args[0] == "simulador") {
    // vorlith simulador gerar PASTA: writes a sample simulated terminal (QUARNET_MT5_SIMULADO=PASTA).
    if (args.size() != 3 || args[1] != "gerar") {
      std::fprintf(stderr, "uso: vorlith simulador gerar PASTA\n");
      return 2;
    }
    try {
      quarnet::platform::terminal::gerar_amostra(args[2]);
      std::printf("terminal simulado em %s (QUARNET_MT5_SIMULADO=%s)\n", args[2].c_str(), args[2].c_str());
      return 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "erro: %s\n", e.what());
      return 1;
    }
  }
  for (const auto& a : args) {
    if (a == "-h" || a == "--help") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("Vorlith Factory %s (%s)\n", quarnet::kVersion, quarnet::kVersionDate);
      return 0;
    }
  }
  return quarnet::app::janela::rodar(args, [&] { return quarnet::app::janela::main(args); });
}
