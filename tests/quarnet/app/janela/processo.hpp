#pragma once
// The program itself, started as a user would start it, and one POST to its server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/system.hpp"
#include "quarnet/app/janela/ajuda.hpp"
#include "quarnet/erros/erros.hpp"
#include "support/testing.hpp"

namespace quarnet::app::janela::teste {

class Processo : public ComPasta {
 protected:
  // Starts `vorlith` with `args`; its standard error goes to `erro`. `antes` runs in the child
  // before the program starts (the limits it is started with: an address space as `prlimit --as`
  // sets it, a file size as `ulimit -f`).
  pid_t lancar(const std::vector<std::string>& args, const std::function<void()>& antes = {}) {
    const std::string exe = (platform::executable_dir() / "vorlith").string();
    erro_ = (dir / "stderr.txt").string();
    // Made before the fork: the child of a process with threads takes no lock before it execs.
    const quarnet::testing::AmbienteDoFilho ambiente(
        {{"XDG_STATE_HOME", dir.path().string()}, {"QUARNET_DB", (dir / "databank.sqlite").string()}});
    std::vector<char*> v{const_cast<char*>(exe.c_str())};
    for (const auto& a : args) v.push_back(const_cast<char*>(a.c_str()));
    v.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (antes) antes();
      const int fd = ::open(erro_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 2);
      ::execve(exe.c_str(), v.data(), ambiente.envp());
      ::_exit(127);
    }
    return pid;
  }
  int esperar_status(pid_t pid) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  // The status the program ended with within `s` seconds; when it has not ended by then, SIGTERM,
  // and 1000 more than the status it ends with then.
  int esperar_ate(pid_t pid, double s) {
    int st = 0;
    if (!ate([&] { return ::waitpid(pid, &st, WNOHANG) == pid; }, s)) {
      ::kill(pid, SIGTERM);
      return 1000 + esperar_status(pid);
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  std::string erro() { return quarnet::testing::read_text(erro_); }
  // What the last program started said of itself, for a failure message: its standard error, its
  // opening record (where a launch that fell says why) and the error log.
  std::string relato() {
    std::string r = "stderr:\n" + erro();
    const std::filesystem::path abertura = dir / "Vorlith Factory" / "ultima-abertura.txt";
    for (const auto& f : {abertura, std::filesystem::path(erros::caminho())}) {
      std::error_code ec;
      if (std::filesystem::exists(f, ec))
        r += "\n" + f.filename().string() + ":\n" + quarnet::testing::read_text(f);
    }
    return r;
  }
  std::string erro_;
};

// What lancar's `antes` runs to start the program under an address-space limit of `bytes`.
inline std::function<void()> com_espaco(rlim_t bytes) {
  return [bytes] {
    const rlimit r{bytes, bytes};
    if (::setrlimit(RLIMIT_AS, &r) != 0) ::_exit(126);
  };
}

// One POST of a JSON body to the program at 127.0.0.1:porta; the answer's status (0 when none came),
// and with `lida` the whole answer.
inline int postar(int porta, const std::string& alvo, const std::string& corpo, std::string* lida = nullptr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(porta));
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  int status = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
    const std::string pedido = "POST " + alvo + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(porta) +
                               "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                               std::to_string(corpo.size()) + "\r\n\r\n" + corpo;
    std::size_t feito = 0;
    while (feito < pedido.size()) {
      const ssize_t n = ::send(fd, pedido.data() + feito, pedido.size() - feito, MSG_NOSIGNAL);
      if (n <= 0) break;
      feito += static_cast<std::size_t>(n);
    }
    std::string resposta;
    char b[4096];
    for (ssize_t n; (lida || resposta.find("\r\n") == std::string::npos) && (n = ::recv(fd, b, sizeof b, 0)) > 0;)
      resposta.append(b, static_cast<std::size_t>(n));
    if (lida) *lida = resposta;
    if (resposta.rfind("HTTP/1.1 ", 0) == 0) status = std::atoi(resposta.c_str() + 9);
  }
  ::close(fd);
  return status;
}

}  // namespace quarnet::app::janela::teste
