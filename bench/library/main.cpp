// The benchmarks that need the real library, libKav4600u.so, loaded as an
// application loads it, with the device emulator as its transport.
//
// They use the machine's emulated device and library objects; run them in a
// private /dev/shm (tests/support/run-isolated) so that nothing else on the
// machine meets them.
#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
