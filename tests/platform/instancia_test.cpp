#include "platform/instancia.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "support/testing.hpp"

namespace quarnet::platform {
namespace {

TEST(Campainha, AtendeSoAMesmaConta) {
  quarnet::testing::TempDir dir;
  const std::string caminho = (dir / "campainha.sock").string();
  EXPECT_FALSE(tocar_campainha(caminho));  // nobody there
  std::atomic<int> toques{0};
  std::atomic<bool> tem_janela{true};
  {
    // A stale file of a copy that died is replaced.
    quarnet::testing::write_text(caminho, "velho");
    Campainha c(caminho, [&] {
      ++toques;
      return tem_janela.load();
    });
    struct stat st {};
    ASSERT_EQ(::stat(caminho.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);  // nobody but the owner
    EXPECT_TRUE(tocar_campainha(caminho));
    tem_janela = false;
    EXPECT_FALSE(tocar_campainha(caminho));
    EXPECT_EQ(toques, 2);
    if (::getuid() == 0) {
      // Another account is turned away before anything is asked.
      const pid_t filho = ::fork();
      if (filho == 0) {
        if (::setuid(65534) != 0) ::_exit(2);
        ::_exit(tocar_campainha(caminho) ? 1 : 0);
      }
      int s = 0;
      ::waitpid(filho, &s, 0);
      EXPECT_EQ(WEXITSTATUS(s), 0);
      EXPECT_EQ(toques, 2);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(caminho));
  EXPECT_FALSE(tocar_campainha(caminho));
}

}  // namespace
}  // namespace quarnet::platform
