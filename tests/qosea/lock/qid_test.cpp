// Queue and scheduler id chains on a slot array.
#include <cstdlib>
#include <vector>

#include "qosea_fixture.h"
#include "qosea_qid.h"

namespace {

// A global, because the free callback is a plain function pointer without a context argument.
// Teardown adds to it as well, so a test sets it to 0 before it counts.
int g_qid_frees = 0;
int qid_alloc(void **out, size_t size) {
  *out = calloc(1, size);
  return *out ? 0 : 12;
}
void qid_free(void *p) {
  g_qid_frees++;
  free(p);
}
// Fails without writing the out pointer, as an allocator may.
int qid_refuse(void **, size_t) { return 0x4f9b8e00; }

class QoseaQidTest : public qoseatest::QoseaTest {
 protected:
  void TearDown() override {
    // Deletes the first record after each slot by its own key until the chain is empty. The
    // pointer difference gives the slot's index, which serves as the port. A delete that failed to
    // unlink would keep this loop running.
    for (auto &s : slots_)
      while (s.next) qosea_qid_chain_delete(slots_.data(), 4, s.next->key, static_cast<uint32_t>(&s - slots_.data()), qid_free);
    qoseatest::QoseaTest::TearDown();
  }
  std::vector<dpa_qosea_intf_default_qids> slots_ = std::vector<dpa_qosea_intf_default_qids>(4);
};

TEST_F(QoseaQidTest, RecordsAreCreatedAfterTheSlotFoundAndDeleted) {
  dpa_qosea_intf_default_qids *a = nullptr, *b = nullptr, *found = nullptr;
  ASSERT_EQ(qosea_qid_chain_create(slots_.data(), 4, 2, qid_alloc, &a), 0);
  // Create takes no key, so the caller fills it in. Until then a search cannot find the record by
  // its key.
  a->key = 0x100;
  ASSERT_EQ(qosea_qid_chain_create(slots_.data(), 4, 2, qid_alloc, &b), 0);
  b->key = 0x200;
  EXPECT_EQ(slots_[2].next, b) << "the newest follows the slot";
  EXPECT_EQ(b->next, a);
  ASSERT_EQ(qosea_qid_chain_search(slots_.data(), 4, 0x100, 2, &found), 0);
  EXPECT_EQ(found, a);
  // Port 1 has a chain of its own, so a key stored under port 2 is not found there.
  EXPECT_EQ(qosea_qid_chain_search(slots_.data(), 4, 0x100, 1, &found), static_cast<int>(0xFFFFFFFFu));
  slots_[3].key = 0x300;
  ASSERT_EQ(qosea_qid_chain_search(slots_.data(), 4, 0x300, 3, &found), 0);
  EXPECT_EQ(found, &slots_[3]) << "the slot itself is searched";
  g_qid_frees = 0;
  // The match is the slot itself, which is storage of the vector and must not reach the free
  // callback.
  qosea_qid_chain_delete(slots_.data(), 4, 0x300, 3, qid_free);
  EXPECT_EQ(g_qid_frees, 0) << "a slot is never freed";
  qosea_qid_chain_delete(slots_.data(), 4, 0x100, 2, qid_free);
  EXPECT_EQ(g_qid_frees, 1);
  EXPECT_EQ(b->next, nullptr);
  EXPECT_EQ(qosea_qid_chain_search(slots_.data(), 4, 0x100, 2, &found), static_cast<int>(0xFFFFFFFFu));
  qosea_qid_chain_delete(slots_.data(), 4, 0x999, 2, qid_free);
  EXPECT_EQ(g_qid_frees, 1) << "no match does nothing";
}

TEST_F(QoseaQidTest, PortsPastTheArrayAndFailedAllocationsChangeNothing) {
  dpa_qosea_intf_default_qids *r = nullptr;
  EXPECT_EQ(qosea_qid_chain_create(slots_.data(), 4, 4, qid_alloc, &r), 0x4f9b8200);
  EXPECT_EQ(qosea_qid_chain_create(nullptr, 4, 0, qid_alloc, &r), 0x4f9b8200);
  EXPECT_EQ(qosea_qid_chain_create(slots_.data(), 4, 0, qid_refuse, &r), 0x4f9b8e00);
  // The refused allocation left the slot unlinked, so a failed create needs no undoing.
  EXPECT_EQ(slots_[0].next, nullptr);
  EXPECT_EQ(qosea_qid_chain_search(slots_.data(), 4, 0, 4, &r), static_cast<int>(0xFFFFFFFFu));
  EXPECT_EQ(qosea_qid_chain_search(nullptr, 4, 0, 0, &r), static_cast<int>(0xFFFFFFFFu));
}

}  // namespace
