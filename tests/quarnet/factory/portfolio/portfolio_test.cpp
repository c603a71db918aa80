/*
 * Checks the signature that tells whether a set of data files has changed, and the date that goes
 * with it, using real files in a temporary directory.
 */
#include "quarnet/factory/portfolio/portfolio.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "quarnet/py/time.hpp"
#include "support/testing.hpp"

namespace quarnet::factory::portfolio {
namespace {

TEST(AssinaturaDosDados, SortedDistinctPathsWithSizeAndWholeSeconds) {
  quarnet::testing::TempDir dir;
  const std::string a = (dir / "a.csv").string();
  const std::string b = (dir / "b.csv").string();
  quarnet::testing::write_text(b, std::string(120, 'x'));
  // Modified 900.7 s after the epoch.
  const struct timespec tempos[2] = {{900, 700000000}, {900, 700000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, b.c_str(), tempos, 0), 0);
  // Only b exists. The repeated b and the empty path drop out, and the missing a is still listed,
  // marked sumido, so its later appearance would change the signature.
  const auto [sig, data] = assinatura_dos_dados({b, a, b, ""});
  EXPECT_EQ(sig, a + "|sumido;" + b + "|120|900");
  // 900.7 s in nanoseconds; the offset is added because the date is the local one.
  const py::TimeNs t = 900'700'000'000;
  EXPECT_EQ(data, py::format_iso_date(t + py::local_utc_offset_s(t) * py::kNsPerSecond));
  EXPECT_EQ(assinatura_dos_dados({}), (std::pair<std::string, std::string>{"", ""}));
  EXPECT_EQ(assinatura_dos_dados({a}), (std::pair<std::string, std::string>{a + "|sumido", ""}));
  // The same file by two texts gives two parts; a change of size changes the signature.
  const auto [dois, d2] = assinatura_dos_dados({b, (dir / "." / "b.csv").string()});
  EXPECT_EQ(std::count(dois.begin(), dois.end(), ';'), 1);
  quarnet::testing::write_text(b, std::string(121, 'x'));
  EXPECT_NE(assinatura_dos_dados({b}).first, b + "|120|900");
}

}  // namespace
}  // namespace quarnet::factory::portfolio
