#pragma once
// A process that meets the system as a folder without file locks or without shared memory maps
// makes it meet (a network share, a virtual machine's shared folder): from the call on, every file
// lock fails with ENOLCK (fcntl's record locks of both kinds, flock), and every shared map of a file
// fails with ENODEV (shared anonymous memory still maps). Made by a seccomp filter, which the
// process's children and the programs it executes inherit; for a child about to run the program.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <vector>

namespace quarnet::testing {

// False where the filter cannot be put in place (another architecture, a kernel without seccomp).
inline bool negar_recursos_de_arquivo(bool travas, bool mapas) {
#if defined(__x86_64__)
  constexpr uint32_t kArquitetura = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr uint32_t kArquitetura = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
  using F = sock_filter;
  const auto carregar = [](uint32_t onde) { return F BPF_STMT(BPF_LD | BPF_W | BPF_ABS, onde); };
  const auto devolver = [](uint32_t v) { return F BPF_STMT(BPF_RET | BPF_K, v); };
  const auto se_igual = [](uint32_t k, uint8_t sim, uint8_t nao) { return F BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k, sim, nao); };
  // The low half of argument i (little-endian).
  const auto argumento = [](int i) { return static_cast<uint32_t>(offsetof(seccomp_data, args) + 8 * i); };
  std::vector<F> p;
  p.push_back(carregar(offsetof(seccomp_data, arch)));
  p.push_back(se_igual(kArquitetura, 1, 0));
  p.push_back(devolver(SECCOMP_RET_ALLOW));
  p.push_back(carregar(offsetof(seccomp_data, nr)));
  if (travas) {
    p.push_back(se_igual(__NR_flock, 0, 1));
    p.push_back(devolver(SECCOMP_RET_ERRNO | ENOLCK));
    const uint32_t comandos[] = {F_GETLK, F_SETLK, F_SETLKW, F_OFD_GETLK, F_OFD_SETLK, F_OFD_SETLKW};
    constexpr uint8_t n = sizeof comandos / sizeof comandos[0];
    p.push_back(se_igual(__NR_fcntl, 0, n + 3));
    p.push_back(carregar(argumento(1)));
    for (uint8_t i = 0; i < n; ++i) p.push_back(se_igual(comandos[i], static_cast<uint8_t>(n - i), 0));
    p.push_back(devolver(SECCOMP_RET_ALLOW));
    p.push_back(devolver(SECCOMP_RET_ERRNO | ENOLCK));
  }
  if (mapas) {
    p.push_back(se_igual(__NR_mmap, 0, 6));
    p.push_back(carregar(argumento(3)));
    p.push_back(F BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, MAP_SHARED, 0, 2));
    p.push_back(carregar(argumento(4)));
    p.push_back(se_igual(0xffffffffu, 0, 1));  // no file: shared anonymous memory
    p.push_back(devolver(SECCOMP_RET_ALLOW));
    p.push_back(devolver(SECCOMP_RET_ERRNO | ENODEV));
  }
  p.push_back(devolver(SECCOMP_RET_ALLOW));
  sock_fprog programa{static_cast<unsigned short>(p.size()), p.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &programa) == 0;
}

}  // namespace quarnet::testing
