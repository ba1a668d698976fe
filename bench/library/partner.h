// A second process for the benchmarks that need two: this same program,
// started again with kPartnerFlag, loading the library as any application
// does. It captures when told to over a pipe and answers with the result
// and the moment the capture returned.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace kavbench {

inline constexpr char kPartnerFlag[] = "--partner";

// The partner's side: main() hands over when argv[1] is kPartnerFlag.
int RunPartner(int argc, char** argv);

// Nanoseconds of CLOCK_MONOTONIC, which every process of the machine shares.
std::uint64_t MonotonicNanoseconds();

class Partner {
 public:
  // A partner that captures `length` bytes in the PL mode at each request.
  explicit Partner(std::int32_t length);
  ~Partner();
  Partner(const Partner&) = delete;
  Partner& operator=(const Partner&) = delete;

  bool ok() const { return pid_ > 0; }
  // Asks for one capture and returns at once.
  bool StartCapture();
  // Waits for the capture asked for; false if the partner is gone. The
  // moments are the partner's, on the clock every process shares.
  bool AwaitCapture(std::int32_t& result, std::uint64_t& returnedAt, std::uint64_t* startedAt = nullptr);
  // After a failed request: what became of the partner ("exited with 1",
  // "killed by signal 11"), once it has ended, for the benchmark's error.
  std::string Fate();

 private:
  pid_t pid_ = -1;
  int toPartner_ = -1;
  int fromPartner_ = -1;
};

}  // namespace kavbench
