// Line use on a paced simulated line: 38400 bit/s (10 bits a character) through a
// 16550A, on the real clock. Bytes sent during a long display against what the line could
// have carried from the first byte to the last.
#include <fcntl.h>

#include <string>
#include <vector>

#include "bench_support.h"
#include "console/showfile.h"
#include "figure.h"
#include "host/scripted_line.h"

namespace {

// The far end of a 38400 bit/s wire: takes each byte as the UART's pace delivers it.
class PacedSink final : public host::ScriptedLine {
 public:
  PacedSink() { set_bits_per_second(38400); }
  using ScriptedLine::write;
  size_t write(std::span<const uint8_t> bytes) override {
    const size_t len = bytes.size();
    double t = bench::now_s();
    if (bytes_ == 0) first_ = t;
    last_ = t;
    bytes_ += len;
    ++writes_;
    return len;
  }
  size_t bytes_ = 0, writes_ = 0;
  double first_ = 0, last_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  size_t file_bytes = argc > 1 ? size_t(std::atol(argv[1])) : 30000;
  std::string path = "/tmp/korva_line_" + std::to_string(getpid()) + ".ans";
  FILE* f = std::fopen(path.c_str(), "wb");
  for (size_t n = 0; n < file_bytes; n += 64)
    std::fputs("\x1b[1;33mA line of the display, sixty-four bytes long.......\x1b[0m\r\n", f);
  std::fclose(f);
  // The machine may be shared: three runs, and the middle value of each figure.
  constexpr int ROUNDS = 3;
  std::vector<double> uses, cpus, wakes;
  for (int round = 0; round < ROUNDS; ++round) {
    auto sink_owner = std::make_unique<PacedSink>();
    PacedSink* sink = sink_owner.get();
    bench::DoorRig rig(std::move(sink_owner), false);
    double cpu0 = bench::cpu_s(), t0 = bench::now_s();
    long sleeps0 = bench::sleeps();
    door_show_file(path.c_str());
    double cpu = bench::cpu_s() - cpu0, wall = bench::now_s() - t0;
    long wakeups = bench::sleeps() - sleeps0;
    double span = sink->last_ - sink->first_;
    double capacity = span / (sink->char_time_ns() * 1e-9) + 1;
    double use = 100.0 * double(sink->bytes_) / capacity;
    double bursts = double(sink->bytes_) / 15;  // the driver's burst on a 16550A
    std::printf(
        "38400 bit/s 16550A line: %zu bytes in %.2f s, line use %.2f%%, CPU %.3f s = %.2f%% of "
        "a core, %ld host wake-ups (%.2f a FIFO burst of 15 bytes), %zu writes to the line\n",
        sink->bytes_, span, use, cpu, 100 * cpu / wall, wakeups, double(wakeups) / bursts,
        sink->writes_);
    uses.push_back(use);
    cpus.push_back(100 * cpu / wall);
    wakes.push_back(double(wakeups) / bursts);
  }
  bench::figure("paced 38400 bit/s line: line use", bench::middle(uses), "%", bench::Goal::AtLeast,
                97, "of the line's own rate");
  bench::figure("paced 38400 bit/s line: CPU", bench::middle(cpus), "% of a core",
                bench::Goal::AtMost, 1);
  bench::figure("paced 38400 bit/s line: host wake-ups a FIFO burst", bench::middle(wakes), "",
                bench::Goal::AtMost, 1.1);
  unlink(path.c_str());
  return 0;
}
