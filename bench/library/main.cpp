// The benchmarks that need the real library, libKav4600u.so, loaded as an
// application loads it, with the device emulator as its transport; some of
// them start a second process of this same program (partner.h).
//
// They use the machine's emulated device and library objects; run them in a
// private /dev/shm (tests/support/run-isolated) so that nothing else on the
// machine meets them.
#include <benchmark/benchmark.h>

#include <cstring>

#include "partner.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], kavbench::kPartnerFlag) == 0) return kavbench::RunPartner(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
