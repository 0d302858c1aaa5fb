#include <dlfcn.h>
#include <gtest/gtest.h>

#include <vector>

#include "vexl_envelope.h"

namespace {

using EncodeFn = uint64_t (*)(const vexl_icpe_ext_intf_create_reply_data *, uint8_t *, uint64_t, vexl_gather_entry *,
                              uint32_t *, uint32_t);
using DecodeFn = int (*)(vexl_icpe_ext_intf_create_reply_data *, const uint8_t *, uint64_t, vexl_alloc_fn, void *,
                         uint32_t);

constexpr const char *kEncode = "vexl_icpe_ext_intf_create_reply_data_encode_ext";
constexpr const char *kDecode = "vexl_icpe_ext_intf_create_reply_data_decode_ext";

std::vector<uint8_t> encode(EncodeFn fn, const vexl_icpe_ext_intf_create_reply_data &rec) {
  uint64_t n = fn(&rec, nullptr, 0, nullptr, nullptr, 0);
  std::vector<uint8_t> out(n);
  EXPECT_EQ(n, fn(&rec, out.data(), out.size(), nullptr, nullptr, 0));
  return out;
}

TEST(TwoCopies, ProgramAndLibraryKeepTheirOwnCopiesThatEncodeAlike) {
  // Kept mapped: the platform layer the library links builds process-lifetime records when it loads and, like
  // every platform library, is never unloaded; closing it would leave them unreachable (a leak report).
  void *lib = dlopen(LIBOPTICSCLIENT_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto own_enc = reinterpret_cast<EncodeFn>(dlsym(RTLD_DEFAULT, kEncode));
  auto lib_enc = reinterpret_cast<EncodeFn>(dlsym(lib, kEncode));
  auto own_dec = reinterpret_cast<DecodeFn>(dlsym(RTLD_DEFAULT, kDecode));
  auto lib_dec = reinterpret_cast<DecodeFn>(dlsym(lib, kDecode));
  ASSERT_NE(own_enc, nullptr);
  ASSERT_NE(lib_enc, nullptr);
  ASSERT_NE(own_dec, nullptr);
  ASSERT_NE(lib_dec, nullptr);
  // the program's export is the one it linked in; the library's is a different copy
  EXPECT_EQ(own_enc, &vexl_icpe_ext_intf_create_reply_data_encode_ext);
  EXPECT_NE(own_enc, lib_enc);
  EXPECT_NE(own_dec, lib_dec);

  vexl_icpe_ext_intf_create_reply_data rec{};
  rec.ifh = 0x1234abcd;
  rec.ifspeed = 7;
  rec.vexl_present[0] = 0x3;
  auto a = encode(own_enc, rec);
  auto b = encode(lib_enc, rec);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a, b);

  vexl_icpe_ext_intf_create_reply_data back{};
  auto alloc = [](uint64_t n, void *) -> void * { return malloc(n); };
  ASSERT_EQ(0, lib_dec(&back, a.data(), a.size(), alloc, nullptr, 0));
  EXPECT_EQ(back.ifh, rec.ifh);
  EXPECT_EQ(back.ifspeed, rec.ifspeed);
  vexl_icpe_ext_intf_create_reply_data_free_ext(&back, [](void *p, void *) { free(p); }, nullptr, 0);
  dlclose(lib);
}

}  // namespace
