// Ownership of the print buffer: a buffer attached for one thread takes only that thread's prints, a detached
// buffer is never written again, and threads printing into a buffer the host set never push the count past the
// size. Texts come from real printing operations of the library.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "glue/sink.h"
#include "vega_test.h"

namespace {

class PrintSink : public vegatest::VegaTest {};

// A few lines through the print step, from any thread.
void print_something() { vega_bootloader_status_query_dump(0); }

TEST_F(PrintSink, AnotherThreadsPrintGoesToTheLogWhileABufferIsAttached) {
  std::vector<char> buf(4096, '\0');
  vega_cur::print_attach(&ctx_, buf.data(), static_cast<uint32_t>(buf.size()));
  std::thread other(print_something);
  other.join();
  EXPECT_EQ(ctx_.print_buf_used, 0u);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_GE(log_count("vega_bootloader_status_query_dump: "), 1u);

  print_something();  // the attaching thread's own print lands in the buffer
  const uint32_t used = ctx_.print_buf_used;
  EXPECT_GT(used, 0u);
  EXPECT_EQ(vega_cur::print_detach(&ctx_), used);
  EXPECT_EQ(ctx_.print_buf, nullptr);

  // After the detach the old buffer is the caller's again: nothing of any thread lands there.
  const std::string kept(buf.data(), buf.size());
  print_something();
  std::thread late(print_something);
  late.join();
  EXPECT_EQ(std::string(buf.data(), buf.size()), kept);
}

TEST_F(PrintSink, TwoThreadFloodKeepsTheCountWithinTheSize) {
  // A buffer the host set itself takes every thread's prints; the lock keeps the count honest.
  capture_buffer(3000);
  std::atomic<bool> go{false};
  auto flood = [&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < 200; ++i) print_something();
  };
  std::thread a(flood), b(flood);
  go = true;
  a.join();
  b.join();
  EXPECT_LE(ctx_.print_buf_used, 3000u);
  EXPECT_GT(ctx_.print_buf_used, 0u);
  // The counted text is whole lines only.
  EXPECT_EQ(buffer_text().back(), '\n');
  EXPECT_GT(log_count("ERR: bytes("), 0u);
}

}  // namespace
